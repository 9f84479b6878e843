/*
 * Tests the comparison of launch arguments by itself, then the whole check against a made-up
 * process tree in a temporary folder. The fixture holds the options and the supervisor's status; a
 * test writes process 42, changes one of them and asks again.
 */
#include "restart/checker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "procstat/testing/fake_proc.h"

namespace zarvo::restart {
namespace {

using ::testing::ElementsAre;
using Args = std::vector<std::string>;

TEST(LaunchChanges, OneReasonAtMost) {
  Args bots_off = {"+set", "omnibot_enable", "0", "+set", "g_gametype", "4"};
  Args bots_on = {"+set", "omnibot_enable", "1", "+set", "g_gametype", "5"};
  struct Case {
    Args running, wanted;
    std::optional<std::string> kind;
  };
  // The second and third cases also change g_gametype, yet the omnibot reason must stand alone. In
  // the fifth the running side has no value after the name, so it is no move from "0" to "1".
  for (const Case& c : {
           Case{bots_off, bots_off, std::nullopt},
           Case{bots_off, bots_on, "omnibot_installed"},  // other changes too
           Case{bots_on, bots_off, "omnibot_removed"},
           Case{{"+set", "g_gametype", "4"}, {"+set", "g_gametype", "5"}, "options_changed"},
           Case{{"+set", "omnibot_enable"}, {"+set", "omnibot_enable", "1"}, "options_changed"},
           Case{{}, {"+exec", "zarvo.cfg"}, "options_changed"},
       }) {
    std::optional<Reason> got = launchChanges(c.running, c.wanted);
    EXPECT_EQ(got ? std::optional(got->kind) : std::nullopt, c.kind);
  }
}

class RestartCheckTest : public ::testing::Test {
 protected:
  RestartCheckTest() {
    opts_.Base = "/srv/et";
    opts_.Home = "/var/lib/et";
    procstat::testing::writeUptime(root_.path(), 1000);
  }

  // The game as process 42 with `args` after its program path, mapping
  // `maps`.
  void game(const Args& args, std::string maps = "") {
    procstat::testing::FakeProcess p;
    // The program path has no "+" in front, so the checker has to skip it before comparing.
    p.Args = {"./etlded.i386"};
    p.Args.insert(p.Args.end(), args.begin(), args.end());
    p.Maps = std::move(maps);
    procstat::testing::writeProcess(root_.path(), 42, p);
  }

  std::vector<Reason> check() {
    // The lambdas read the fixture's members when called, so a change to opts_ or status_ shows at
    // the next check.
    Checker c([this] { return opts_; }, [this] { return status_; },
              std::make_shared<procstat::Sampler>(root_.path(),
                                                  [] { return std::chrono::steady_clock::now(); }));
    return c.RestartNeeded();
  }

  testing::TempDir root_;
  etserver::Options opts_;
  supervisor::Status status_ = [] {
    supervisor::Status st;
    st.State = supervisor::State::kRunning;
    st.PID = 42;
    return st;
  }();
};

TEST_F(RestartCheckTest, ComparesTheRunningGameWithTheCurrentOptions) {
  game(opts_.Args());
  EXPECT_THAT(check(), ElementsAre());

  opts_.Mod = "nq";  // switched while the game runs
  EXPECT_THAT(check(), ElementsAre(Reason{"options_changed", ""}));

  // Process 42 is still in the folder, so the empty answer comes from the status alone.
  status_ = supervisor::Status{};  // stopped: nothing to restart
  EXPECT_THAT(check(), ElementsAre());
}

TEST_F(RestartCheckTest, ReportsReplacedFilesWithTheLaunchChange) {
  // Taken before the port changes, so the process carries the old arguments.
  Args launched = opts_.Args();
  opts_.Port = 27961;
  game(launched, procstat::testing::mapsLine("f7a00000-f7b00000", "r-xp", "00000000", "fe:00", 77,
                                             "/var/lib/et/legacy/qagame.mp.i386.so (deleted)") +
                     procstat::testing::mapsLine("08048000-08149000", "r-xp", "00000000", "fe:00",
                                                 1311, "/srv/et/etlded.i386"));
  // The "(deleted)" mark is what makes a file count as replaced, and it is cut from the reported
  // path. The program's own mapping has no mark and gives no reason.
  EXPECT_THAT(check(), ElementsAre(Reason{"options_changed", ""},
                                   Reason{"file_updated", "/var/lib/et/legacy/qagame.mp.i386.so"}));
}

}  // namespace
}  // namespace zarvo::restart
