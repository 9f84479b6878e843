// A call made on a thread of its own a fixed time after it was asked for,
// so that the asker does not wait for it. The API asks the monitor for an
// early poll this way after locking or unlocking the game, once the game
// has taken the new password. Private to the API.
//
//   DelayedCall poll(std::chrono::milliseconds(500), [game] { game->Refresh(); });
//   poll.Schedule();   // returns at once; Refresh runs 500 ms later
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace zarvo::api {

class DelayedCall {
 public:
  using Clock = std::chrono::steady_clock;

  // `call` runs on the DelayedCall's thread, never on Schedule's caller's.
  DelayedCall(Clock::duration delay, std::function<void()> call);
  // Ends the thread; a call still waiting is dropped. Must not run
  // concurrently with Schedule.
  ~DelayedCall();
  DelayedCall(const DelayedCall&) = delete;
  DelayedCall& operator=(const DelayedCall&) = delete;

  // Asks for the call `delay` from now. A call still waiting moves to the
  // new time, so asks closer together than the delay give one call, after
  // the last of them. Never blocks for the call. Safe from many threads.
  void Schedule();

 private:
  void run(std::stop_token stop);

  // Set at construction.
  const Clock::duration delay_;
  const std::function<void()> call_;

  std::mutex mu_;  // guards due_ and the start of thread_
  std::condition_variable_any wake_;
  std::optional<Clock::time_point> due_;  // when the waiting call is due
  // Started by the first Schedule. Declared last: it ends before the
  // members it uses go.
  std::jthread thread_;
};

}  // namespace zarvo::api
