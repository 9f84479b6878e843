#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "procstat/sampler.h"
#include "procstat/testing/fake_proc.h"

namespace zarvo::procstat {
namespace {

// API requests sample the game while the restart check reads its files, and
// a second process now and then takes the stored sample's place: every
// sample succeeds with the process's own counters and no negative use.
TEST(SamplerRaceTest, ConcurrentSamplesOfTwoProcesses) {
  zarvo::testing::TempDir dir;
  testing::writeUptime(dir.path(), 2000);
  testing::writeProcess(dir.path(), 10, {.UserTicks = 500, .Threads = 3, .StartTicks = 1000});
  testing::writeProcess(dir.path(), 20, {.UserTicks = 900, .Threads = 5, .StartTicks = 1000});
  std::atomic<int64_t> ticks{0};
  Sampler sampler(dir.path(), [&ticks] {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(ticks.fetch_add(7)));
  });

  constexpr int kThreads = 4;
  constexpr int kEach = 200;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&sampler, t] {
        for (int i = 0; i < kEach; ++i) {
          int pid = (t == 0 && i % 10 == 0) ? 20 : 10;
          Result<Usage> usage = sampler.Usage(pid);
          ASSERT_TRUE(usage) << usage.error().message();
          EXPECT_EQ(usage->Threads, pid == 10 ? 3 : 5);
          EXPECT_GE(usage->CPUPercent, 0);
          EXPECT_TRUE(sampler.Cmdline(pid));
          EXPECT_FALSE(sampler.Replaced(pid).Err);
        }
      });
    }
  }
}

}  // namespace
}  // namespace zarvo::procstat
