// Threads and one-shot signals of the supervisor. Private to it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "base/context.h"
#include "base/duration.h"

namespace zarvo::supervisor {

// A signal that is closed once and then stays closed; waiters wake up at the
// close. Thread-safe.
class OneShot {
 public:
  enum class Wait { kClosed, kTimedOut, kContextDone };

  void close();
  bool closed() const;
  // Waits until closed.
  void wait() const;
  // Waits at most `timeout`, less when `ctx` ends first.
  Wait waitFor(const Context& ctx, Duration timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool closed_ = false;  // guarded by mu_
};

// A queue with room for one value, so that its one writer never blocks.
// Thread-safe.
template <typename T>
class Mailbox {
 public:
  // Stores `value` unless one is already there.
  void put(T value) {
    std::lock_guard lock(mu_);
    if (!value_) value_ = std::move(value);
    cv_.notify_all();
  }
  // The value, waiting at most `timeout` for it; nullopt on time-out. The
  // value stays in the box.
  std::optional<T> waitFor(Duration timeout) const {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return value_.has_value(); });
    return value_;
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::optional<T> value_;  // guarded by mu_
};

// The threads of one owner. Each task runs on a thread of its own with a
// stop token; threads that have ended are joined at the next spawn, so their
// number stays bounded however many tasks come and go. Thread-safe.
class Tasks {
 public:
  Tasks() = default;
  ~Tasks() { joinAll(); }
  Tasks(const Tasks&) = delete;
  Tasks& operator=(const Tasks&) = delete;

  // Starts `fn` on a new thread; the returned source stops its token.
  std::stop_source spawn(std::function<void(std::stop_token)> fn);

  // Joins every task, including tasks spawned meanwhile. Must not be called
  // by a task, nor while holding a lock that a task may wait for.
  void joinAll();

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  std::mutex mu_;
  std::list<std::unique_ptr<Task>> tasks_;  // guarded by mu_
};

// Waits `delay` unless `token` is stopped first; true when the full time
// passed.
bool sleepUnlessStopped(std::stop_token token, Duration delay);

}  // namespace zarvo::supervisor
