// The poll loop and concurrent callers, on real threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "monitor/monitor.h"
#include "monitor/testing/fake_game.h"
#include "monitor/wakeup.h"

namespace zarvo::monitor {
namespace {

using namespace std::chrono_literals;
using testing::FakeGame;
using testing::Gate;
using testing::statusOf;

// Leaves PlayersTTL at its default of 2 s and sets no clocks, so these tests run in real time. An
// interval of 1h keeps ticks out of a test.
Config configOf(std::shared_ptr<FakeGame> game, Duration interval) {
  Config cfg;
  cfg.Client = std::move(game);
  cfg.Addr = "127.0.0.1:27960";
  cfg.RconPassword = [] { return std::string("secret"); };
  cfg.PollInterval = interval;
  return cfg;
}

TEST(Wakeup, NotificationsBeforeTheWaitCountAsOne) {
  Wakeup wakeup;
  wakeup.notify();
  wakeup.notify();
  Context ctx = Context::background();
  // The deadline has already come, so neither wait sleeps: the first returns true because a
  // pending notification wins over an expired deadline, the second false because the first used up
  // both.
  EXPECT_TRUE(wakeup.waitUntil(ctx, Wakeup::Clock::now()));
  EXPECT_FALSE(wakeup.waitUntil(ctx, Wakeup::Clock::now()));
}

TEST(Wakeup, WakesAWaiterOnAnotherThread) {
  Wakeup wakeup;
  // The notification may come before or during the wait, and either must give true. The 20 s only
  // bound a failing run.
  std::jthread notifier([&] { wakeup.notify(); });
  EXPECT_TRUE(wakeup.waitUntil(Context::background(), Wakeup::Clock::now() + 20s));
}

TEST(Run, PollsAtOnceAndAtEveryTickUntilTheContextEnds) {
  auto game = std::make_shared<FakeGame>();
  game->setStatus(statusOf(R"(\mapname\oasis)", {}));
  Monitor mon(configOf(game, 5ms));
  auto [ctx, cancel] = Context::background().withCancel();
  std::jthread loop([&, run_ctx = ctx] { mon.Run(run_ctx); });

  // The first poll comes at once, so three calls take about two ticks.
  ASSERT_TRUE(game->waitStatusCalls(3));
  // Must come before the join, as Run returns only when its context ends. The snapshot stays up,
  // since ending the loop does not reset it.
  cancel();
  loop.join();  // Run has returned
  EXPECT_TRUE(mon.Snapshot().Up);
}

TEST(Run, RefreshesDuringAPollGiveOneMorePoll) {
  auto game = std::make_shared<FakeGame>();
  game->setStatus(statusOf(R"(\mapname\oasis)", {}));
  Gate first;
  // Written on the loop's thread and read on the test's.
  std::atomic<Wakeup::Clock::time_point> third_poll_at{};
  game->onStatus([&](int call) {
    // Only the first poll is held, so that both refreshes surely fall within it.
    if (call == 1) first.pass();
    if (call == 3) third_poll_at = Wakeup::Clock::now();
  });
  constexpr Duration kInterval = 300ms;
  Monitor mon(configOf(game, kInterval));
  auto [ctx, cancel] = Context::background().withCancel();
  // Taken before the loop starts, so the first tick cannot fall earlier than kInterval after it.
  Wakeup::Clock::time_point started = Wakeup::Clock::now();
  std::jthread loop([&, run_ctx = ctx] { mon.Run(run_ctx); });

  ASSERT_TRUE(first.waitArrivals(1));
  mon.Refresh();
  mon.Refresh();
  first.open();
  // The second poll answers the two requests; the third is the first tick,
  // not a second answer to them.
  ASSERT_TRUE(game->waitStatusCalls(3));
  cancel();
  loop.join();
  // Had each refresh caused its own poll, the third call would follow the second at once, well
  // before the 300 ms tick.
  EXPECT_GE(third_poll_at.load() - started, kInterval);
}

TEST(Run, RefreshNeverWaitsForAPoll) {
  auto game = std::make_shared<FakeGame>();
  Gate held;
  game->onStatus([&](int) { held.pass(); });
  Monitor mon(configOf(game, 1h));
  auto [ctx, cancel] = Context::background().withCancel();
  std::jthread loop([&, run_ctx = ctx] { mon.Run(run_ctx); });

  ASSERT_TRUE(held.waitArrivals(1));
  // The poll is still held at the gate, so a Refresh that waited for it would hang the test here.
  for (int i = 0; i < 100; ++i) mon.Refresh();
  EXPECT_EQ(mon.Snapshot().Error, "not polled yet") << "readers do not wait for a poll";
  // Cancelled before the gate opens, so Run finds its context ended when the held poll returns and
  // does not serve the pending refresh.
  cancel();
  held.open();
  loop.join();
}

TEST(RconStatus, ConcurrentCallersShareOneFetch) {
  auto game = std::make_shared<FakeGame>();
  game->setStatus(statusOf(R"(\P\1)", {R"(5 40 "Wolf")"}));
  etproto::RconStatus table;
  table.players = {{0, 5, 40, "", "Wolf", 0, "10.0.0.5:27960", 1, 25000}};
  game->setRconStatus(table);
  Gate fetch;
  game->onRconStatus([&](int) { fetch.pass(); });
  Monitor mon(configOf(game, 1h));
  // Without a valid snapshot Players returns ErrNotAnswering before it reaches the console table.
  mon.Poll(Context::background());

  constexpr int kCallers = 8;
  // Filled with failures, so a caller that never stored its result fails the check below.
  std::vector<Result<std::vector<Player>>> results(kCallers, fail(Error("not run")));
  std::vector<std::jthread> callers;
  callers.emplace_back([&] { results[0] = mon.Players(Context::background()); });
  // From here the first caller is inside the fetch and holds the lock that the others need.
  ASSERT_TRUE(fetch.waitArrivals(1));
  for (int i = 1; i < kCallers; ++i) {
    callers.emplace_back([&, i] { results[i] = mon.Players(Context::background()); });
  }
  // Uses the console and snapshot locks, neither of which is held during a fetch.
  std::jthread reader([&] {
    mon.ConsoleLine(R"(ClientConnect: 0: \cl_guid\AAAA)");
    (void)mon.Stats();
  });
  fetch.open();
  // Destroying a jthread joins it, so all results are written before they are read. A caller that
  // comes after the fetch finds the kept answer, which also leaves the count at 1.
  callers.clear();
  reader.join();

  EXPECT_EQ(game->rconCalls(), 1);
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].address, "10.0.0.5:27960");
  }
}

}  // namespace
}  // namespace zarvo::monitor
