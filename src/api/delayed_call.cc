#include "api/delayed_call.h"

#include <utility>

namespace zarvo::api {

DelayedCall::DelayedCall(Clock::duration delay, std::function<void()> call)
    : delay_(delay), call_(std::move(call)) {}

DelayedCall::~DelayedCall() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

void DelayedCall::Schedule() {
  std::lock_guard lock(mu_);
  due_ = Clock::now() + delay_;
  if (!thread_.joinable()) {
    thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
  }
  wake_.notify_one();
}

// Waits for a due time, then until it comes; a Schedule meanwhile moves it
// and the wait starts over. The call runs without the lock, so a Schedule
// during the call sets up the next one.
void DelayedCall::run(std::stop_token stop) {
  std::unique_lock lock(mu_);
  while (true) {
    wake_.wait(lock, stop, [this] { return due_.has_value(); });
    if (stop.stop_requested()) return;
    Clock::time_point due = *due_;
    if (Clock::now() < due) {
      wake_.wait_until(lock, stop, due, [this, due] { return *due_ != due; });
      continue;
    }
    due_.reset();
    lock.unlock();
    call_();
    lock.lock();
  }
}

}  // namespace zarvo::api
