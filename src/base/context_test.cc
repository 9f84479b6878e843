/*
 * Checks how cancellation and deadlines pass down the context tree and wake blocked waits. The
 * one-hour waits are meant to end early, so a lost wake-up would show as a hanging test.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <thread>

namespace zarvo {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = Context::background().withCancel();
  auto [child, cancel_child] = parent.withCancel();
  Context grandchild = child.withTimeout(1h);

  cancel_child();
  EXPECT_TRUE(child.done());
  EXPECT_TRUE(grandchild.done());
  EXPECT_FALSE(parent.done());

  auto [other, cancel_other] = parent.withCancel();
  cancel_parent();
  EXPECT_TRUE(other.done());
  EXPECT_TRUE(is(other.err().error(), ErrCanceled));
}

TEST(ContextTest, DeadlineIsTheEarlierOne) {
  // The later, longer timeout must not extend the 1ms already set.
  Context ctx = Context::background().withTimeout(1ms).withTimeout(1h);
  EXPECT_FALSE(ctx.sleepFor(1h));
  EXPECT_TRUE(is(ctx.err().error(), ErrDeadlineExceeded));
  EXPECT_EQ(ctx.remaining(), Context::Clock::duration::zero());
}

TEST(ContextTest, SleepWakesOnCancelFromAnotherThread) {
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancelling may happen before or during the sleep; both orders must give false. The jthread
  // joins when the test ends.
  std::jthread canceller([stop = cancel] { stop(); });
  EXPECT_FALSE(ctx.sleepFor(1h));
}

TEST(ContextTest, StopTokenCancels) {
  std::stop_source source;
  Context ctx = Context::background().withStopToken(source.get_token());
  std::mutex mu;
  std::condition_variable_any cv;
  std::jthread stopper([&] { source.request_stop(); });
  std::unique_lock lock(mu);
  // Nothing notifies cv, so the stop request alone has to end this wait.
  EXPECT_FALSE(ctx.wait(cv, lock, [] { return false; }));
  EXPECT_TRUE(ctx.done());
}

}  // namespace
}  // namespace zarvo
