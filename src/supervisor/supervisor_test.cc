/*
 * Drives a supervisor with short shell scripts, and in the last tests with a simulator program,
 * and checks what a caller can observe. A test builds a Config, mostly with the fixture's helper,
 * adjusts it, moves it into a Supervisor and polls until an asynchronous effect shows. The
 * evidence is the console tail, the status snapshot, the hooks' calls and the log records, which
 * the fixture keeps in memory and parses back into values. Variables that hooks capture are
 * declared before the supervisor, so that they are destroyed after it.
 */
#include "supervisor/supervisor.h"

#include <dirent.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"
#include "supervisor/pipe.h"
#include "supervisor/spawn.h"
#include "supervisor/testing/programs.h"

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::kCrashingProgram;
using testing::kEchoProgram;
using testing::shell;
using ::testing::StartsWith;
using testing::tailHas;
using testing::waitForState;
using testing::waitUntil;

// A kind of this test's own: finding it in an error shows that the cause given by Preflight is
// kept inside the supervisor's error.
inline const ErrorKind ErrInstallBroken{"install broken"};

// GoogleTest builds a new fixture for each test, so the folder and the records start empty. The
// logger shares ownership of the sink, and records stay readable after a supervisor is destroyed.
class SupervisorTest : public ::testing::Test {
 protected:
  // A configuration running `script`, with short waits and delays.
  Config config(const std::string& script) {
    Config cfg;
    // The script is captured by copy, because Command is called at launches that come after this
    // function has returned.
    cfg.Command = [script] { return shell(script); };
    cfg.StopTimeout = 5s;
    cfg.MinBackoff = 10ms;
    // Two doublings reach this limit: 10, 20, 40 ms.
    cfg.MaxBackoff = 40ms;
    cfg.TailSize = 100;
    cfg.Logger = Logger(logs_, LogLevel::kDebug);
    return cfg;
  }

  // The log records with the message `msg`.
  std::vector<std::string> records(const std::string& msg) const {
    std::vector<std::string> out;
    for (const std::string& line : logs_->lines()) {
      // A message may stand in quotes or bare. The bare form is matched with the space after it,
      // so that a search for "stop" does not find "msg=stopping".
      if (line.find("msg=\"" + msg + "\"") != std::string::npos ||
          line.find("msg=" + msg + " ") != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  }

  // The values of `key` in the records with the message `msg`.
  std::vector<std::string> values(const std::string& msg, const std::string& key) const {
    std::vector<std::string> out;
    for (const std::string& line : records(msg)) {
      // The leading space and the "=" keep a short key from matching the end of a longer one: "in"
      // is not found in " min=5".
      size_t at = line.find(" " + key + "=");
      // Records without the key are skipped, so an index into the result counts just the records
      // that have it.
      if (at == std::string::npos) continue;
      // Skips the space, the key and the "=": with "in" found at 5, the value starts at 5 + 2 + 2
      // = 9.
      size_t start = at + key.size() + 2;
      if (line[start] != '"') {
        // For the last value on a line find gives npos; the length is then huge and substr cuts it
        // at the end of the line.
        out.push_back(line.substr(start, line.find(' ', start) - start));
        continue;
      }
      // A backslash moves the scan on by two, so an escaped quote does not end the value. The
      // escapes stay in the returned text as they were logged.
      size_t end = start + 1;
      while (end < line.size() && line[end] != '"') end += line[end] == '\\' ? 2 : 1;
      out.push_back(line.substr(start + 1, end - start - 1));
    }
    return out;
  }

  ::zarvo::testing::TempDir dir_;
  // Tests may replace the sink to begin with no records, but must do so before calling config(),
  // which passes the current one to the logger.
  std::shared_ptr<MemoryLogSink> logs_ = std::make_shared<MemoryLogSink>();
};

TEST_F(SupervisorTest, StartSendStop) {
  Supervisor sup(config(kEchoProgram));
  ASSERT_TRUE(sup.Start());
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kRunning);
  EXPECT_GT(st.PID, 0);
  EXPECT_FALSE(st.StartedAt.isZero());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "started"); }));

  ASSERT_TRUE(sup.Send("status"));
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "got status"); }));

  // zarvo::Status is the success-or-error result of a call; plain Status in this namespace is the
  // supervisor's snapshot.
  zarvo::Status again = sup.Start();
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), ErrAlreadyRunning));
  EXPECT_EQ(again.error().message(), "server already running");
  // A refused Start must leave the running process alone: the whole snapshot is compared, PID and
  // start time included.
  EXPECT_EQ(sup.Status(), st);

  ASSERT_TRUE(sup.Stop(Context::background()));
  st = sup.Status();
  EXPECT_EQ(st.State, State::kStopped);
  EXPECT_EQ(st.PID, 0);
  ASSERT_TRUE(st.LastExit);
  // The echo program obeys "quit" and exits by itself, hence code 0, no signal name and, below, no
  // record of signaling.
  EXPECT_EQ(st.LastExit->Code, 0);
  EXPECT_EQ(st.LastExit->Signal, "");
  // The reader drains the pipe on its own; the last lines may follow Stop.
  EXPECT_TRUE(waitUntil([&] { return tailHas(sup, "got quit"); }));
  EXPECT_THAT(values("server exited", "code"), ElementsAre("0"));
  EXPECT_TRUE(records("server not exiting, signaling").empty());

  zarvo::Status send = sup.Send("status");
  ASSERT_FALSE(send);
  EXPECT_TRUE(is(send.error(), ErrNotRunning));
  EXPECT_TRUE(sup.Stop(Context::background()));  // stopped: at once
}

// "quit", then SIGTERM, then SIGKILL, each after StopTimeout.
TEST_F(SupervisorTest, StopEscalates) {
  // One program and how it is expected to end: `ready` is the line to wait for before stopping,
  // `code` is -1 when a signal ended the process, and `escalation` lists the signals in the order
  // they are logged.
  struct Case {
    const char* program;
    const char* ready;
    int code;
    std::string signal;
    std::vector<std::string> escalation;
  };
  const Case cases[] = {
      {kEchoProgram, "started", 0, "", {}},
      {testing::kQuitIgnoringProgram, "ready", -1, "terminated", {"terminated"}},
      {testing::kStubbornProgram, "ready", -1, "killed", {"terminated", "killed"}},
  };
  for (const Case& c : cases) {
    // A new sink for each case, set before config() reads it; otherwise the signals and "stopping
    // server" records of earlier cases would be counted again.
    logs_ = std::make_shared<MemoryLogSink>();
    Config cfg = config(c.program);
    cfg.StopTimeout = 100ms;
    Supervisor sup(std::move(cfg));
    ASSERT_TRUE(sup.Start());
    ASSERT_TRUE(waitUntil([&] { return tailHas(sup, c.ready); }));  // traps are set

    auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE(sup.Stop(Context::background())) << c.program;
    auto took = std::chrono::steady_clock::now() - began;
    // A StopTimeout passes before each signal, so two signals need at least 2 * 100ms = 200ms.
    // There is no upper bound, as a slow machine may take longer.
    EXPECT_GE(took, c.escalation.size() * 100ms) << c.program;

    Status st = sup.Status();
    EXPECT_EQ(st.State, State::kStopped);
    ASSERT_TRUE(st.LastExit);
    EXPECT_EQ(st.LastExit->Code, c.code) << c.program;
    EXPECT_EQ(st.LastExit->Signal, c.signal) << c.program;
    EXPECT_EQ(values("server not exiting, signaling", "signal"), c.escalation) << c.program;
    // One Stop gives one record, however many signals it took.
    EXPECT_EQ(records("stopping server").size(), 1u);
  }
}

TEST_F(SupervisorTest, StopBoundedByItsContext) {
  Config cfg = config(testing::kStubbornProgram);
  // Far longer than the 50 ms of the context below, so the deadline passes while Stop still waits
  // for "quit" to work and before a signal is due.
  cfg.StopTimeout = 10s;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "ready"); }));
  zarvo::Status s = sup.Stop(Context::background().withTimeout(50ms));
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrDeadlineExceeded));
  // The deadline ends the caller's wait, not the stop itself: the process is still held and the
  // state stays kStopping, which is why Start is refused.
  EXPECT_EQ(sup.Status().State, State::kStopping);
  zarvo::Status start = sup.Start();
  ASSERT_FALSE(start);
  EXPECT_TRUE(is(start.error(), ErrAlreadyRunning));
  // The destructor ends the process.
}

// Delays double from MinBackoff up to MaxBackoff; every relaunch counts.
TEST_F(SupervisorTest, BacksOffDoublingUpToTheLargestDelay) {
  Config cfg = config(kCrashingProgram);
  auto frozen = std::chrono::system_clock::now();
  cfg.Now = [frozen] { return frozen; };  // every run is a quick crash, however slow the machine
  // The hook runs while the test's own thread is polling, so both sides take this lock to reach
  // `told`.
  std::mutex told_mu;
  std::vector<std::pair<int, Duration>> told;  // the exit code and delay each relaunch hook saw
  cfg.OnRelaunch = [&](const std::optional<Exit>& exit, Duration delay) {
    std::lock_guard lock(told_mu);
    // -100 marks a relaunch without an exit; it cannot be mistaken for the 3 this program exits
    // with.
    told.emplace_back(exit ? exit->Code : -100, delay);
  };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  // The fourth restart means four delays were scheduled. More may follow before Stop, so the
  // checks below take the first four and ignore the rest.
  ASSERT_TRUE(waitUntil([&] { return sup.Status().Restarts >= 4; }));
  ASSERT_TRUE(sup.Stop(Context::background()));
  {
    std::lock_guard lock(told_mu);
    ASSERT_GE(told.size(), 4u);
    // From 10ms the delay doubles to 20 and 40; the next doubling, 80, is cut to MaxBackoff, so 40
    // repeats.
    EXPECT_THAT(std::vector(told.begin(), told.begin() + 4),
                ElementsAre(std::pair<int, Duration>(3, 10ms), std::pair<int, Duration>(3, 20ms),
                            std::pair<int, Duration>(3, 40ms), std::pair<int, Duration>(3, 40ms)));
  }
  std::vector<std::string> delays = values("server relaunch scheduled", "in");
  ASSERT_GE(delays.size(), 4u);
  EXPECT_THAT(std::vector(delays.begin(), delays.begin() + 4),
              ElementsAre("10ms", "20ms", "40ms", "40ms"));
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kStopped);
  EXPECT_EQ(st.LastExit->Code, 3);
  EXPECT_EQ(values("server exited", "code")[0], "3");
}

// A process that ran longer than MaxBackoff is relaunched after MinBackoff
// again. The clock is moved instead of waiting.
TEST_F(SupervisorTest, BackoffStartsAgainAfterALongUptime) {
  // Added to the real time by the Now hook below; atomic because the test changes it while the
  // supervisor may be reading the clock.
  std::atomic<int64_t> skew_ms{0};
  // The file `count` tells the launches apart. The first reads 0 and the second 1, and both exit
  // at once; the third reads 2, prints "waiting" and blocks until a line arrives. The fourth reads
  // 3 and blocks as well, so no further crash follows.
  Config cfg = config(
      "n=$(cat count 2>/dev/null || echo 0); echo $((n+1)) > count; "
      "[ $n -lt 2 ] && exit 1; echo waiting; read -r line; exit 1");
  // The init capture copies the old Command before the assignment replaces it, so the wrapper can
  // still call it. The folder keeps `count` private to this test and absent at the first launch.
  cfg.Command = [cmd = cfg.Command, this] {
    ProcessSpec spec = cmd();
    spec.Dir = dir_.path();
    return spec;
  };
  // Long enough for the first two runs to count as short, yet below the 2.5 s by which the clock
  // is moved.
  cfg.MaxBackoff = 1s;
  cfg.Now = [&] { return std::chrono::system_clock::now() + std::chrono::milliseconds(skew_ms); };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "waiting"); }));
  // Moved after "waiting" has shown, when the third run is already under way: the jump then adds
  // to the uptime of that run and not of an earlier one.
  skew_ms += 2500;
  // The script exits on whatever line it reads; the text has no meaning.
  ASSERT_TRUE(sup.Send("crash now"));
  ASSERT_TRUE(waitUntil([&] { return sup.Status().Restarts >= 3; }));
  ASSERT_TRUE(sup.Stop(Context::background()));
  // Two short runs give 10 and 20ms. The third would give 40ms if the doubling went on, but its
  // uptime above 1s brings the delay back to 10ms.
  EXPECT_THAT(values("server relaunch scheduled", "in"), ElementsAre("10ms", "20ms", "10ms"));
  // Index 2 is the third run: 2.5 s of skew and a little real time, which the record shows in
  // whole seconds.
  EXPECT_EQ(values("server exited", "uptime")[2], "3s");
}

TEST_F(SupervisorTest, StopDuringBackoffCancelsTheRelaunch) {
  std::atomic<int> launches{0};
  Config cfg = config(kCrashingProgram);
  cfg.MinBackoff = 100ms;
  // Preflight is asked before a launch, so counting its calls shows a relaunch even if the process
  // were gone again before a poll could see it.
  cfg.Preflight = [&]() -> zarvo::Status {
    ++launches;
    return {};
  };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitForState(sup, State::kBackoff));
  ASSERT_TRUE(sup.Stop(Context::background()));
  EXPECT_EQ(sup.Status().State, State::kStopped);
  // Nothing to wait on: the relaunch must not come. Give it three delays.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(launches.load(), 1);
  EXPECT_EQ(sup.Status().State, State::kStopped);
  // A restart is counted when the relaunch is attempted, not when it is scheduled, so the
  // cancelled one leaves 0.
  EXPECT_EQ(sup.Status().Restarts, 0);
}

TEST_F(SupervisorTest, StartDuringBackoffLaunchesAtOnceWithoutCountingARestart) {
  Config cfg = config(kCrashingProgram);
  // With a minute's delay, a second launch soon after the crash can only come from the second
  // Start, not from the timer.
  cfg.MinBackoff = 60s;
  cfg.MaxBackoff = 60s;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitForState(sup, State::kBackoff));
  ASSERT_TRUE(sup.Start());
  // Waits on the exit records because the state goes from backoff through running to backoff
  // again, and so cannot tell one crash from two.
  ASSERT_TRUE(waitUntil([&] { return records("server exited").size() == 2; }));
  EXPECT_EQ(sup.Status().Restarts, 0);
  EXPECT_EQ(records("server started").size(), 2u);
  ASSERT_TRUE(sup.Stop(Context::background()));
}

TEST_F(SupervisorTest, FailingPreflightAtStartLeavesStopped) {
  // Must stay 0: the check comes before Command is asked what to run.
  std::atomic<int> commands{0};
  Config cfg = config(kEchoProgram);
  cfg.Preflight = [] { return zarvo::Status(fail(ErrInstallBroken)); };
  cfg.Command = [&] {
    ++commands;
    return shell(kEchoProgram);
  };
  Supervisor sup(std::move(cfg));
  zarvo::Status s = sup.Start();
  ASSERT_FALSE(s);
  // The error answers to both kinds, the supervisor's own and the cause from the hook, and its
  // message joins the two.
  EXPECT_TRUE(is(s.error(), ErrPreflightFailed));
  EXPECT_TRUE(is(s.error(), ErrInstallBroken));
  EXPECT_EQ(s.error().message(), "preflight failed: install broken");
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kStopped);
  EXPECT_EQ(st.LastError, "preflight failed: install broken");
  EXPECT_EQ(commands.load(), 0);
}

TEST_F(SupervisorTest, FailingPreflightAtRelaunchStaysInBackoff) {
  std::atomic<int> checks{0};
  Config cfg = config(kCrashingProgram);
  cfg.Preflight = [&]() -> zarvo::Status {
    // The first check passes so that Start succeeds and the program can crash; the later ones
    // fail, so no second process ever runs.
    if (++checks == 1) return {};
    return fail(ErrInstallBroken);
  };
  std::atomic<int> without_exit{0};  // relaunches the hook heard of with no exit
  cfg.OnRelaunch = [&](const std::optional<Exit>& exit, Duration) { without_exit += !exit; };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  // Failed attempts count as restarts too: the count reaches 2 here although no relaunch
  // succeeded.
  ASSERT_TRUE(waitUntil([&] { return sup.Status().Restarts >= 2; }));
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kBackoff);
  EXPECT_THAT(st.LastError, StartsWith("preflight failed: "));
  EXPECT_THAT(values("server relaunch failed", "err")[0], HasSubstr("install"));
  // The doubling goes on through failed relaunches.
  std::vector<std::string> delays = values("server relaunch scheduled", "in");
  ASSERT_GE(delays.size(), 2u);
  // The first delay, 10ms, follows the crash; the second follows the refused relaunch and is
  // doubled all the same.
  EXPECT_EQ(delays[1], "20ms");
  EXPECT_GE(without_exit.load(), 1);  // the failed relaunch is no crash
  ASSERT_TRUE(sup.Stop(Context::background()));
  EXPECT_EQ(sup.Status().State, State::kStopped);
}

TEST_F(SupervisorTest, ProgramThatCannotStart) {
  Config cfg = config("");
  // Replaces the empty script. The path does not exist, so the failure comes from starting the
  // program and is returned by Start itself.
  cfg.Command = [] { return ProcessSpec{"/nonexistent/etded.x86", {}, "", std::nullopt}; };
  Supervisor sup(std::move(cfg));
  zarvo::Status s = sup.Start();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "start /nonexistent/etded.x86: no such file or directory");
  // A failed first start is not retried: the state is stopped, not backoff, and the caller has the
  // error.
  EXPECT_EQ(sup.Status().State, State::kStopped);
  EXPECT_EQ(sup.Status().LastError, s.error().message());
}

TEST_F(SupervisorTest, RestartGivesANewProcess) {
  Supervisor sup(config(kEchoProgram));
  ASSERT_TRUE(sup.Start());
  int first = sup.Status().PID;
  ASSERT_TRUE(sup.Restart(Context::background()));
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kRunning);
  EXPECT_NE(st.PID, first);
  // A restart that was asked for is not counted; the number stands for relaunches after a crash or
  // a failed attempt.
  EXPECT_EQ(st.Restarts, 0);
  ASSERT_TRUE(sup.Stop(Context::background()));
}

TEST_F(SupervisorTest, UnsafeCvarsAreRefused) {
  Supervisor sup(config(kEchoProgram));
  // A cvar goes to the console as: set name "value". A quote would close the value early, and a
  // semicolon or line break could begin another command. No process runs here, and a valid cvar is
  // accepted in that state, so the refusals come from the text alone.
  const std::pair<std::string, std::string> cases[] = {
      {"sv_hostname", "a;b"},   {"sv_hostname", "say \"hi"}, {"sv_hostname", "a\nb"},
      {"sv_hostname", "a\rb"},  {"bad name", "x"},           {"", "x"},
      {"g_password;quit", "x"},
  };
  for (const auto& [name, value] : cases) {
    zarvo::Status s = sup.Set(name, value);
    ASSERT_FALSE(s) << name << "=" << value;
    EXPECT_EQ(s.error().message(),
              "unsafe cvar: name is [A-Za-z0-9_], value holds no '\"', ';' nor line break");
  }
}

// Cvars set while stopped are sent after the next start, after OnStart's
// commands; those set while running are sent at once and again after a
// relaunch.
TEST_F(SupervisorTest, RuntimeCvarsAreSentAfterEveryStart) {
  Config cfg = config(kEchoProgram);
  // ASSERT_TRUE returns from the enclosing function without a value, which works here because the
  // lambda returns void.
  cfg.OnStart = [](Console& console) { ASSERT_TRUE(console.Send("set rconpassword pw")); };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Set("g_password", "secret pass"));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "got set g_password \"secret pass\""); }));
  // Tail(0) gives the whole tail, so this checks the order of the commands and also that nothing
  // else was sent.
  EXPECT_THAT(sup.Tail(0), ElementsAre("started", "got set rconpassword pw",
                                       "got set g_password \"secret pass\""));

  ASSERT_TRUE(sup.Set("g_password", "other"));
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "got set g_password \"other\""); }));

  ASSERT_TRUE(sup.Restart(Context::background()));
  // The tail still holds the first process's lines, among them the same "other" line, so tailHas
  // would succeed at once. Comparing the last two lines shows that the new process got both
  // commands in order, with the newer value alone.
  ASSERT_TRUE(waitUntil([&] {
    std::vector<std::string> tail = sup.Tail(2);
    return tail ==
           std::vector<std::string>{"got set rconpassword pw", "got set g_password \"other\""};
  }));
  ASSERT_TRUE(sup.Stop(Context::background()));
}

TEST_F(SupervisorTest, ConsoleLinesReachEverySink) {
  std::mutex mu;
  std::string echo;
  std::vector<std::string> lines;
  Config cfg = config(testing::kNoFinalLineFeedProgram);
  // The program ends by itself; with a minute's delay no second run adds its lines to the sinks
  // during the test.
  cfg.MinBackoff = cfg.MaxBackoff = 60s;
  cfg.LogDir = dir_.file("logs");
  cfg.Echo = [&](std::string_view b) -> zarvo::Status {
    // One mutex guards both `echo` and `lines`, which the supervisor's reader fills while the test
    // goes on.
    std::lock_guard lock(mu);
    echo += b;
    return {};
  };
  cfg.OnLine = [&](std::string_view l) {
    std::lock_guard lock(mu);
    lines.emplace_back(l);
  };
  // Declared outside the inner scope because the path is known only from the running supervisor,
  // while the file is read after that is destroyed. By then the sinks are complete and need no
  // lock.
  std::string log_file;
  {
    Supervisor sup(std::move(cfg));
    ASSERT_TRUE(sup.Start());
    log_file = sup.Status().LogFile;
    EXPECT_THAT(log_file, StartsWith(dir_.file("logs/et_server_")));
    EXPECT_THAT(values("server started", "log"), ElementsAre(log_file));
    ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "no newline"); }));
    EXPECT_THAT(sup.Tail(0), ElementsAre("first", "no newline"));
    ASSERT_TRUE(sup.Stop(Context::background()));
  }  // the reader has ended
  // The missing last line feed is added in the echo and the log file; OnLine and the tail get
  // lines without one.
  EXPECT_EQ(echo, "first\nno newline\n");
  EXPECT_THAT(lines, ElementsAre("first", "no newline"));
  EXPECT_EQ(readFile(log_file).value(), "first\nno newline\n");
}

TEST_F(SupervisorTest, RunsWithoutLogFileWhenTheFolderCannotBeMade) {
  // A regular file where a folder is needed: nothing can be created beneath it, so making
  // "file/logs" fails.
  ASSERT_TRUE(writeFileAtomic(dir_.file("file"), "", 0644, ".t-"));
  Config cfg = config(kEchoProgram);
  cfg.LogDir = dir_.file("file/logs");
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  // The launch itself succeeds; the missing log shows as an empty path here and as an absent key
  // in the JSON form.
  EXPECT_EQ(sup.Status().LogFile, "");
  EXPECT_FALSE(nlohmann::ordered_json(sup.Status()).contains("log_file"));
  EXPECT_THAT(values("console log file disabled", "err"), ElementsAre(HasSubstr("not")));
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "started"); }));
  ASSERT_TRUE(sup.Stop(Context::background()));
}

TEST_F(SupervisorTest, FloodReachesEverySinkWhole) {
  constexpr int kLines = 200000;
  std::atomic<int> count{0};
  std::atomic<bool> in_order{true};
  Config cfg = config("seq 1 " + std::to_string(kLines));
  // A second run of seq would begin at 1 again and break both the order and the count, so its
  // relaunch is put off by a minute.
  cfg.MinBackoff = cfg.MaxBackoff = 60s;
  cfg.LogDir = dir_.file("logs");
  cfg.OnLine = [&](std::string_view l) {
    // With `count` at 0 the line must be "1", and so on. The comparison and the increment are
    // separate steps, which needs lines to be delivered one at a time.
    if (l != std::to_string(count + 1)) in_order = false;
    ++count;
  };
  std::string log_file;
  {
    Supervisor sup(std::move(cfg));
    ASSERT_TRUE(sup.Start());
    log_file = sup.Status().LogFile;
    ASSERT_TRUE(waitUntil([&] { return count == kLines; }));
    EXPECT_THAT(sup.Tail(2), ElementsAre(std::to_string(kLines - 1), std::to_string(kLines)));
    ASSERT_TRUE(sup.Stop(Context::background()));
  }
  EXPECT_TRUE(in_order);
  std::string text = readFile(log_file).value();
  // Together with the order check this rules out lost, doubled and split lines in the file. The
  // line feed before the last number, below, makes sure that line begins where it should.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kLines);
  EXPECT_TRUE(text.ends_with("\n" + std::to_string(kLines) + "\n"));
}

TEST_F(SupervisorTest, StopsAProcessThatFloodsAndIgnoresQuit) {
  // `yes` never reads its input, so "quit" has no effect and SIGTERM, after 100 ms, ends it. It
  // also keeps the output pipe busy while the stop is in progress.
  Config cfg = config("yes flood");
  cfg.StopTimeout = 100ms;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "flood"); }));
  ASSERT_TRUE(sup.Stop(Context::background()));
  EXPECT_EQ(sup.Status().LastExit->Signal, "terminated");
  // Whatever the tail kept must be whole lines: one cut short by the signal would differ from
  // "flood".
  for (const std::string& line : sup.Tail(0)) EXPECT_EQ(line, "flood");
}

TEST_F(SupervisorTest, DestructorKillsAHeldProcess) {
  pid_t pid;
  {
    Supervisor sup(config(testing::kStubbornProgram));
    ASSERT_TRUE(sup.Start());
    pid = sup.Status().PID;
    ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "ready"); }));
  }
  // Signal 0 delivers nothing and just looks the process up. An exited but unreaped child would
  // still be found, so ESRCH shows that the destructor also waited for it.
  EXPECT_EQ(::kill(pid, 0), -1);  // gone and reaped
  EXPECT_EQ(errno, ESRCH);
}

// A line begun before the handover and ended after it reaches the tail and
// the log file once, whole; console lines sent meanwhile reach the game.
TEST_F(SupervisorTest, DetachKeepsTheGameAndResumeGivesTheConsoleBack) {
  // One write, so that the reader holds "half" once it has seen "ready"; the
  // runtime cvar sent after the start is read and dropped.
  Config cfg = config(
      "printf 'ready\\nhalf'; read -r first; while read -r line; do echo \"got $line\"; "
      "[ \"$line\" = quit ] && exit 0; done");
  cfg.LogDir = dir_.path();
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Set("g_speed", "320"));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "ready"); }));
  Status before = sup.Status();

  Result<Detached> detached = sup.Detach();
  ASSERT_TRUE(detached) << detached.error().message();
  const Handoff& h = detached->State;
  // The handoff must describe the same run as the snapshot taken before, or the receiver would
  // show a new start time or open another log.
  EXPECT_EQ(h.PID, before.PID);
  EXPECT_EQ(h.StartedAt, before.StartedAt);
  EXPECT_TRUE(h.WantRunning);
  EXPECT_EQ(h.LogFile, before.LogFile);
  EXPECT_EQ(h.Cvars, (std::map<std::string, std::string>{{"g_speed", "320"}}));
  // Already read from the pipe but not yet a line, so nobody could read it from there again; it
  // has to travel with the state.
  EXPECT_EQ(h.Partial, "half");
  EXPECT_GE(detached->stdinFd(), 0);
  EXPECT_GE(detached->outputFd(), 0);

  // Until Resume, the process is already promised to a receiver, and a second Detach is refused.
  Result<Detached> again = sup.Detach();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "already detached");

  ASSERT_TRUE(sup.Send("during"));
  sup.Resume(&*detached);
  // "half" was printed without a line feed, so the game's next output, "got during", completes
  // that line. The result is the same whether the game answers before or after Resume.
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "halfgot during"); }))
      << ::testing::PrintToString(sup.Tail(0));
  ASSERT_TRUE(sup.Stop(Context::background()));
  EXPECT_TRUE(waitUntil([&] { return tailHas(sup, "got quit"); }));
  // The full tail is compared to show that "half" appears neither as a line of its own nor twice.
  EXPECT_EQ(sup.Tail(0), (std::vector<std::string>{"ready", "halfgot during", "got quit"}));
  Result<std::string> log = readFile(before.LogFile);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "ready\nhalfgot during\ngot quit\n");
}

TEST_F(SupervisorTest, DetachWithoutAProcess) {
  Config cfg = config(kCrashingProgram);
  cfg.MinBackoff = 1h;  // the relaunch never comes during the test
  cfg.MaxBackoff = 4h;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitForState(sup, State::kBackoff));

  Result<Detached> detached = sup.Detach();
  ASSERT_TRUE(detached);
  // Without a process the handoff has PID 0 and a zero start time, and both descriptors are -1.
  // WantRunning is still true, because a relaunch was pending.
  EXPECT_EQ(detached->State.PID, 0);
  EXPECT_TRUE(detached->State.StartedAt.isZero());
  EXPECT_TRUE(detached->State.WantRunning);
  ASSERT_TRUE(detached->State.LastExit);
  EXPECT_EQ(detached->State.LastExit->Code, 3);
  EXPECT_EQ(detached->stdinFd(), -1);
  EXPECT_EQ(detached->outputFd(), -1);
  // Detach cancelled the relaunch; a failed handover schedules it again.
  sup.Resume(&*detached);
  EXPECT_EQ(sup.Status().State, State::kBackoff);
  // Resume schedules anew and the doubling goes on: 1h, then 2h, still below the 4h limit.
  EXPECT_THAT(values("server relaunch scheduled", "in"), ElementsAre("1h0m0s", "2h0m0s"));

  ASSERT_TRUE(sup.Stop(Context::background()));
  detached = sup.Detach();
  ASSERT_TRUE(detached);
  EXPECT_FALSE(detached->State.WantRunning);
  // After a Detach from the stopped state there is nothing to give back, and Resume without a
  // handle must not start a process.
  sup.Resume(nullptr);
  EXPECT_EQ(sup.Status().State, State::kStopped);
}

TEST_F(SupervisorTest, DetachWhileStoppingIsRefused) {
  Config cfg = config(testing::kStubbornProgram);
  // The program ignores "quit" and SIGTERM, so Stop needs two waits, at least 400 ms, which leaves
  // time to call Detach in the stopping state.
  cfg.StopTimeout = 200ms;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "ready"); }));
  // Declared after the supervisor, so it is joined before the supervisor is destroyed, also when a
  // failed assertion leaves the test early.
  std::jthread stopper([&] { (void)sup.Stop(Context::background()); });
  ASSERT_TRUE(waitForState(sup, State::kStopping));
  Result<Detached> detached = sup.Detach();
  ASSERT_FALSE(detached);
  EXPECT_TRUE(is(detached.error(), ErrStopping));
}

// The previous program copy's game: a child of this process with pipes of
// its own, a log file and a line begun before the handover.
TEST_F(SupervisorTest, AdoptTakesOverTheGameItsLogAndItsPartialLine) {
  // `input` carries console lines to the game and `output` its text back; the game gets the read
  // end of the first and the write end of the second.
  Result<PipeEnds> input = makePipe();
  Result<PipeEnds> output = makePipe();
  ASSERT_TRUE(input && output);
  Result<pid_t> pid = spawnProcess(
      shell("while read -r line; do echo \"rest $line\"; [ \"$line\" = quit ] && exit 0; done"),
      input->read.get(), output->write.get());
  ASSERT_TRUE(pid) << pid.error().message();
  // The child has its own copies of these ends. If this process kept the write end of `output`,
  // the reader would not see the end of the stream when the game exits.
  input->read.reset();
  output->write.reset();
  std::string log_path = dir_.file("et_server_2024-01-01_00-00-00.log");
  ASSERT_TRUE(writeFileAtomic(log_path, "old line\n", 0644, ".log-"));

  std::vector<std::string> lines;
  std::mutex mu;
  // This program answers "got ..." and the adopted one "rest ...", so the replies below show which
  // process is on the console.
  Config cfg = config(kEchoProgram);
  cfg.OnLine = [&](std::string_view line) {
    std::lock_guard lock(mu);
    lines.emplace_back(line);
  };
  Supervisor sup(std::move(cfg));
  Handoff h;
  h.PID = *pid;
  // An hour in the past, so that a start time taken at the adoption would not pass for the one
  // handed over.
  h.StartedAt = Time(std::chrono::system_clock::now() - 1h);
  h.WantRunning = true;
  h.Restarts = 2;
  h.LogFile = log_path;
  h.Partial = "half-";
  // release() gives up the descriptors without closing them; if the pipe objects kept them, they
  // would be closed again at the end of the test.
  ASSERT_TRUE(sup.Adopt(input->write.release(), output->read.release(), h));

  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kRunning);
  EXPECT_EQ(st.PID, *pid);
  EXPECT_EQ(st.StartedAt, h.StartedAt);
  EXPECT_EQ(st.Restarts, 2);
  EXPECT_EQ(st.LogFile, log_path);
  EXPECT_THAT(values("server taken over", "pid"), ElementsAre(std::to_string(*pid)));

  ASSERT_TRUE(sup.Send("x"));
  ASSERT_TRUE(waitUntil([&] { return tailHas(sup, "half-rest x"); }));
  // The tail is filled from the existing log file first. Then the handed-over "half-" and the
  // game's "rest x" form a single line.
  EXPECT_EQ(sup.Tail(2), (std::vector<std::string>{"old line", "half-rest x"}));
  ASSERT_TRUE(sup.Stop(Context::background()));
  ASSERT_TRUE(sup.Status().LastExit);
  EXPECT_EQ(sup.Status().LastExit->Code, 0);
  EXPECT_TRUE(waitUntil([&] { return tailHas(sup, "rest quit"); }));
  Result<std::string> log = readFile(log_path);
  ASSERT_TRUE(log);
  EXPECT_TRUE(log->starts_with("old line\nhalf-rest x\n")) << *log;
  // The supervisor still exists here and may yet call OnLine, so the vector is read under the
  // lock.
  std::lock_guard lock(mu);
  ASSERT_GE(lines.size(), 2u);
  // Lines taken from the old log are passed to OnLine as well, ahead of new output.
  EXPECT_EQ(lines[0], "old line");
  EXPECT_EQ(lines[1], "half-rest x");
}

TEST_F(SupervisorTest, AdoptWithoutAProcessStartsOneWhenWanted) {
  Supervisor wanted(config(kEchoProgram));
  Handoff h;
  h.WantRunning = true;
  h.Restarts = 5;
  // No PID in the handoff and -1 for both pipes: there is nothing to take over, so WantRunning
  // decides whether a process is launched.
  ASSERT_TRUE(wanted.Adopt(-1, -1, h));
  EXPECT_EQ(wanted.Status().State, State::kRunning);
  // The count is carried over, and the launch made by Adopt does not add to it.
  EXPECT_EQ(wanted.Status().Restarts, 5);
  ASSERT_TRUE(wanted.Stop(Context::background()));

  Supervisor unwanted(config(kEchoProgram));
  // The rest of the handoff is unchanged, so the different outcome comes from this flag.
  h.WantRunning = false;
  ASSERT_TRUE(unwanted.Adopt(-1, -1, h));
  EXPECT_EQ(unwanted.Status().State, State::kStopped);
}

int countEntries(const char* dir) {
  int n = 0;
  DIR* d = ::opendir(dir);
  while (dirent* e = ::readdir(d)) {
    // Leaves out "." and "..". In /proc/self/fd the descriptor opened for this listing is counted
    // too; it is there in every call, so it cancels out when two counts are compared.
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(d);
  return n;
}

// Whether an exited child is left unreaped.
bool zombieLeft() {
  // Zeroed first because with WNOHANG the call also succeeds when no child has exited, and si_pid
  // then has to read 0. WNOWAIT leaves a found child unreaped, so the check does not remove what
  // it looks for.
  siginfo_t info{};
  if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) < 0) return false;  // no child
  return info.si_pid != 0;
}

TEST_F(SupervisorTest, NoLeakAfterManyLaunchCrashCycles) {
  constexpr int kCycles = 200;
  // A first thread before the count: ThreadSanitizer starts a helper thread
  // of its own with it.
  std::thread([] {}).join();
  // Both baselines are taken before the supervisor exists; whatever is above them later was left
  // behind by it.
  int fds = countEntries("/proc/self/fd");
  int threads = countEntries("/proc/self/task");
  Config cfg = config(kCrashingProgram);
  cfg.MinBackoff = cfg.MaxBackoff = 1ms;
  cfg.LogDir = dir_.file("logs");
  cfg.LogKeep = 2;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return sup.Status().Restarts >= kCycles; }, 120s));
  ASSERT_TRUE(sup.Stop(Context::background()));
  // A restart needs an exit before it, so 200 restarts mean at least 200 exit records.
  EXPECT_GE(static_cast<int>(records("server exited").size()), kCycles);

  // The last reader may still be closing its ends.
  EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/fd") == fds; }, 5s))
      << countEntries("/proc/self/fd") << " descriptors, " << fds << " before";
  // The supervisor object still exists at this point: after Stop it may keep no thread of its own,
  // and the counts must match exactly.
  EXPECT_TRUE(waitUntil([&] { return countEntries("/proc/self/task") == threads; }, 5s))
      << countEntries("/proc/self/task") << " threads, " << threads << " before";
  EXPECT_FALSE(zombieLeft());
  // Over 200 launches had a log folder to write to; LogKeep limits what remains to two files.
  EXPECT_LE(countEntries(dir_.file("logs").c_str()), 2);
}

// The engine simulator, a real 32-bit engine stand-in (through user-mode
// emulation where the kernel does not run such programs).
class EtsimTest : public SupervisorTest {
 protected:
  void SetUp() override {
    const char* etsim = std::getenv("ZARVO_ETSIM");
    // The null check comes first, since a path cannot be built from a null pointer. A skip in
    // SetUp keeps the test's body from running.
    if (etsim == nullptr || !std::filesystem::exists(etsim)) {
      GTEST_SKIP() << "no etsim at $ZARVO_ETSIM";
    }
    etsim_ = etsim;
  }

  Config etsimConfig(std::vector<std::string> extra = {}) {
    Config cfg = config("");
    // Both paths are the test's own folder, so tests do not find each other's files. Extra
    // arguments go last.
    std::vector<std::string> args = {"+set",     "dedicated",   "1",           "+set",
                                     "net_port", "0",           "+set",        "com_ansiColor",
                                     "0",        "+set",        "fs_basepath", dir_.path(),
                                     "+set",     "fs_homepath", dir_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    // Copies `args` but refers to the fixture through `this`; that is enough, as the supervisors
    // are locals of the test body and end before the fixture.
    cfg.Command = [this, args] { return ProcessSpec{etsim_, args, dir_.path(), std::nullopt}; };
    cfg.StopTimeout = 10s;
    cfg.TailSize = 1000;
    return cfg;
  }

  // Lines of the tail holding `text`.
  static int tailCount(const Supervisor& sup, const std::string& text) {
    // Counts instead of just looking, because the tail survives a relaunch: a start-up line seen
    // twice means a second process got that far.
    int n = 0;
    for (const std::string& line : sup.Tail(0)) n += line.find(text) != std::string::npos;
    return n;
  }

  std::string etsim_;
};

TEST_F(EtsimTest, ConsoleCrashRelaunchAndQuit) {
  // Counted in OnLine because 5000 flood lines do not fit in a tail of 1000.
  std::atomic<int> flood{0};
  Config cfg = etsimConfig();
  cfg.OnLine = [&](std::string_view line) {
    if (line.find("etsim flood") != std::string_view::npos) ++flood;
  };
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailCount(sup, "Common Initialized") == 1; }));

  // The simulator's answer to a bare cvar name. The "^7" is added in the answer and is not part of
  // the value set below.
  const std::string hostname = "\"sv_hostname\" is: \"zarvo test^7\"";
  ASSERT_TRUE(sup.Set("sv_hostname", "zarvo test"));
  ASSERT_TRUE(sup.Send("sv_hostname"));
  ASSERT_TRUE(waitUntil([&] { return tailCount(sup, hostname) == 1; }));

  ASSERT_TRUE(sup.Send("sim_crash_signal 11"));
  // Both conditions are read from one snapshot: the count alone could be 1 before the new process
  // runs, and Send would then be refused.
  ASSERT_TRUE(waitUntil([&] {
    Status st = sup.Status();
    return st.Restarts == 1 && st.State == State::kRunning;
  }));
  EXPECT_EQ(sup.Status().LastExit->Signal, "segmentation fault");
  // Waits for the second start-up line before asking again; the answer from the first process is
  // still in the tail, so the new one is the second match.
  ASSERT_TRUE(waitUntil([&] { return tailCount(sup, "Common Initialized") == 2; }));
  ASSERT_TRUE(sup.Send("sv_hostname"));  // the runtime cvar came back with the relaunch
  ASSERT_TRUE(waitUntil([&] { return tailCount(sup, hostname) == 2; }));

  ASSERT_TRUE(sup.Send("sim_flood 5000"));
  ASSERT_TRUE(waitUntil([&] { return flood == 5000; }));

  ASSERT_TRUE(sup.Stop(Context::background()));
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kStopped);
  EXPECT_EQ(st.LastExit->Code, 0);
  EXPECT_TRUE(records("server not exiting, signaling").empty());
}

TEST_F(EtsimTest, IgnoringQuitAndSigtermIsKilled) {
  Config cfg = etsimConfig({"+set", "sim_ignore_quit", "1", "+set", "sim_ignore_term", "1"});
  // Applies to each step: 300 ms after "quit" comes SIGTERM and 300 ms later SIGKILL, so this Stop
  // takes at least 600 ms.
  cfg.StopTimeout = 300ms;
  Supervisor sup(std::move(cfg));
  ASSERT_TRUE(sup.Start());
  ASSERT_TRUE(waitUntil([&] { return tailCount(sup, "Common Initialized") == 1; }));
  ASSERT_TRUE(sup.Stop(Context::background()));
  EXPECT_EQ(sup.Status().LastExit->Signal, "killed");
  // Checks the order as well: SIGKILL comes only after SIGTERM was tried.
  EXPECT_THAT(values("server not exiting, signaling", "signal"),
              ElementsAre("terminated", "killed"));
}

}  // namespace
}  // namespace zarvo::supervisor
