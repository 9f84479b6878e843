// Concurrent callers of every operation, while the process crashes and is
// relaunched under them. Built also with ThreadSanitizer, which reports any
// data race; the test itself checks the state stays consistent.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "supervisor/supervisor.h"
#include "supervisor/testing/programs.h"

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;

// Echoes its input; "quit" ends it with 0 and "crash" with 7.
constexpr char kProgram[] =
    "echo started; while read -r line; do echo \"got $line\"; "
    "[ \"$line\" = quit ] && exit 0; [ \"$line\" = crash ] && exit 7; done";

// A status that contradicts itself.
std::string inconsistency(const Status& st) {
  // A PID of 0 means no process; the running and stopping states also need a start time, so a
  // snapshot with a PID and a zero StartedAt is reported too.
  bool holds = st.PID != 0;
  switch (st.State) {
    case State::kRunning:
    case State::kStopping:
      if (!holds || st.StartedAt.isZero())
        return "no pid while " + std::string(stateWord(st.State));
      break;
    case State::kStopped:
    case State::kBackoff:
      if (holds) return "pid while " + std::string(stateWord(st.State));
      break;
  }
  return "";
}

TEST(SupervisorRaceTest, ConcurrentCallersKeepTheStateConsistent) {
  Config cfg;
  cfg.Command = [] { return testing::shell(kProgram); };
  cfg.StopTimeout = 2s;
  // With delays of 1 to 4 ms, a process ended by "crash" is soon relaunched, so exits and
  // relaunches keep falling between the callers' operations.
  cfg.MinBackoff = 1ms;
  cfg.MaxBackoff = 4ms;
  cfg.TailSize = 50;
  std::atomic<int> online{0};
  cfg.OnLine = [&](std::string_view) { ++online; };
  cfg.OnStart = [](Console& console) { (void)console.Send("set rconpassword pw"); };
  Supervisor sup(std::move(cfg));

  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Seeded with the thread's index: the sequence of operations of a thread repeats from run to
      // run, though their interleaving does not.
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < kRounds; ++i) {
        // Values 6 and 7 both reach the default branch, so about a quarter of the rounds check a
        // snapshot. The operations' results are dropped, since a refusal, such as Send with no
        // process, is legitimate here.
        switch (rng() % 8) {
          case 0:
            (void)sup.Start();
            break;
          case 1:
            (void)sup.Stop(Context::background().withTimeout(200ms));
            break;
          case 2:
            (void)sup.Restart(Context::background().withTimeout(200ms));
            break;
          case 3:
            (void)sup.Send("crash");
            break;
          case 4:
            (void)sup.Set("sv_round", std::to_string(i));
            break;
          case 5:
            (void)sup.Tail(10);
            break;
          default:
            if (!inconsistency(sup.Status()).empty()) ++bad;
            (void)sup.Send("hello");
            break;
        }
      }
    });
  }
  // The join comes before the last Stop, or a thread still in its rounds could call Start after it
  // and the kStopped check would fail.
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(sup.Stop(Context::background()));
  Status st = sup.Status();
  EXPECT_EQ(st.State, State::kStopped);
  EXPECT_EQ(inconsistency(st), "");
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace zarvo::supervisor
