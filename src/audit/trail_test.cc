#include "audit/trail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::audit {
namespace {

using namespace std::chrono_literals;

Entry entry(int i) {
  return Entry{.At = Time(std::chrono::system_clock::time_point(1'700'000'000s + i * 1s)),
               .Source = std::string(kFromAPI),
               .Who = "alice",
               .From = "127.0.0.1",
               .What = "POST /api/v1/process/restart",
               .Params = "n=" + std::to_string(i),
               .Status = 200,
               .Error = ""};
}

Context soon() { return Context::background().withTimeout(10s); }

TEST(Trail, WritesEntriesAsJSONLinesReadBackInOrderWithMode0600) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  {
    Trail trail({.Path = path}, Logger::discard());
    Entry failed = entry(2);
    failed.Status = 409;
    failed.Error = "game not running";
    trail.Append(entry(1));
    trail.Append(failed);
    ASSERT_TRUE(trail.Flush(soon()));
    Result<std::vector<Entry>> all = trail.Read(soon());
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(*all, (std::vector<Entry>{entry(1), failed}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  Result<std::string> text = readFile(path);
  ASSERT_TRUE(text);
  EXPECT_THAT(
      *text, ::testing::StartsWith(R"({"time":"2023-11-14T22:13:21Z","source":"api","who":"alice",)"
                                   R"("from":"127.0.0.1","what":"POST /api/v1/process/restart",)"
                                   R"("params":"n=1","status":200})"
                                   "\n"));
}

TEST(Trail, RotatesBySizeKeepsAtMostTheFilesAndReadsAcrossThem) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  // Each line is a little over 150 bytes: two lines to a file.
  Trail trail({.Path = path, .MaxBytes = 350, .Files = 3}, Logger::discard());
  for (int i = 0; i < 9; ++i) trail.Append(entry(i));
  ASSERT_TRUE(trail.Flush(soon()));
  EXPECT_TRUE(std::filesystem::exists(path + ".2"));
  EXPECT_FALSE(std::filesystem::exists(path + ".3"));
  for (const char* name : {"", ".1", ".2"}) {
    EXPECT_LE(std::filesystem::file_size(path + name), 350u) << name;
  }
  Result<std::vector<Entry>> all = trail.Read(soon());
  ASSERT_TRUE(all) << all.error().message();
  // Three files of two lines, the newest holding the last one alone.
  EXPECT_EQ(*all, (std::vector<Entry>{entry(4), entry(5), entry(6), entry(7), entry(8)}));
}

TEST(Trail, SkipsACutLineAndEndsItBeforeTheNextEntry) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  {
    std::ofstream out(path);
    out << "not json\n"
        << R"({"time":"2023-11-14T22:13:20Z","source":"api","who":"al)";
  }
  Trail trail({.Path = path}, Logger::discard());
  trail.Append(entry(3));
  Result<std::vector<Entry>> all = trail.Read(soon());
  ASSERT_TRUE(all) << all.error().message();
  EXPECT_EQ(*all, std::vector<Entry>{entry(3)});
}

TEST(Trail, ReadOfNoFileIsEmptyAndADroppedQueueIsCounted) {
  testing::TempDir dir;
  Trail trail({.Path = dir.file("none/audit.log")}, Logger::discard());
  Result<std::vector<Entry>> none = trail.Read(soon());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // The folder does not exist: the entry cannot be written.
  trail.Append(entry(1));
  ASSERT_TRUE(trail.Flush(soon()));
  EXPECT_EQ(trail.Dropped(), 1u);
}

TEST(ParseLine, RefusesWhatIsNotAWholeEntry) {
  for (
      std::string_view line : {
          R"({"time":"2023-11-14T22:13:20Z","source":"api","who":"a","from":"b"})",
          R"({"time":"yesterday","source":"api","who":"a","from":"b","what":"c"})",
          R"({"time":"2023-11-14T22:13:20Z","source":"api","who":"a","from":"b","what":"c","status":"x"})",
          R"([1,2])",
          "",
      }) {
    EXPECT_FALSE(parseLine(line)) << line;
  }
  EXPECT_TRUE(parseLine(
      R"({"time":"2023-11-14T22:13:20Z","source":"game","who":"","from":"game","what":"!kick"})"));
}

}  // namespace
}  // namespace zarvo::audit
