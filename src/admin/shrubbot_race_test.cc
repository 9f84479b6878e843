// Level changes and ban edits from several threads at once: none may lose
// another's edit of the file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "admin/shrubbot.h"
#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

TEST(ShrubbotRace, ConcurrentLevelChangesAreAllKept) {
  zarvo::testing::TempDir dir;
  std::string path = dir.file("shrubbot.cfg");
  // SetGUIDLevel refuses a level the file does not define, so level 1, which the threads set,
  // needs its block here.
  ASSERT_TRUE(writeFileAtomic(path, "[level]\nlevel = 0\n\n[level]\nlevel = 1\n", 0644, ".t-"));
  testing::FakeConsole console;
  Shrubbot shrubbot(path, console, Logger::discard());

  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied into the lambda because the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // A GUID of its own for each step: t * 100 + i stays unique while kEach is at most 100.
        // The largest here is 504, written as 1F8 after 29 zeros.
        std::string guid = fmt::format("{:032X}", t * 100 + i);
        Status s = shrubbot.SetGUIDLevel(Context::background(), guid, 1);
        EXPECT_TRUE(s) << s.error().message();
        // Readers run beside the writers and always see a whole file.
        EXPECT_TRUE(shrubbot.Users(Context::background()));
      }
    });
  }
  // Destroying a std::jthread joins it, so the counts below are taken after the last write.
  threads.clear();

  Result<std::vector<User>> users = shrubbot.Users(Context::background());
  ASSERT_TRUE(users) << users.error().message();
  // 6 * 5 = 30 new admins; an edit made from a stale reading of the file would drop some. One
  // reload goes out per change, hence 30 commands too.
  EXPECT_EQ(users->size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(console.commands().size(), static_cast<size_t>(kThreads * kEach));
}

TEST(ShrubbotRace, ConcurrentBanEditsAreAllKept) {
  zarvo::testing::TempDir dir;
  std::string path = dir.file("shrubbot.cfg");
  ASSERT_TRUE(writeFileAtomic(path, "[level]\nlevel = 0\n", 0644, ".t-"));
  testing::FakeConsole console;
  Shrubbot shrubbot(path, console, Logger::discard());

  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::jthread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        Ban ban;
        // Thread t bans 10.0.t.0 to 10.0.t.4, so no two threads touch the same address.
        ban.IP = IP::v4(10, 0, static_cast<uint8_t>(t), static_cast<uint8_t>(i));
        Status s = shrubbot.AddBan(Context::background(), ban);
        EXPECT_TRUE(s) << s.error().message();
        // The first ban of each thread goes again.
        if (i == kEach - 1) {
          ban.IP = IP::v4(10, 0, static_cast<uint8_t>(t), 0);
          s = shrubbot.RemoveBan(Context::background(), ban.IP);
          EXPECT_TRUE(s) << s.error().message();
        }
      }
    });
  }
  threads.clear();

  Result<std::vector<Ban>> bans = shrubbot.Bans(Context::background());
  ASSERT_TRUE(bans) << bans.error().message();
  // Five bans less the lifted one for each of six threads: 6 * 4 = 24.
  EXPECT_EQ(bans->size(), static_cast<size_t>(kThreads * (kEach - 1)));
}

}  // namespace
}  // namespace zarvo::admin
