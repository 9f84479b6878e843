/*
 * Exercises the log files against real folders and reads the results back from disk. The fixture
 * supplies a temporary folder and sets the process's time zone to UTC before each test, so a time
 * built by utc() appears unchanged in the expected file name. Tests that check written content
 * close or flush the LogFile before reading, because its bytes may still sit in the buffer.
 */
#include "supervisor/console_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

std::chrono::system_clock::time_point utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  return std::chrono::sys_days(std::chrono::year{y} / mo / d) + std::chrono::hours(h) +
         std::chrono::minutes(mi) + std::chrono::seconds(s);
}

std::vector<std::string> listDir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class ConsoleLogTest : public ::testing::Test {
 protected:
  // TZ belongs to the whole process, so it is set again for each test, which undoes the shift made
  // by the first one.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  testing::TempDir dir_;
};

TEST_F(ConsoleLogTest, NamedFromTheLocalStartTime) {
  EXPECT_EQ(logFileName(utc(2024, 3, 5, 21, 7, 9) + 999ms), "et_server_2024-03-05_21-07-09.log");
  ::setenv("TZ", "UTC-2", 1);  // two hours east
  ::tzset();
  // 23:00 UTC becomes 01:00 the next day, so the hour change carries through day, month and year.
  EXPECT_EQ(logFileName(utc(2024, 12, 31, 23, 0, 0)), "et_server_2025-01-01_01-00-00.log");
}

TEST_F(ConsoleLogTest, CreatesTheFolderAndAppendsWithinOneSecond) {
  std::string logs = dir_.file("home/logs");
  auto t = utc(2024, 3, 5, 21, 7, 9);
  {
    std::unique_ptr<LogFile> f = openLog(logs, 0, t).value();
    EXPECT_EQ(f->path(), logs + "/et_server_2024-03-05_21-07-09.log");
    ASSERT_TRUE(f->write("first launch\n"));
  }
  // Half a second later still formats as 21-07-09, so this opens the same file; the first LogFile
  // has already flushed in its destructor.
  std::unique_ptr<LogFile> f = openLog(logs, 0, t + 500ms).value();
  ASSERT_TRUE(f->write("second launch\n"));
  f->close();
  EXPECT_EQ(readFile(logs + "/et_server_2024-03-05_21-07-09.log").value(),
            "first launch\nsecond launch\n");
}

TEST_F(ConsoleLogTest, FolderThatCannotBeCreated) {
  // A plain file stands where the parent folder should be: makeDirs gets EEXIST for it and goes
  // on, and the error comes from the mkdir below it.
  ASSERT_TRUE(writeFileAtomic(dir_.file("file"), "", 0644, ".t-"));
  Result<std::unique_ptr<LogFile>> f = openLog(dir_.file("file/logs"), 0, utc(2024, 1, 1, 0, 0, 0));
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().message(), "create " + dir_.file("file/logs") + ": not a directory");
}

TEST_F(ConsoleLogTest, PrunesTheOldestFiles) {
  struct Case {
    int keep;
    std::vector<std::string> left;
  };
  // openLog adds the 2024-02-01 file before pruning, so four logs are counted: keep 2 removes two,
  // keep 1 removes three. other.log lacks the prefix and is not counted.
  const Case cases[] = {
      {2, {"et_server_2024-01-03_00-00-00.log", "et_server_2024-02-01_00-00-00.log", "other.log"}},
      {1, {"et_server_2024-02-01_00-00-00.log", "other.log"}},
      {0,
       {"et_server_2024-01-01_00-00-00.log", "et_server_2024-01-02_00-00-00.log",
        "et_server_2024-01-03_00-00-00.log", "et_server_2024-02-01_00-00-00.log", "other.log"}},
      {-1,
       {"et_server_2024-01-01_00-00-00.log", "et_server_2024-01-02_00-00-00.log",
        "et_server_2024-01-03_00-00-00.log", "et_server_2024-02-01_00-00-00.log", "other.log"}},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    for (const char* name :
         {"et_server_2024-01-02_00-00-00.log", "et_server_2024-01-01_00-00-00.log",
          "et_server_2024-01-03_00-00-00.log", "other.log"}) {
      ASSERT_TRUE(writeFileAtomic(dir.file(name), "x\n", 0644, ".t-"));
    }
    ASSERT_TRUE(openLog(dir.path(), c.keep, utc(2024, 2, 1, 0, 0, 0)));
    EXPECT_THAT(listDir(dir.path()), ElementsAreArray(c.left)) << "keep " << c.keep;
  }
}

TEST_F(ConsoleLogTest, ReplayFillsTheTailAndCallbackAndAppends) {
  std::string path = dir_.file("et_server_2024-01-01_00-00-00.log");
  ASSERT_TRUE(writeFileAtomic(path, "one\ntwo\r\nthree", 0644, ".t-"));
  ConsoleTail tail(10);
  std::vector<std::string> lines;
  std::unique_ptr<LogFile> f =
      replayLog(path, tail, [&](std::string_view l) { lines.emplace_back(l); }).value();
  EXPECT_THAT(tail.last(0), ElementsAre("one", "two\r", "three"));
  EXPECT_THAT(lines, ElementsAre("one", "two", "three"));
  // Nothing ends the replayed last line, so these bytes continue "three" in the file.
  ASSERT_TRUE(f->write(" and more\n"));
  f->close();
  EXPECT_EQ(readFile(path).value(), "one\ntwo\r\nthree and more\n");
}

TEST_F(ConsoleLogTest, ReplayOfAMissingFile) {
  ConsoleTail tail(10);
  Result<std::unique_ptr<LogFile>> f = replayLog(dir_.file("gone.log"), tail, nullptr);
  ASSERT_FALSE(f);
  EXPECT_TRUE(is(f.error(), ErrNotExist));
}

TEST_F(ConsoleLogTest, BufferedWritesReachTheFileInOrder) {
  std::unique_ptr<LogFile> f = openLog(dir_.path(), 0, utc(2024, 1, 1, 0, 0, 0)).value();
  std::string expected;
  std::string big(100 * 1024, 'b');  // larger than the buffer: written straight through
  for (int i = 0; i < 2000; ++i) {
    std::string line = "line " + std::to_string(i) + "\n";
    // The 1000 lines before it total 8890 bytes and are still buffered, so write has to flush them
    // before the large piece goes out.
    if (i == 1000) line = big + "\n";
    ASSERT_TRUE(f->write(line));
    expected += line;
  }
  // The 999 lines after the large piece, 9990 bytes, are only in the buffer until this flush.
  ASSERT_TRUE(f->flush());
  EXPECT_EQ(readFile(f->path()).value(), expected);
}

}  // namespace
}  // namespace zarvo::supervisor
