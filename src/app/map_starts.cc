#include "app/map_starts.h"

#include <chrono>

namespace zarvo::app {

using namespace std::chrono_literals;

MapStarts::MapStarts(std::function<Status(const Context&)> reapply, Duration delay, Logger log)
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
      started_ = false;
    }
    if (Status s = reapply_(ctx.withTimeout(20s)); !s) {
      log_.warn("settings not set again after the map start", {{"err", s.error()}});
    }
  }
}

}  // namespace zarvo::app
