// A wake-up signal with room for one: any number of notifications before
// the waiter wakes count as one. Private to the monitor's poll loop.
//
//   Wakeup refresh;
//   refresh.notify();                      // never blocks on the waiter
//   if (refresh.waitUntil(ctx, next_tick)) ...   // true: a signal was taken
//
// Thread-safe.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/context.h"

namespace zarvo::monitor {

class Wakeup {
 public:
  using Clock = std::chrono::steady_clock;

  // Leaves a signal unless one is already waiting.
  void notify() {
    {
      std::lock_guard lock(mu_);
      pending_ = true;
    }
    cv_.notify_one();
  }

  // Waits until a signal is there (takes it and returns true), until
  // `until` passes, or until `ctx` ends (false for both).
  bool waitUntil(const Context& ctx, Clock::time_point until) {
    if (std::optional<Clock::time_point> deadline = ctx.deadline()) {
      until = std::min(until, *deadline);
    }
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, ctx.stopToken(), until, [this] { return pending_; });
    bool taken = pending_;
    pending_ = false;
    return taken;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  bool pending_ = false;  // guarded by mu_
};

}  // namespace zarvo::monitor
