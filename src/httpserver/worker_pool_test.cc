/*
 * Drives real pools with a few threads and checks lane order, reserved workers, the low-lane
 * limit, full queues and corrected settings. Most tests first park a worker on a job that waits
 * for release, so what is queued next stays put until the test lets go. Results come back through
 * promises, atomics or a locked list of names. They are read once a promise is met or the pool's
 * destructor has drained the queues and joined its threads.
 */
#include "httpserver/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace zarvo::httpserver {
namespace {

using namespace std::chrono_literals;

// A job that holds its worker until released, and tells when it started.
class Blocker {
 public:
  // Good for one run only: a second would set started_ again and take release_'s future again, and
  // both throw. The job keeps a pointer to this object, which must outlive the pool's threads.
  std::function<void()> job() {
    return [this] {
      started_.set_value();
      release_.get_future().wait();
    };
  }
  // Waits (a bounded while, so that a fault fails rather than hangs) for the
  // job to start.
  bool started() { return started_future_.wait_for(10s) == std::future_status::ready; }
  // May come before the job waits: the promise keeps its value and the wait then returns at once.
  void release() { release_.set_value(); }

 private:
  std::promise<void> started_;
  // Taken once here, as a promise gives out its future only once; must stay declared after
  // started_.
  std::future<void> started_future_ = started_.get_future();
  std::promise<void> release_;
};

// Jobs that note their names in the order they run.
class Order {
 public:
  std::function<void()> job(std::string name) {
    return [this, name] {
      std::lock_guard lock(mu_);
      names_.push_back(name);
    };
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    return names_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> names_;
};

TEST(WorkerPoolTest, ServesAuthenticatedThenAnonymousThenLowEachInOrder) {
  Order order;
  Blocker busy;
  {
    WorkerPool pool({.threads = 1, .reserved = 0, .queue = 16, .lowWorkers = 1});
    ASSERT_TRUE(pool.submit(Lane::kAnonymous, busy.job()));
    // Until the blocker has left its queue, an authenticated job submitted now could overtake it.
    ASSERT_TRUE(busy.started());
    ASSERT_TRUE(pool.submit(Lane::kLow, order.job("low 1")));
    ASSERT_TRUE(pool.submit(Lane::kAnonymous, order.job("anonymous 1")));
    ASSERT_TRUE(pool.submit(Lane::kAuthenticated, order.job("authenticated 1")));
    ASSERT_TRUE(pool.submit(Lane::kAnonymous, order.job("anonymous 2")));
    ASSERT_TRUE(pool.submit(Lane::kLow, order.job("low 2")));
    ASSERT_TRUE(pool.submit(Lane::kAuthenticated, order.job("authenticated 2")));
    busy.release();
  }  // the pool runs what is queued before it ends
  EXPECT_EQ(order.names(),
            (std::vector<std::string>{"authenticated 1", "authenticated 2", "anonymous 1",
                                      "anonymous 2", "low 1", "low 2"}));
}

TEST(WorkerPoolTest, ReservedWorkersNeverTakeAnonymousOrLowJobs) {
  Blocker shared_busy;
  std::atomic<bool> anonymous_ran{false};
  std::atomic<bool> low_ran{false};
  WorkerPool pool({.threads = 2, .reserved = 1, .queue = 16, .lowWorkers = 1});
  ASSERT_TRUE(pool.submit(Lane::kAnonymous, shared_busy.job()));
  ASSERT_TRUE(shared_busy.started());
  ASSERT_TRUE(pool.submit(Lane::kAnonymous, [&] { anonymous_ran = true; }));
  ASSERT_TRUE(pool.submit(Lane::kLow, [&] { low_ran = true; }));
  // The reserved worker is idle, yet only the signed-in call gets it.
  std::promise<void> served;
  ASSERT_TRUE(pool.submit(Lane::kAuthenticated, [&] { served.set_value(); }));
  ASSERT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
  // Steady, not a matter of timing: the sole shared worker is still parked, so neither job can
  // have run.
  EXPECT_FALSE(anonymous_ran);
  EXPECT_FALSE(low_ran);
  shared_busy.release();
  std::promise<void> drained;
  // Last in the lowest lane, with one worker to run all three: once it runs, both earlier jobs
  // have finished.
  ASSERT_TRUE(pool.submit(Lane::kLow, [&] { drained.set_value(); }));
  ASSERT_EQ(drained.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(anonymous_ran);
  EXPECT_TRUE(low_ran);
}

TEST(WorkerPoolTest, LowJobsHoldNoMoreThanTheirWorkers) {
  Blocker low_busy;
  std::atomic<bool> second_low_ran{false};
  WorkerPool pool({.threads = 3, .reserved = 0, .queue = 16, .lowWorkers = 1});
  ASSERT_TRUE(pool.submit(Lane::kLow, low_busy.job()));
  ASSERT_TRUE(low_busy.started());
  ASSERT_TRUE(pool.submit(Lane::kLow, [&] { second_low_ran = true; }));
  // Two workers are free, but only for the others.
  std::promise<void> served;
  ASSERT_TRUE(pool.submit(Lane::kAnonymous, [&] { served.set_value(); }));
  ASSERT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(second_low_ran);
  low_busy.release();
  std::promise<void> after;
  // With one low job at a time, this starts only after the second low job has returned and its
  // count was taken back.
  ASSERT_TRUE(pool.submit(Lane::kLow, [&] { after.set_value(); }));
  ASSERT_EQ(after.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(second_low_ran);
}

TEST(WorkerPoolTest, AFullLaneRefusesOnlyItsOwnJobs) {
  Blocker busy;
  std::atomic<int> ran{0};
  {
    WorkerPool pool({.threads = 1, .reserved = 0, .queue = 1, .lowWorkers = 1});
    ASSERT_TRUE(pool.submit(Lane::kAuthenticated, busy.job()));
    ASSERT_TRUE(busy.started());
    EXPECT_TRUE(pool.submit(Lane::kAnonymous, [&] { ++ran; }));
    EXPECT_FALSE(pool.submit(Lane::kAnonymous, [&] { ++ran; }));
    // The running blocker no longer counts against its lane's queue of 1, so there is room.
    EXPECT_TRUE(pool.submit(Lane::kAuthenticated, [&] { ++ran; }));
    EXPECT_TRUE(pool.submit(Lane::kLow, [&] { ++ran; }));
    busy.release();
  }
  EXPECT_EQ(ran, 3);
}

TEST(WorkerPoolTest, KeepsOneWorkerForEveryoneWhateverIsReserved) {
  std::promise<void> served;
  // Becomes reserved = min(5, 1 - 1) = 0 and lowWorkers = max(0, 1) = 1; otherwise the low job
  // would never be taken.
  WorkerPool pool({.threads = 1, .reserved = 5, .queue = 4, .lowWorkers = 0});
  ASSERT_TRUE(pool.submit(Lane::kLow, [&] { served.set_value(); }));
  EXPECT_EQ(served.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace zarvo::httpserver
