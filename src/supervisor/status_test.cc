/*
 * Pins the texts and JSON of the status code: exit records from raw wait statuses, rounded run
 * times, state words and the exact key order of the serialised objects. The wait statuses are
 * built by hand from shifts and signal numbers, so no process is started. One fixed time shared by
 * the tests keeps the expected strings constant.
 */
#include "supervisor/status.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;

// The 700ms show that JSON times drop the fraction: the expected text ends in 12:00:03Z, not
// 12:00:04Z.
Time at2024() {
  return Time(std::chrono::sys_days(std::chrono::year{2024} / 5 / 1) + 12h + 3s + 700ms);
}

TEST(ExitTest, FromWaitStatus) {
  struct Case {
    std::optional<int> wait_status;
    int code;
    std::string signal;
  };
  const Case cases[] = {
      {0, 0, ""},
      {3 << 8, 3, ""},
      {255 << 8, 255, ""},
      {SIGTERM, -1, "terminated"},
      {SIGKILL, -1, "killed"},
      {SIGSEGV | 0x80, -1, "segmentation fault"},  // with a core dump
      {SIGABRT, -1, "aborted"},
      {40, -1, "signal 40"},
      {(SIGSTOP << 8) | 0x7f, -1, ""},  // stopped: neither
      {std::nullopt, -1, ""},           // the status could not be read
  };
  for (const Case& c : cases) {
    Exit e = exitFromWaitStatus(c.wait_status, at2024(), 45s);
    // Labels a failure with the raw status; the nullopt row prints -1, which no other row uses.
    EXPECT_EQ(e.Code, c.code) << c.wait_status.value_or(-1);
    EXPECT_EQ(e.Signal, c.signal) << c.wait_status.value_or(-1);
    EXPECT_EQ(e.Uptime, "45s");
  }
}

TEST(ExitTest, UptimeInWholeSeconds) {
  struct Case {
    Duration uptime;
    std::string text;
  };
  // 1500ms lies on the half and goes up, 120s keeps its zero seconds, and 100h stays in hours
  // because there is no larger unit.
  const Case cases[] = {
      {0s, "0s"},        {400ms, "0s"},  {1500ms, "2s"},
      {45s, "45s"},      {125s, "2m5s"}, {120s, "2m0s"},
      {3603s, "1h0m3s"}, {-5s, "0s"},    {100h + 2min + 3s, "100h2m3s"},
  };
  for (const Case& c : cases) EXPECT_EQ(formatUptime(c.uptime), c.text);
}

TEST(StatusJsonTest, StoppedLeavesOutProcessAndEmptyFields) {
  Status st;
  // Comparing the dumped text checks both the order of the keys and the absence of the empty ones.
  EXPECT_EQ(nlohmann::ordered_json(st).dump(), R"({"state":"stopped","restarts":0})");
}

TEST(StatusJsonTest, KeysInOrder) {
  Status st;
  st.State = State::kRunning;
  st.PID = 4242;
  st.StartedAt = at2024();
  st.Restarts = 3;
  // 1 << 8 is a normal exit with code 1, so the expected last_exit has no "signal" key.
  st.LastExit = exitFromWaitStatus(1 << 8, at2024(), 125s);
  st.LastError = "preflight failed: no binary";
  st.LogFile = "/logs/et_server_2024-05-01_14-00-03.log";
  EXPECT_EQ(nlohmann::ordered_json(st).dump(),
            R"({"state":"running","pid":4242,"started_at":"2024-05-01T12:00:03Z","restarts":3,)"
            R"("last_exit":{"at":"2024-05-01T12:00:03Z","code":1,"uptime":"2m5s"},)"
            R"("last_error":"preflight failed: no binary",)"
            R"("log_file":"/logs/et_server_2024-05-01_14-00-03.log"})");
}

TEST(StatusJsonTest, SignalledExitHasSignal) {
  Exit e = exitFromWaitStatus(SIGKILL, at2024(), 0s);
  EXPECT_EQ(nlohmann::ordered_json(e).dump(),
            R"({"at":"2024-05-01T12:00:03Z","code":-1,"signal":"killed","uptime":"0s"})");
}

TEST(StateTest, Words) {
  EXPECT_EQ(stateWord(State::kStopped), "stopped");
  EXPECT_EQ(stateWord(State::kRunning), "running");
  EXPECT_EQ(stateWord(State::kStopping), "stopping");
  EXPECT_EQ(stateWord(State::kBackoff), "backoff");
}

}  // namespace
}  // namespace zarvo::supervisor
