// Level changes from several threads with the game down: each edits
// user.db itself, and none may lose another's record.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "admin/jaymod.h"
#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

TEST(JaymodRace, ConcurrentOfflineLevelChangesAreAllKept) {
  zarvo::testing::TempDir dir;
  ASSERT_TRUE(writeFileAtomic(dir.file("level.db"), "level = 1\n", 0644, ".t-"));
  ASSERT_TRUE(writeFileAtomic(dir.file("user.db"), "# users\n", 0644, ".t-"));
  testing::FakeConsole console;
  // One answer under the prefix "!" covers the commands sent here; ErrNotRunning is what makes
  // SetGUIDLevel edit user.db itself.
  console.answer("!", fail(ErrNotRunning));
  Jaymod jaymod(dir.path(), console);

  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread 2 at round 3 gives 203, a GUID of zeros ending in CB. The step of 100 is larger
        // than kEach, so no two threads share a GUID and 30 separate records must remain.
        std::string guid = fmt::format("{:032X}", t * 100 + i);
        Status s = jaymod.SetGUIDLevel(Context::background(), guid, 1);
        EXPECT_TRUE(s) << s.error().message();
        EXPECT_TRUE(jaymod.Users(Context::background()));
      }
    });
  }
  // Destroying a jthread joins it, so every edit has ended before the final count.
  threads.clear();

  Result<std::vector<User>> users = jaymod.Users(Context::background());
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_EQ(users->size(), static_cast<size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace zarvo::admin
