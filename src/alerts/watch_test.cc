#include "alerts/watch.h"

#include <gtest/gtest.h>

namespace zarvo::alerts {
namespace {

using namespace std::chrono_literals;

struct WatchFixture {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  Sender sender{config(sink)};
  static Config config(std::shared_ptr<MemoryLogSink> sink) {
    Config cfg;
    cfg.Quiet = Duration::zero();
    cfg.Logger = Logger(std::move(sink), LogLevel::kInfo);
    return cfg;
  }
  std::vector<std::string> alerts(std::string_view kind) const {
    return sink->linesWith(fmt::format("msg=alert kind={}", kind));
  }
};

TEST(Watch, ACrashLoopAlertsEveryCrashAndTheBackoffOnceItPeaks) {
  WatchFixture f;
  Watch watch(f.sender, 3);
  supervisor::Exit crash;
  crash.Signal = "segmentation fault";
  crash.Uptime = "2s";
  for (Duration delay : {1s, 2s, 4s, 4s, 4s}) watch.Relaunch(crash, delay, 4s);
  ASSERT_EQ(f.alerts(kCrashed).size(), 5u);
  EXPECT_NE(
      f.alerts(kCrashed)[0].find("the game ended: segmentation fault after 2s; relaunch in 1s"),
      std::string::npos)
      << f.alerts(kCrashed)[0];
  EXPECT_EQ(f.alerts(kBackoffMax).size(), 1u);
  // A run long enough starts the backoff again; its peak is told again.
  supervisor::Exit long_run;
  long_run.Code = 0;
  long_run.Uptime = "1h0m0s";
  watch.Relaunch(long_run, 1s, 4s);
  watch.Relaunch(std::nullopt, 4s, 4s);  // a failed launch is no crash
  EXPECT_EQ(f.alerts(kCrashed).size(), 6u);
  EXPECT_EQ(f.alerts(kBackoffMax).size(), 2u);
}

TEST(Watch, UnansweredPollsCountOnlyWhileTheGameRuns) {
  WatchFixture f;
  Watch watch(f.sender, 3);
  for (int i = 0; i < 5; ++i) watch.Polled(false, false, "stopped");  // not running: no alert
  watch.Polled(false, true, "no answer");
  watch.Polled(false, true, "no answer");
  watch.Polled(true, true, "");  // answered: counting starts again
  for (int i = 0; i < 6; ++i) watch.Polled(false, true, "no answer");  // one alert per outage
  ASSERT_EQ(f.alerts(kNotAnswering).size(), 1u);
  EXPECT_NE(f.alerts(kNotAnswering)[0].find("not answered 3 polls in a row: no answer"),
            std::string::npos);
}

TEST(Watch, MastersAlertWhenAListingIsLost) {
  WatchFixture f;
  Watch watch(f.sender, 3);
  masters::Report listed;
  listed.Enabled = true;
  listed.Public = "203.0.113.5:27960";
  listed.Listed = true;
  masters::Report unlisted = listed;
  unlisted.Listed = false;
  masters::Report failed = unlisted;
  failed.Error = "no master answered";
  watch.Masters(unlisted);  // never listed yet: nothing lost
  watch.Masters(listed);
  watch.Masters(failed);  // a check that could not be made says nothing
  watch.Masters(unlisted);
  watch.Masters(unlisted);
  ASSERT_EQ(f.alerts(kUnlisted).size(), 1u);
  EXPECT_NE(f.alerts(kUnlisted)[0].find("203.0.113.5:27960"), std::string::npos);
}

}  // namespace
}  // namespace zarvo::alerts
