// Entries appended from many threads while the trail rotates and is read:
// every line whole, none lost. Also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "audit/trail.h"
#include "base/testing/temp_dir.h"

namespace zarvo::audit {
namespace {

using namespace std::chrono_literals;

TEST(TrailRace, AppendsAndSummarisesFromManyThreadsWhileReadingAndRotating) {
  testing::TempDir dir;
  constexpr int kThreads = 4, kEach = 100;
  // About 150 bytes a line: a few lines a file, enough files for them all.
  // Visitors' windows of a millisecond: summaries are written while the
  // rest goes on.
  auto trail = std::make_unique<Trail>(Options{.Path = dir.file("audit.log"),
                                               .MaxBytes = 4096,
                                               .Files = 400,
                                               .VisitorFiles = 400,
                                               .SummaryWindow = 1ms},
                                       Logger::discard());
  std::vector<std::jthread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([trail = trail.get(), t] {
      for (int i = 0; i < kEach; ++i) {
        trail->Append({.At = Time(std::chrono::system_clock::now()),
                       .Source = "api",
                       .Who = "user" + std::to_string(t),
                       .From = "127.0.0.1",
                       .What = "POST /api/v1/process/restart",
                       .Params = "n=" + std::to_string(i),
                       .Status = 200,
                       .Error = ""});
        trail->Summarise({.At = Time(std::chrono::system_clock::now()),
                          .Source = "api",
                          .From = "10.0.0." + std::to_string(t),
                          .What = "POST /api/v1/auth/login",
                          .Status = 401,
                          .User = "admin"});
      }
    });
  }
  std::jthread reader([trail = trail.get()] {
    for (int i = 0; i < 20; ++i) {
      Result<std::vector<Entry>> some = trail->Read(Context::background().withTimeout(10s));
      ASSERT_TRUE(some);
    }
  });
  writers.clear();
  reader.join();
  // Closed: the last window and the queue are written; read back anew.
  EXPECT_EQ(trail->Dropped(), 0u);
  trail.reset();
  Trail again({.Path = dir.file("audit.log"), .Files = 400, .VisitorFiles = 400},
              Logger::discard());
  Result<std::vector<Entry>> all = again.Read(Context::background().withTimeout(30s));
  ASSERT_TRUE(all);
  int64_t changes = 0, tries = 0;
  for (const Entry& e : *all) (e.Count == 0 ? changes : tries) += e.Count == 0 ? 1 : e.Count;
  EXPECT_EQ(changes, kThreads * kEach);
  EXPECT_EQ(tries, kThreads * kEach);
}

}  // namespace
}  // namespace zarvo::audit
