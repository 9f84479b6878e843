/*
 * Drives a Monitor by direct calls on the test's own thread, without its loop, against a fake game
 * whose answers each test sets beforehand. The usual path is to set a status answer, call Poll,
 * perhaps feed console lines, and then read the snapshot, statistics or players. The fixture
 * replaces both clocks and collects the log in memory, so times, reuse of the console table and
 * log lines can be checked exactly and without sleeping.
 */
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "monitor/testing/fake_game.h"

namespace zarvo::monitor {
namespace {

using namespace std::chrono_literals;
using testing::FakeGame;
using testing::statusOf;

constexpr char kAddr[] = "127.0.0.1:27960";

// A fixed wall clock, so that UpdatedAt can be compared for equality.
const std::chrono::system_clock::time_point kNow{std::chrono::seconds(1714564803)};

class MonitorTest : public ::testing::Test {
 protected:
  // Builds a new monitor and destroys the one before, so a reference from an earlier call must not
  // be used again. An empty password stands for a console that cannot be asked.
  Monitor& monitor(std::string password = "secret") {
    Config cfg;
    cfg.Client = game_;
    cfg.Addr = kAddr;
    cfg.RconPassword = [password] { return password; };
    cfg.Logger = Logger(log_, LogLevel::kDebug).with("component", "monitor");
    cfg.Now = [] { return kNow; };
    cfg.SteadyNow = [this] { return std::chrono::steady_clock::time_point(steady_.load()); };
    // Copied at this point: a test must set on_poll_ before it calls monitor().
    cfg.OnPoll = on_poll_;
    monitor_ = std::make_unique<Monitor>(std::move(cfg));
    return *monitor_;
  }

  // Moves only the clock that ages the console status. The load and the store are two steps, which
  // is enough while the test's thread alone advances it.
  void advance(std::chrono::milliseconds d) { steady_ = steady_.load() + d; }

  std::shared_ptr<FakeGame> game_ = std::make_shared<FakeGame>();
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  std::atomic<std::chrono::steady_clock::duration> steady_{1h};
  std::function<void(bool, std::string_view)> on_poll_;
  // Declared last and so destroyed first, while the clock its configuration reads through the
  // fixture still exists.
  std::unique_ptr<Monitor> monitor_;
};

// Slots 0 and 2 with a gap between them, so a join that went by position in the list instead of by
// slot would give Ada the wrong data.
etproto::RconStatus table() {
  etproto::RconStatus t;
  t.map = "oasis";
  t.players.resize(2);
  t.players[0] = {0, 5, 40, "", "^1Wolf", 0, "10.0.0.5:27960", 1234, 25000};
  t.players[1] = {2, 1, -1, "CNCT", "Ada", 0, "10.0.0.6:27960", 99, 25000};
  return t;
}

TEST_F(MonitorTest, IsDownUntilTheFirstPoll) {
  Monitor& mon = monitor();
  Snapshot snap = mon.Snapshot();
  EXPECT_FALSE(snap.Up);
  EXPECT_EQ(snap.Error, "not polled yet");
  EXPECT_TRUE(snap.UpdatedAt.isZero());
  // Status is absent, not an empty answer, while the game is down.
  EXPECT_FALSE(snap.Status);

  Result<Stats> stats = mon.Stats();
  ASSERT_FALSE(stats);
  EXPECT_TRUE(is(stats.error(), ErrNotAnswering));
  EXPECT_EQ(stats.error().message(), "ET server not answering");
  Result<std::vector<Player>> players = mon.Players(Context::background());
  ASSERT_FALSE(players);
  EXPECT_TRUE(is(players.error(), ErrNotAnswering));
  // Players gives up on the snapshot before it asks the console.
  EXPECT_EQ(game_->rconCalls(), 0);
}

TEST_F(MonitorTest, PollKeepsTheLastAnswerAndLogsEachChange) {
  Monitor& mon = monitor();
  game_->setStatus(fail(Error("getstatus 127.0.0.1:27960: no answer")));
  mon.Poll(Context::background());
  EXPECT_EQ(mon.Snapshot().Error, "getstatus 127.0.0.1:27960: no answer");
  // The monitor starts as down, so a first failure is no change.
  EXPECT_EQ(log_->lines().size(), 0u) << "down before, down now";

  game_->setStatus(statusOf(R"(\sv_hostname\^1Red\mapname\oasis)", {R"(1 2 "a")"}));
  mon.Poll(Context::background());
  // A second good answer in a row, which must not log again.
  mon.Poll(Context::background());
  Snapshot snap = mon.Snapshot();
  EXPECT_TRUE(snap.Up);
  EXPECT_EQ(snap.Error, "");
  EXPECT_EQ(snap.UpdatedAt, Time(kNow));
  ASSERT_TRUE(snap.Status);
  EXPECT_EQ(snap.Status->cvars.at("mapname"), "oasis");
  Result<Stats> stats = mon.Stats();
  ASSERT_TRUE(stats);
  // The colour code ^1 is gone from the statistics, though the snapshot keeps the cvars of the
  // answer.
  EXPECT_EQ(stats->hostname, "Red");
  EXPECT_EQ(stats->players.total, 1);
  EXPECT_EQ(stats->updated_at, Time(kNow));

  game_->setStatus(fail(Error("getstatus 127.0.0.1:27960: no answer")));
  mon.Poll(Context::background());
  snap = mon.Snapshot();
  EXPECT_FALSE(snap.Up);
  // A failed poll drops the earlier answer, so no stale statistics are served.
  EXPECT_FALSE(snap.Status);
  EXPECT_FALSE(mon.Stats());

  std::string text = log_->text();
  EXPECT_NE(
      text.find(
          R"(level=INFO msg="ET server answering" component=monitor up=true addr=127.0.0.1:27960)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find(R"(msg="ET server answering" component=monitor up=false)"), std::string::npos)
      << text;
  // Four polls went down, up, up, down, which makes two changes and two lines.
  EXPECT_EQ(log_->lines().size(), 2u) << text;
}

TEST_F(MonitorTest, PollCutShortByItsContextChangesNothing) {
  Monitor& mon = monitor();
  auto [ctx, cancel] = Context::background().withCancel();
  // Ends the caller's context from within the request, so Poll gets a failure and finds its
  // context done, as at shutdown.
  game_->onStatus([cancel = cancel](int) { cancel(); });
  game_->setStatus(fail(Error("getstatus 127.0.0.1:27960: context canceled")));
  mon.Poll(ctx);
  // The request's error is not recorded, and UpdatedAt stays zero as if no poll had been made.
  EXPECT_EQ(mon.Snapshot().Error, "not polled yet");
  EXPECT_TRUE(mon.Snapshot().UpdatedAt.isZero());
}

TEST_F(MonitorTest, TellsEveryPollThatCountsToItsHook) {
  std::vector<std::string> heard;
  // Set before monitor() is called, since the configuration takes a copy of the hook.
  on_poll_ = [&](bool up, std::string_view error) {
    heard.push_back(up ? "up" : std::string(error));
  };
  Monitor& mon = monitor();
  game_->setStatus(fail(Error("no answer")));
  mon.Poll(Context::background());
  game_->setStatus(fail(etproto::ErrBudgetSpent));  // never sent: says nothing of the game
  mon.Poll(Context::background());
  game_->setStatus(statusOf(R"(\sv_hostname\Red)", {}));
  mon.Poll(Context::background());
  // Three polls but two entries: the one with the spent budget returns before it touches the
  // snapshot or calls the hook.
  EXPECT_EQ(heard, (std::vector<std::string>{"no answer", "up"}));
}

TEST_F(MonitorTest, StatsCarryTheBotVersionFromTheConsole) {
  Monitor& mon = monitor();
  game_->setStatus(statusOf(R"(\omnibot_enable\1)", {}));
  mon.Poll(Context::background());
  // The text "^50.81" is the colour code ^5 followed by the version 0.81.
  mon.ConsoleLine("^2Omni-bot ^50.81 initialized in 0.52 seconds.");
  Result<Stats> stats = mon.Stats();
  ASSERT_TRUE(stats);
  // The flag comes from the omnibot_enable cvar of the status answer, the version from the console
  // line alone.
  EXPECT_EQ(stats->omnibot, (Omnibot{true, "0.81"}));
}

TEST_F(MonitorTest, TellsEverySubscriberOfAConnection) {
  Monitor& mon = monitor();
  std::vector<std::string> heard;
  for (std::string who : {"first", "second"}) {
    // The name is captured by value because the loop variable is gone by the time a connection is
    // told.
    mon.OnConnect([&heard, who](const Connect& c) {
      heard.push_back(who + " " + std::to_string(c.slot) + " " + c.address);
    });
  }
  mon.ConsoleLine("ClientConnect: 5");
  // This line completes the connection and triggers both subscribers, in the order they were
  // added.
  mon.ConsoleLine(R"(Userinfo: \cl_guid\AB\ip\10.0.0.1:27960)");
  mon.ConsoleLine(R"(ClientUserinfoChanged: 5 n\Wolf\t\3)");
  // The ClientUserinfoChanged line adds nothing, so each subscriber hears of the connection once.
  EXPECT_EQ(heard, (std::vector<std::string>{"first 5 10.0.0.1:27960", "second 5 10.0.0.1:27960"}));
}

TEST_F(MonitorTest, PlayersJoinTheConsoleTableWithTeamsAndGUIDs) {
  Monitor& mon = monitor();
  // P has one character per slot: 1 for slot 0, - for the empty slot 1 and 0 for slot 2.
  game_->setStatus(statusOf(R"(\P\1-0)", {R"(5 40 "^1Wolf")", R"(1 999 "Ada")"}));
  game_->setRconStatus(table());
  mon.Poll(Context::background());
  // Only slot 0 is announced on the console, so the other player must end up with an empty GUID.
  for (std::string_view line : {"ClientConnect: 0", R"(Userinfo: \cl_guid\AAAA\name\Wolf)",
                                R"(ClientUserinfoChanged: 0 n\^1Wolf\t\1)"}) {
    mon.ConsoleLine(line);
  }

  Result<std::vector<Player>> players = mon.Players(Context::background());
  ASSERT_TRUE(players) << players.error().message();
  ASSERT_EQ(players->size(), 2u);
  EXPECT_EQ((*players)[0], (Player{0, "Wolf", "^1Wolf", 5, 40, etproto::Team::kAxis, false, "",
                                   "10.0.0.5:27960", "AAAA"}));
  // The -1 is the table's value; the 999 of the status answer gives way to it.
  EXPECT_EQ((*players)[1], (Player{2, "Ada", "Ada", 1, -1, etproto::Team::kConnecting, false,
                                   "CNCT", "10.0.0.6:27960", ""}));
  EXPECT_EQ(game_->lastPassword(), "secret");
}

TEST_F(MonitorTest, PlayersFallBackToTheStatusAnswerWithoutRcon) {
  Monitor& mon = monitor("");
  // The status rows carry no slots, so they are matched in turn with the characters of P that are
  // not a dash. Slot 0 is empty here, so Wolf gets slot 1 with team 1 and Ada slot 2 with team 3.
  game_->setStatus(statusOf(R"(\P\-13)", {R"(5 40 "^1Wolf")", R"(1 20 "Ada")"}));
  mon.Poll(Context::background());

  Result<etproto::RconStatus> rcon = mon.RconStatus(Context::background());
  ASSERT_FALSE(rcon);
  EXPECT_TRUE(is(rcon.error(), ErrRconNotAvailable));
  EXPECT_EQ(rcon.error().message(), "rcon not available");

  Result<std::vector<Player>> players = mon.Players(Context::background());
  ASSERT_TRUE(players);
  ASSERT_EQ(players->size(), 2u);
  // What only the console could tell stays unknown: the optional field is nullopt, and address and
  // GUID are empty.
  EXPECT_EQ((*players)[0],
            (Player{1, "Wolf", "^1Wolf", 5, 40, etproto::Team::kAxis, std::nullopt, "", "", ""}));
  EXPECT_EQ((*players)[1].slot, 2);
  EXPECT_EQ((*players)[1].team, etproto::Team::kSpectator);
  // The empty password ends the fetch before any request is sent.
  EXPECT_EQ(game_->rconCalls(), 0);
  EXPECT_NE(log_->text().find(R"(level=DEBUG msg="players without rcon" component=monitor )"
                              R"(err="rcon not available")"),
            std::string::npos)
      << log_->text();
}

TEST_F(MonitorTest, KeepsTheConsoleStatusOrItsFailureForTheTTL) {
  Monitor& mon = monitor();
  game_->setRconStatus(fail(Error("rcon 127.0.0.1:27960: bad rcon password")));
  // The first fetch fails, and the failure is kept from this moment of the fake clock.
  EXPECT_FALSE(mon.RconStatus(Context::background()));
  game_->setRconStatus(table());
  // At 1999 ms the kept failure is still younger than the default PlayersTTL of 2 s, so it is
  // returned although the game would now answer.
  advance(1999ms);
  Result<etproto::RconStatus> kept = mon.RconStatus(Context::background());
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error().message(), "rcon 127.0.0.1:27960: bad rcon password");
  EXPECT_EQ(game_->rconCalls(), 1);

  // The age is now exactly 2000 ms, which no longer counts as fresh, so the table is fetched.
  advance(1ms);
  EXPECT_EQ(mon.RconStatus(Context::background()), table());
  // One second after that second fetch the table is reused, so the count stays at 2.
  advance(1s);
  EXPECT_EQ(mon.RconStatus(Context::background()), table());
  EXPECT_EQ(game_->rconCalls(), 2);
}

TEST_F(MonitorTest, DoesNotKeepAFailureOfACallerThatGaveUp) {
  Monitor& mon = monitor();
  auto [ctx, cancel] = Context::background().withCancel();
  // Cancels during the first fetch only, so the failure belongs to a caller whose own context has
  // ended.
  game_->onRconStatus([cancel = cancel](int call) {
    if (call == 1) cancel();
  });
  game_->setRconStatus(fail(Error("rcon 127.0.0.1:27960: context canceled")));
  EXPECT_FALSE(mon.RconStatus(ctx));

  game_->setRconStatus(table());
  // The clock has not moved, so a kept failure would be returned here; the second call to the game
  // shows that nothing was kept.
  EXPECT_EQ(mon.RconStatus(Context::background()), table());
  EXPECT_EQ(game_->rconCalls(), 2);
}

}  // namespace
}  // namespace zarvo::monitor
