// Context: a deadline and a cancellation signal for blocking work.
//
// Every blocking operation takes a Context and returns when its work is done,
// its deadline passes, or it is cancelled, whichever comes first. Contexts
// form a tree: cancelling a parent cancels its children, never the reverse.
//
//   auto [ctx, cancel] = Context::background().withCancel();
//   Context req = ctx.withTimeout(std::chrono::seconds(5));
//   if (!req.sleepFor(std::chrono::seconds(1))) return fail(req.err());
//
// Contexts are cheap values and safe to use from several threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "base/error.h"

namespace zarvo {

inline const ErrorKind ErrCanceled{"context canceled"};
inline const ErrorKind ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The root context: no deadline, never cancelled.
  static Context background();

  // A child whose deadline is the earlier of the parent's and now + timeout.
  Context withTimeout(Clock::duration timeout) const;
  Context withDeadline(Clock::time_point deadline) const;
  // A child and the function that cancels it (and its children).
  std::pair<Context, std::function<void()>> withCancel() const;
  // A child that is also cancelled when `token` is stopped.
  Context withStopToken(std::stop_token token) const;

  std::optional<Clock::time_point> deadline() const { return deadline_; }
  // Stopped when the context is cancelled (not when its deadline passes).
  std::stop_token stopToken() const;
  bool cancelled() const;
  // Cancelled or past the deadline.
  bool done() const;
  // ErrCanceled or ErrDeadlineExceeded once done, success before.
  Status err() const;
  // Time left before the deadline (zero when past), or nullopt without one.
  std::optional<Clock::duration> remaining() const;

  // Waits for `d` or until the context is done. True when the full time
  // passed and the context is still live.
  bool sleepFor(Clock::duration d) const;

  // Waits on `cv` (with `lock` held by the caller) until `pred` holds or the
  // context is done; returns pred(). The waker must notify `cv` under the
  // same mutex.
  template <typename Pred>
  bool wait(std::condition_variable_any& cv, std::unique_lock<std::mutex>& lock, Pred pred) const {
    std::stop_token token = stopToken();
    if (deadline_) return cv.wait_until(lock, token, *deadline_, pred);
    return cv.wait(lock, token, pred);
  }

 private:
  struct Node;
  Context(std::shared_ptr<Node> node, std::optional<Clock::time_point> deadline)
      : node_(std::move(node)), deadline_(deadline) {}

  std::shared_ptr<Node> node_;  // null for background
  std::optional<Clock::time_point> deadline_;
};

}  // namespace zarvo
