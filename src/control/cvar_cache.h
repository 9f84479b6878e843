// The game's cvars as last read, for a moment: a page reloaded every second
// must not cost a "cvarlist" a second, which ET: Legacy's request budget
// (sv_protect) cannot pay for beside the monitor's polls. Any command sent
// to the game forgets them, so a read after a change always asks the game.
//
//   CvarCache cache;
//   Result<Cvars> cvars = cache.Get([&] { return readCvars(); });
//   cache.Forget();  // before and after each other command
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"

namespace zarvo::control {

class CvarCache {
 public:
  using Cvars = std::map<std::string, std::string>;
  using Clock = std::chrono::steady_clock;

  // How long a read stays good.
  static constexpr std::chrono::milliseconds kFresh{1000};

  explicit CvarCache(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  // The cvars read less than kFresh ago, else those `read` gives, kept
  // unless Forget ran while it read. Thread-safe; `read` runs unlocked.
  Result<Cvars> Get(const std::function<Result<Cvars>()>& read);

  // The next Get reads.
  void Forget();

  // A cvar just set (name in lower case): kept reads show it, and reads
  // under way, which may have missed it, are not kept.
  void Put(const std::string& name, const std::string& value);

 private:
  std::function<Clock::time_point()> now_;
  std::mutex mu_;
  uint64_t generation_ = 0;     // guarded by mu_: Forget calls so far
  std::optional<Cvars> cvars_;  // guarded by mu_
  Clock::time_point at_;        // guarded by mu_: when cvars_ was read
};

}  // namespace zarvo::control
