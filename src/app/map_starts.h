// Settings that stay in force across map starts: a mod's configuration may
// set cvars at every map start (the legacy mod's default one sets g_gravity,
// g_speed, g_knockback and g_friendlyFire, warm-up's end included), undoing
// what an administrator chose. The console shows each map start; a moment
// after one, the current control sends its settings again.
//
//   auto starts = std::make_shared<MapStarts>(reapply, 1s, log);
//   on_line = [starts](std::string_view line) { starts->ConsoleLine(line); };
//   std::jthread task([starts, service] { starts->Run(service); });
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::app {

// The console line the game module prints as a map starts.
inline constexpr std::string_view kGameInitialization = "------- Game Initialization -------";

class MapStarts {
 public:
  // `reapply` sends the settings again; `delay` is how long after the
  // map start it runs, so that the mod's own commands have run first.
  MapStarts(std::function<Result<size_t>(const Context&)> reapply, Duration delay, Logger log);

  // A console line of the game (its engine prefix removed), or the answer
  // to a remote-console command, where the game prints the map start that
  // command set off. Never blocks.
  void ConsoleLine(std::string_view line);

  // Runs `reapply` once after each map start (starts that come within the
  // delay count once) until `ctx` ends.
  void Run(const Context& ctx);

 private:
  const std::function<Result<size_t>(const Context&)> reapply_;
  const Duration delay_;
  const Logger log_;

  std::mutex mu_;                   // guards started_
  std::condition_variable_any cv_;  // signalled when started_ is set
  bool started_ = false;            // a map started since the last reapply
};

}  // namespace zarvo::app
