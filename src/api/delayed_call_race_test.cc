// The early poll's thread: when the call comes, asks from many threads, and
// the end of the DelayedCall with a call still waiting.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "api/delayed_call.h"

namespace zarvo::api {
namespace {

using Clock = DelayedCall::Clock;
using std::chrono::milliseconds;

// The times of the calls, waited for.
class Calls {
 public:
  void note() {
    std::lock_guard lock(mu_);
    at_.push_back(Clock::now());
    more_.notify_all();
  }
  // The calls once there are n, or when 10 s pass first.
  std::vector<Clock::time_point> wait(size_t n) {
    std::unique_lock lock(mu_);
    more_.wait_for(lock, std::chrono::seconds(10), [&] { return at_.size() >= n; });
    return at_;
  }
  // Whether a call comes at or after `t` within 10 s.
  bool callAfter(Clock::time_point t) {
    std::unique_lock lock(mu_);
    return more_.wait_for(lock, std::chrono::seconds(10),
                          [&] { return !at_.empty() && at_.back() >= t; });
  }

 private:
  std::mutex mu_;
  std::condition_variable more_;
  std::vector<Clock::time_point> at_;
};

TEST(DelayedCall, ALaterAskMovesTheWaitingCall) {
  Calls calls;
  DelayedCall call(milliseconds(200), [&calls] { calls.note(); });
  call.Schedule();
  Clock::time_point second = Clock::now();
  call.Schedule();
  std::vector<Clock::time_point> at = calls.wait(1);
  ASSERT_EQ(at.size(), 1u);
  EXPECT_GE(at[0] - second, milliseconds(200));

  // The thread stays for the next ask.
  Clock::time_point third = Clock::now();
  call.Schedule();
  at = calls.wait(2);
  ASSERT_EQ(at.size(), 2u);
  EXPECT_GE(at[1] - third, milliseconds(200));
}

TEST(DelayedCall, EndingDropsAWaitingCall) {
  Calls calls;
  {
    DelayedCall call(std::chrono::hours(1), [&calls] { calls.note(); });
    call.Schedule();  // returns at once; the end below does not wait an hour
  }
  EXPECT_TRUE(calls.wait(0).empty());
}

TEST(DelayedCall, AsksFromManyThreadsEndInACallAfterTheLast) {
  Calls calls;
  DelayedCall call(milliseconds(0), [&calls] { calls.note(); });
  {
    std::vector<std::jthread> askers;
    for (int t = 0; t < 4; ++t) {
      askers.emplace_back([&call] {
        for (int i = 0; i < 200; ++i) call.Schedule();
      });
    }
  }
  Clock::time_point last = Clock::now();
  call.Schedule();
  EXPECT_TRUE(calls.callAfter(last));
  EXPECT_LE(calls.wait(0).size(), 801u);
}

}  // namespace
}  // namespace zarvo::api
