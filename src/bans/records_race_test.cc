/*
 * Runs several threads that put, lift, clean and update records in one shared Records, then
 * compares its memory with the decoded file. The addresses differ by thread and step, so the final
 * counts are known although the interleaving is not.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "bans/records.h"
#include "bans/records_file.h"
#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::bans {
namespace {

// Request threads and the ban manager change the records at once: every
// change lands, and the file ends up holding exactly what memory holds.
TEST(RecordsRaceTest, ConcurrentChangesAllReachTheFile) {
  zarvo::testing::TempDir dir;
  std::string path = dir.file("bans.json");
  Result<std::unique_ptr<Records>> loaded = LoadRecords(path);
  ASSERT_TRUE(loaded);
  Records& records = **loaded;

  constexpr int kThreads = 4;
  constexpr int kEach = 16;
  {
    // The jthreads join when the vector leaves this block, so the checks below see finished work.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&records, t] {
        for (int i = 0; i < kEach; ++i) {
          IP addr = IP::v4(10, static_cast<uint8_t>(t), 0, static_cast<uint8_t>(i));
          EXPECT_TRUE(records.Put(Record{.IP = addr, .Mods = {"nq", "etpub"}}));
          if (i % 2 == 0) {
            EXPECT_TRUE(records.Lift(addr, "nq").saved);
          }
          // Multiples of 4 are even, so the ban was lifted just above and its entry still names
          // "etpub".
          if (i % 4 == 0) {
            EXPECT_TRUE(records.Cleaned(addr, "etpub"));
          }
          // This flips records of other threads too, so the final InGame values are unpredictable
          // and are compared only between memory and disk.
          EXPECT_TRUE(records.Update([](Record& r) { r.InGame = !r.InGame; }));
        }
      });
    }
  }

  std::vector<Record> all = records.All();
  // Odd steps keep their record: 4 * 16 / 2 = 32. Steps 2, 6, 10 and 14 keep a lifted entry: 4 * 4
  // = 16.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach / 2));
  EXPECT_EQ(records.LiftedIn("etpub").size(), static_cast<size_t>(kThreads * kEach / 4));
  Result<Tables> disk = decodeTables(readFile(path).value_or(""));
  ASSERT_TRUE(disk) << disk.error().message();
  ASSERT_EQ(disk->records.size(), all.size());
  for (const Record& r : all) EXPECT_EQ(disk->records.at(r.IP), r);
  EXPECT_EQ(disk->lifted.size(), records.LiftedIn("etpub").size());
}

}  // namespace
}  // namespace zarvo::bans
