/*
 * Exercises the trail through its public calls against files in a temporary folder, and parseLine
 * on its own. Entries come from two builders whose times follow from a number, so a test can build
 * the expected entry again and compare it whole. Append only queues, so a test calls Flush before
 * it looks at the files themselves, while Read waits for the queue on its own. The tests that must
 * end a window move a clock by hand instead of sleeping.
 */
#include "audit/trail.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::audit {
namespace {

using namespace std::chrono_literals;

// Only the time and Params depend on i: entry(1) is one second after entry(0) and holds "n=1". A
// larger i is a later entry, so an expected order can be read off the numbers.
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

// Bounds each wait, so that a writer that got stuck fails the test instead of hanging it.
Context soon() { return Context::background().withTimeout(10s); }

TEST(Trail, WritesEntriesAsJSONLinesReadBackInOrderWithMode0600) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  {
    Trail trail({.Path = path}, Logger::discard());
    // This entry has an error and entry(1) has none, so both the written and the left out form of
    // "error" are read back.
    Entry failed = entry(2);
    failed.Status = 409;
    failed.Error = "game not running";
    trail.Append(entry(1));
    trail.Append(failed);
    // Read waits for the queue no longer than kReadWait; flushing first keeps a slow disk from
    // failing the comparison.
    ASSERT_TRUE(trail.Flush(soon()));
    Result<std::vector<Entry>> all = trail.Read(soon());
    ASSERT_TRUE(all) << all.error().message();
    EXPECT_EQ(*all, (std::vector<Entry>{entry(1), failed}));
  }
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, which must be clear
  // too.
  EXPECT_EQ(st.st_mode & 07777, 0600);
  Result<std::string> text = readFile(path);
  ASSERT_TRUE(text);
  // Comparing text pins the order of the keys and shows that the empty error, the empty user and
  // the zero count leave no key. The second entry follows, hence only the start is compared.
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
  // The entries fall into files as 0-1, 2-3, 4-5, 6-7 and 8, so keeping three files loses entries
  // 0 to 3.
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
    // The second line stops inside a string and has no line feed. If entry(3) were written
    // straight after it, the two would form one line that does not parse, and the new entry would
    // be lost as well.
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
  // Neither the file nor its folder exists, which must read as an empty trail and not as an error.
  Result<std::vector<Entry>> none = trail.Read(soon());
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_TRUE(none->empty());
  // The folder does not exist: the entry cannot be written.
  trail.Append(entry(1));
  // Flush succeeds although the write fails: it waits until the line has been tried, and only
  // Dropped tells of the failure.
  ASSERT_TRUE(trail.Flush(soon()));
  EXPECT_EQ(trail.Dropped(), 1u);
}

// A clock the tests move.
struct FakeSteady {
  // Shared, so that advance also moves the time seen by functions already handed out by fn;
  // atomic, so that a read on another thread does not race with it.
  std::shared_ptr<std::atomic<int64_t>> ms = std::make_shared<std::atomic<int64_t>>(0);
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return
        [ms = ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(*ms)); };
  }
  void advance(std::chrono::milliseconds d) { *ms += d.count(); }
};

// The braces are evaluated in order, so Who copies `user` before User moves it away. Count stays
// 0, as for a single try.
Entry visitorTry(int second, std::string from, std::string user, int status) {
  return Entry{.At = Time(std::chrono::system_clock::time_point(1'700'000'000s + second * 1s)),
               .Source = std::string(kFromAPI),
               .Who = user,  // what a careless caller might put there
               .From = std::move(from),
               .What = "POST /api/v1/auth/login",
               .Status = status,
               .Error = status == 429 ? "too many sign-in attempts" : "wrong password",
               .User = std::move(user)};
}

TEST(Trail, SummarisesVisitorsTriesOncePerAddressNameAndAnswerAWindowWithACap) {
  testing::TempDir dir;
  FakeSteady clock;
  Trail trail({.Path = dir.file("audit.log"), .MaxSummaries = 3, .Monotonic = clock.fn()},
              Logger::discard());
  // These five and the try at second 8 share address, name and status, so they end as one summary
  // with a count of 6.
  for (int i = 0; i < 5; ++i) trail.Summarise(visitorTry(i, "10.0.0.1", "admin", 401));
  // Only the status differs from the tries before, which is enough for a summary of its own.
  trail.Summarise(visitorTry(5, "10.0.0.1", "admin", 429));
  // The third and last summary the cap allows; its name of 300 characters is cut to 64.
  trail.Summarise(visitorTry(6, "10.0.0.2", std::string(300, 'n'), 401));
  // Past the cap: counted in one entry for all the rest.
  for (int i = 0; i < 50; ++i)
    trail.Summarise(visitorTry(7, "10.1.0." + std::to_string(i), "x", 401));
  // The cap stops new summaries only: a try whose summary already exists is still counted there
  // and not among the rest.
  trail.Summarise(visitorTry(8, "10.0.0.1", "admin", 401));

  // The open window is read from memory; nothing is on disk yet.
  Result<std::vector<Entry>> open = trail.Read(soon());
  ASSERT_TRUE(open) << open.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("audit-visitors.log")));
  // Leaves out the time and shows a missing status as 0. The first field is empty in each expected
  // line because Summarise clears the Who that visitorTry fills in.
  auto brief = [](const std::vector<Entry>& all) {
    std::vector<std::string> out;
    for (const Entry& e : all) {
      out.push_back(fmt::format("{}|{}|{}|{}|{}|{}", e.Who, e.From, e.User.size(),
                                e.Status.value_or(0), e.Count, e.Error));
    }
    return out;
  };
  // Summaries stand in the order of their first try. The last one counts 50 different addresses,
  // so it carries no address, name, status or error.
  std::vector<std::string> want = {
      "|10.0.0.1|5|401|6|wrong password",
      "|10.0.0.1|5|429|1|too many sign-in attempts",
      "|10.0.0.2|64|401|1|wrong password",
      "||0|0|50|",
  };
  EXPECT_EQ(brief(*open), want);

  // The window ends: the summaries go to the visitors' file, and a new
  // window starts empty.
  clock.advance(60s);
  // The clock stands at exactly 60 s, the default length of a window, and that is already enough
  // to end it.
  ASSERT_TRUE(trail.Flush(soon()));
  EXPECT_TRUE(std::filesystem::exists(dir.file("audit-visitors.log")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("audit.log")));
  trail.Summarise(visitorTry(70, "10.0.0.1", "admin", 401));
  Result<std::vector<Entry>> later = trail.Read(soon());
  ASSERT_TRUE(later);
  // The first four now come from the file and this one from the new window, where the count starts
  // again at 1.
  want.push_back("|10.0.0.1|5|401|1|wrong password");
  EXPECT_EQ(brief(*later), want);
}

TEST(Trail, VisitorsSummariesNeverRotateTheChangesOut) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  FakeSteady clock;
  Trail trail(
      {.Path = path, .MaxBytes = 2000, .Files = 2, .MaxSummaries = 10, .Monotonic = clock.fn()},
      Logger::discard());
  trail.Append(entry(0));  // an admin's change
  // An hour of a flood from many addresses, each minute at the cap.
  for (int minute = 0; minute < 60; ++minute) {
    // With a cap of 10, the 100 addresses give 10 summaries and one for the other 90 tries. Sixty
    // windows make 660 lines, far more than two files of 2000 bytes hold. Windows follow the
    // clock, not the times in the entries.
    for (int i = 0; i < 100; ++i) {
      trail.Summarise(
          visitorTry(minute * 60 + 1, "10.0." + std::to_string(i) + ".1", "admin", 401));
    }
    clock.advance(61s);
  }
  ASSERT_TRUE(trail.Flush(soon()));
  Result<std::vector<Entry>> all = trail.Read(soon());
  ASSERT_TRUE(all);
  ASSERT_FALSE(all->empty());
  // The earliest summary is one second later than entry(0), so the change must come first if it is
  // still there.
  EXPECT_EQ(all->front(), entry(0));
  EXPECT_FALSE(std::filesystem::exists(path + ".1"));
  // VisitorFiles is left at 2, so the newest file and ".1" remain and a ".2" is never kept.
  EXPECT_TRUE(std::filesystem::exists(dir.file("audit-visitors.log.1")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("audit-visitors.log.2")));
}

TEST(Trail, RedactsEveryTextOfAnEntry) {
  testing::TempDir dir;
  Trail trail({.Path = dir.file("audit.log")}, Logger::discard());
  Entry e = entry(1);
  // Params and Error hold secrets in three forms: a URL's user part, its query, and a
  // password=value pair.
  e.Params = "url=http://bob:pw@relay/x?token=1";
  e.Error = "relay http://bob:pw@relay/x?token=1: refused; password=hunter2";
  trail.Append(e);
  trail.Summarise(visitorTry(2, "10.0.0.1", "http://u:secret@x", 401));
  // The summary's window is still open, so its User is read from memory and must be redacted there
  // already.
  Result<std::vector<Entry>> all = trail.Read(soon());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0].Params, "url=http://***@relay/x?***");
  // The URL runs to the blank: its query takes the colon with it.
  EXPECT_EQ((*all)[0].Error, "relay http://***@relay/x?*** refused; password=***");
  EXPECT_EQ((*all)[1].User, "http://***@x");
}

TEST(Trail, StreamsFilesMergedByTimeSkippingLinesTooLongToBeEntries) {
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  auto line = [](const Entry& e) { return nlohmann::ordered_json(e).dump() + "\n"; };
  Entry summary = visitorTry(2, "10.0.0.9", "admin", 401);
  // Brings the single try into the form of a stored summary: no Who, and a count.
  summary.Who = "";
  summary.Count = 7;
  {
    // The overlong line stands between two good ones, so the reader has to find the next line's
    // start to return entry(1). Each temporary stream is closed at the end of its statement,
    // before the trail opens the files.
    std::ofstream(path + ".1") << line(entry(0)) << std::string(200 * 1024, 'x') << "\n"
                               << line(entry(1));
    // The newest file ends without its line feed (a crash).
    std::string last = line(entry(3));
    // The entry is whole but for its line feed, so unlike one cut in its middle it must still be
    // read.
    last.pop_back();
    std::ofstream(path) << line(entry(2)) << last;
    std::ofstream(dir.file("audit-visitors.log")) << line(summary);
  }
  Trail trail({.Path = path}, Logger::discard());
  Result<std::vector<Entry>> all = trail.Read(soon());
  ASSERT_TRUE(all) << all.error().message();
  // entry(2) and the summary share a time: the change comes first.
  EXPECT_EQ(*all, (std::vector<Entry>{entry(0), entry(1), entry(2), summary, entry(3)}));
}

TEST(ParseLine, RefusesWhatIsNotAWholeEntry) {
  // In turn: no "what", a time that is not RFC 3339, a status that is not a number, JSON that is
  // not an object, and an empty line.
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
  // An empty "who" is fine as long as the key is there, and status, params and error may be
  // missing.
  EXPECT_TRUE(parseLine(
      R"({"time":"2023-11-14T22:13:20Z","source":"game","who":"","from":"game","what":"!kick"})"));
}

}  // namespace
}  // namespace zarvo::audit
