/*
 * Drives DailyRestart by calling Tick by hand against a fake clock, so no test sleeps or enters
 * the Run loop. The fixture's callbacks read the players, the running flag and the time from its
 * members and append what they hear to vectors, which the tests compare with exact UTC texts. A
 * test calls daily() before it moves the clock, since construction times the first restart from
 * it.
 */
#include "schedule/daily_restart.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "schedule/testing/local_zone.h"

namespace zarvo::schedule {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

Clock::time_point utc(const char* text) { return parseJSONTimeText(text).value().timePoint(); }
std::string shown(Clock::time_point t) { return formatJSONTime(t); }

// A game whose players, state and clock the test sets; it records what it
// is told and when it is restarted.
class DailyRestartTest : public ::testing::Test {
 protected:
  // Builds a fresh DailyRestart at the current now_, replacing an earlier one and so ending
  // references to it. Notice keeps its default of one minute: with 05:00 and the two hours set
  // here, the limit is 07:00 and the players are told at 06:59.
  DailyRestart& daily(std::string_view at = "05:00") {
    Config cfg;
    cfg.At = ParseDailyTime(at).value();
    cfg.PostponeMax = 2h;
    cfg.Humans = [this](const Context&) -> Result<int> {
      if (humans_ < 0) return failf("ET server not answering");
      return humans_;
    };
    cfg.Running = [this] { return running_; };
    cfg.Announce = [this](const Context&, std::string_view text) -> Status {
      told_.push_back(shown(now_) + " " + std::string(text));
      return {};
    };
    cfg.Restart = [this](const Context&) -> Status {
      restarts_.push_back(shown(now_));
      return restart_result_;
    };
    cfg.Done = [this](int humans, const Status& result) {
      done_.push_back(std::to_string(humans) + (result ? "" : " " + result.error().message()));
    };
    cfg.Now = [this] { return now_; };
    daily_ = std::make_unique<DailyRestart>(std::move(cfg));
    return *daily_;
  }
  // Ticks every 20 s from now up to `until`.
  void tickUntil(const char* until) {
    // A tick on `until` itself is included, and the clock is left one step past the last tick, so
    // a second call repeats no instant: after 05:40:00 it goes on at 05:40:20.
    for (; now_ <= utc(until); now_ += 20s) daily_->Tick(Context::background());
  }

  // Declared first so that UTC is set before a DailyRestart works out local times; daily_ comes
  // last and is destroyed first, while the members its callbacks use still exist.
  testing::LocalZone zone_{"UTC"};
  Clock::time_point now_ = utc("2027-06-01T04:00:00Z");
  int humans_ = 0;  // below 0: the game does not answer
  bool running_ = true;
  Status restart_result_;
  std::vector<std::string> told_;
  std::vector<std::string> restarts_;
  std::vector<std::string> done_;  // "<humans>[ <error>]" of each restart done
  std::unique_ptr<DailyRestart> daily_;
};

TEST_F(DailyRestartTest, RestartsOnceAtTheTimeWithNobodyOn) {
  DailyRestart& d = daily();
  EXPECT_EQ(shown(d.State().Next.timePoint()), "2027-06-01T05:00:00Z");
  tickUntil("2027-06-01T05:30:00Z");
  EXPECT_EQ(restarts_, std::vector<std::string>{"2027-06-01T05:00:00Z"});
  EXPECT_TRUE(told_.empty());
  View view = d.State();
  EXPECT_EQ(shown(view.Next.timePoint()), "2027-06-02T05:00:00Z");
  EXPECT_EQ(shown(view.Last.timePoint()), "2027-06-01T05:00:00Z");
  EXPECT_EQ(ToJSON(view, d.At()).dump(),
            R"({"at":"05:00","next":"2027-06-02T05:00:00Z","state":"scheduled",)"
            R"("last":"2027-06-01T05:00:00Z"})");
}

TEST_F(DailyRestartTest, WaitsForThePlayersToLeave) {
  DailyRestart& d = daily();
  humans_ = 2;
  tickUntil("2027-06-01T05:40:00Z");
  EXPECT_TRUE(restarts_.empty());
  EXPECT_EQ(ToJSON(d.State(), d.At()).dump(),
            R"({"at":"05:00","next":"2027-06-01T05:00:00Z","state":"postponed","humans":2,)"
            R"("until":"2027-06-01T07:00:00Z"})");
  humans_ = 0;
  tickUntil("2027-06-01T06:00:00Z");
  EXPECT_EQ(restarts_, std::vector<std::string>{"2027-06-01T05:40:20Z"});
  EXPECT_FALSE(d.State().Postponed);
  EXPECT_TRUE(told_.empty());
}

TEST_F(DailyRestartTest, AtTheLimitTellsThePlayersAMinuteAheadAndRestartsAnyway) {
  DailyRestart& d = daily();
  humans_ = 3;
  // 06:59:50 is off the 20 s grid: the last tick is at 06:59:40 and the clock stops at 07:00:00,
  // before the limit has been looked at.
  tickUntil("2027-06-01T06:59:50Z");
  EXPECT_EQ(told_, std::vector<std::string>{"2027-06-01T06:59:00Z The server restarts in 1m0s."});
  EXPECT_TRUE(d.State().Announced);
  EXPECT_TRUE(restarts_.empty());
  tickUntil("2027-06-01T08:00:00Z");
  EXPECT_EQ(restarts_, std::vector<std::string>{"2027-06-01T07:00:00Z"});
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_EQ(done_, std::vector<std::string>{"3"});
}

// Players who come on in the last minute before the limit still get their
// minute.
TEST_F(DailyRestartTest, PlayersArrivingAtTheLimitStillGetTheirMinute) {
  daily();
  // Set after daily(), which would otherwise aim at 05:00 the next day. The first tick comes 15 s
  // before the limit, so the full minute runs from 06:59:45 and moves the restart to 07:00:45.
  now_ = utc("2027-06-01T06:59:45Z");
  humans_ = 1;
  tickUntil("2027-06-01T07:01:00Z");
  EXPECT_EQ(told_.size(), 1u);
  EXPECT_EQ(restarts_, std::vector<std::string>{"2027-06-01T07:00:45Z"});
}

TEST_F(DailyRestartTest, AGameThatIsDownOrStoppedGetsNoPostponement) {
  DailyRestart& d = daily();
  humans_ = -1;  // not answering: restarted at once
  tickUntil("2027-06-01T05:00:00Z");
  EXPECT_EQ(restarts_.size(), 1u);

  running_ = false;  // stopped: today's restart is skipped
  // humans_ is still -1, which brought a restart at once the day before, so running_ is what holds
  // this one back.
  now_ = utc("2027-06-02T05:00:00Z");
  tickUntil("2027-06-02T05:10:00Z");
  EXPECT_EQ(restarts_.size(), 1u);
  EXPECT_EQ(shown(d.State().Next.timePoint()), "2027-06-03T05:00:00Z");
}

TEST_F(DailyRestartTest, AFailedRestartIsShownAndTheNextDayComes) {
  DailyRestart& d = daily();
  restart_result_ = fail(Error("preflight failed: etmain missing"));
  tickUntil("2027-06-01T05:00:00Z");
  View view = d.State();
  EXPECT_EQ(view.LastError, "preflight failed: etmain missing");
  EXPECT_EQ(done_, std::vector<std::string>{"0 preflight failed: etmain missing"});
  // A failed restart moves Next on to the following day, just as a successful one does.
  EXPECT_EQ(shown(view.Next.timePoint()), "2027-06-02T05:00:00Z");
}

}  // namespace
}  // namespace zarvo::schedule
