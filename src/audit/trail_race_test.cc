// Entries appended from many threads while the trail rotates and is read:
// every line whole, none lost. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "audit/trail.h"
#include "base/testing/temp_dir.h"

namespace zarvo::audit {
namespace {

using namespace std::chrono_literals;

TEST(TrailRace, AppendsFromManyThreadsWhileReadingAndRotating) {
  testing::TempDir dir;
  constexpr int kThreads = 4, kEach = 100;
  // About 150 bytes a line: a few lines a file, enough files for them all.
  Trail trail({.Path = dir.file("audit.log"), .MaxBytes = 4096, .Files = 400}, Logger::discard());
  std::vector<std::jthread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&trail, t] {
      for (int i = 0; i < kEach; ++i) {
        trail.Append({.At = Time(std::chrono::system_clock::now()),
                      .Source = "api",
                      .Who = "user" + std::to_string(t),
                      .From = "127.0.0.1",
                      .What = "POST /api/v1/process/restart",
                      .Params = "n=" + std::to_string(i),
                      .Status = 200,
                      .Error = ""});
      }
    });
  }
  std::jthread reader([&trail] {
    for (int i = 0; i < 20; ++i) {
      Result<std::vector<Entry>> some = trail.Read(Context::background().withTimeout(10s));
      ASSERT_TRUE(some);
    }
  });
  writers.clear();
  reader.join();
  ASSERT_TRUE(trail.Flush(Context::background().withTimeout(30s)));
  Result<std::vector<Entry>> all = trail.Read(Context::background().withTimeout(30s));
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), size_t{kThreads * kEach});
  EXPECT_EQ(trail.Dropped(), 0u);
}

}  // namespace
}  // namespace zarvo::audit
