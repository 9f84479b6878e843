/*
 * Two threads meet at started_: ConsoleLine sets it when a map start shows in the console, and Run
 * waits for it, lets the delay pass, clears it and calls reapply_.
 */
#include "app/map_starts.h"

#include <chrono>

namespace zarvo::app {

using namespace std::chrono_literals;

MapStarts::MapStarts(std::function<Result<size_t>(const Context&)> reapply, Duration delay,
                     Logger log)
    : reapply_(std::move(reapply)), delay_(delay), log_(std::move(log)) {}

void MapStarts::ConsoleLine(std::string_view line) {
  if (line.find(kGameInitialization) == std::string_view::npos) return;
  {
    std::lock_guard lock(mu_);
    started_ = true;
  }
  cv_.notify_all();
}

void MapStarts::Run(const Context& ctx) {
  while (true) {
    {
      std::unique_lock lock(mu_);
      if (!ctx.wait(cv_, lock, [this] { return started_; })) return;
    }
    if (!ctx.sleepFor(delay_)) return;
    {
      std::lock_guard lock(mu_);
      // Cleared after the delay but before reapply_: a start seen during the call sets the flag
      // again and brings another run.
      started_ = false;
    }
    Result<size_t> sent = reapply_(ctx.withTimeout(20s));
    if (!sent) {
      log_.warn("settings not set again after the map start", {{"err", sent.error()}});
    } else if (*sent > 0) {
      log_.info("settings set again after the map start", {{"count", *sent}});
    }
  }
}

}  // namespace zarvo::app
