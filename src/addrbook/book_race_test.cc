/*
 * Four threads share one Book, each recording its own players and reading them back, and a second
 * Book loaded from the same file must then equal the first.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "addrbook/book.h"
#include "base/testing/temp_dir.h"

namespace zarvo::addrbook {
namespace {

// Request threads and the player tracking record and read at once: every
// new player lands, and the file holds what memory holds.
TEST(BookRaceTest, ConcurrentRecordsAllReachTheFile) {
  testing::TempDir dir;
  // The clock stands still and holds no state, so the threads may call it together and no entry
  // ages.
  auto now = [] { return std::chrono::system_clock::time_point(std::chrono::hours(480000)); };
  Config cfg{.Path = dir.file("addresses.json"), .Now = now};
  Result<std::unique_ptr<Book>> loaded = Load(cfg);
  ASSERT_TRUE(loaded);
  Book& book = **loaded;

  constexpr int kThreads = 4;
  constexpr int kEach = 16;
  {
    // Leaving this block joins the threads, so the checks below run after the last Record has
    // returned.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&book, t] {
        for (int i = 0; i < kEach; ++i) {
          std::string guid = "G" + std::to_string(t) + "X" + std::to_string(i);
          EXPECT_TRUE(book.Record(guid, "name", "10.0.0." + std::to_string(t)));
          EXPECT_TRUE(book.Lookup(guid));
          EXPECT_FALSE(book.Known("10.0.0." + std::to_string(t)).empty());
        }
      });
    }
  }

  Entries all = book.All();
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  Result<std::unique_ptr<Book>> reread = Load(cfg);
  ASSERT_TRUE(reread);
  EXPECT_EQ((*reread)->All(), all);
}

}  // namespace
}  // namespace zarvo::addrbook
