/*
 * Runs a Book against a real directory and a clock that moves only when a test moves it. The tests
 * record sightings, step now_ forward where age matters, and check the book's answers, the text of
 * its file, or a second book loaded from the same path. Comparing memory with the file shows
 * whether a save took place. The clock lives in the fixture, so a book must not be used after its
 * test ends.
 */
#include "addrbook/book.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::addrbook {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using TimePoint = std::chrono::system_clock::time_point;

// 2024-05-01T12:00:00Z.
constexpr TimePoint kStart = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1) + 12h;

class BookTest : public ::testing::Test {
 protected:
  std::unique_ptr<Book> load(size_t max_entries = 0) {
    Result<std::unique_ptr<Book>> book = Load(config(max_entries));
    EXPECT_TRUE(book) << book.error().message();
    return book ? std::move(*book) : nullptr;
  }
  Config config(size_t max_entries = 0) {
    // The clock reads now_ through this at each call, so moving now_ also moves time for books
    // already loaded.
    return Config{.Path = path_, .MaxEntries = max_entries, .Now = [this] { return now_; }};
  }
  std::string file() { return readFile(path_).value_or("<none>"); }
  // The temporary stream closes at the end of the statement, so the text is in the file before the
  // next load.
  void write(const std::string& text) { std::ofstream(path_, std::ios::trunc) << text; }

  testing::TempDir dir_;
  // Must stay below dir_, since members are initialised in declaration order and this one calls
  // dir_.
  std::string path_ = dir_.file("addresses.json");
  TimePoint now_ = kStart;
};

TEST_F(BookTest, WritesTheSortedUpperCaseFileForTheOwnerOnly) {
  auto book = load();
  ASSERT_TRUE(book->Record("beef02", "^1Two", "::1"));
  // The second sighting is at 12:00:01.5 and must appear in the file as 12:00:01Z: the fraction is
  // cut, not rounded up.
  now_ += 1500ms;
  ASSERT_TRUE(book->Record("ABCD01", "One <&>", "1.2.3.4"));
  EXPECT_EQ(file(), R"({
  "ABCD01": {
    "address": "1.2.3.4",
    "name": "One <&>",
    "seen_at": "2024-05-01T12:00:01Z"
  },
  "BEEF02": {
    "address": "::1",
    "name": "^1Two",
    "seen_at": "2024-05-01T12:00:00Z"
  }
})");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // One directory entry means the save left no temporary file beside the target.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);

  // The next run reads what this one wrote.
  EXPECT_EQ(load()->All(), book->All());
  EXPECT_EQ(book->All().size(), 2u);
}

TEST_F(BookTest, LookupIgnoresCaseAndHidesEntriesPastKeep) {
  auto book = load();
  ASSERT_TRUE(book->Record("abcd01", "one", "1.2.3.4"));
  Entry want{"1.2.3.4", "one", Time(kStart)};
  EXPECT_EQ(book->Lookup("ABCD01"), want);
  ASSERT_TRUE(book->Record("BEEF02", "two", "5.6.7.8"));
  EXPECT_EQ(book->Lookup("beef02")->Name, "two");
  EXPECT_EQ(book->Lookup(""), std::nullopt);

  now_ = kStart + kDefaultKeep;  // exactly keep old: still recent
  EXPECT_EQ(book->Lookup("abcd01"), want);
  // Nothing is recorded after the clock moves, so the reads themselves must hide old entries
  // without waiting for a save.
  now_ += 1s;
  EXPECT_EQ(book->Lookup("abcd01"), std::nullopt);
  EXPECT_TRUE(book->Known("1.2.3.4").empty());
  EXPECT_TRUE(book->All().empty());
}

TEST_F(BookTest, NewPlayersAndAddressesAreWrittenAtOnceRefreshesHourly) {
  auto book = load();
  ASSERT_TRUE(book->Record("ABCD01", "one", "1.2.3.4"));
  std::string first = file();

  now_ += 10min;  // a refresh within the hour stays in memory
  ASSERT_TRUE(book->Record("ABCD01", "renamed", "1.2.3.4"));
  EXPECT_EQ(file(), first);
  EXPECT_EQ(book->Lookup("ABCD01")->Name, "renamed");

  ASSERT_TRUE(book->Record("ABCD01", "one", "1.2.3.5"));  // a new address: at once
  EXPECT_NE(file().find("1.2.3.5"), std::string::npos);

  // The save at 12:10, for the new address, starts the hour. The refresh at 13:09 comes 59 minutes
  // later and stays in memory. It must not restart the count, because the one at 13:10, exactly 60
  // minutes after the save, has to be written.
  now_ += 59min;
  ASSERT_TRUE(book->Record("ABCD01", "one", "1.2.3.5"));
  EXPECT_EQ(file().find("13:09:00Z"), std::string::npos);  // not yet an hour since the save
  now_ += 1min;
  ASSERT_TRUE(book->Record("ABCD01", "one", "1.2.3.5"));
  EXPECT_NE(file().find("13:10:00Z"), std::string::npos);

  ASSERT_TRUE(book->Record("BEEF02", "two", "1.2.3.5"));  // a new player: at once
  EXPECT_NE(file().find("BEEF02"), std::string::npos);
}

TEST_F(BookTest, WithoutGUIDOrAddressNothingIsRecorded) {
  auto book = load();
  ASSERT_TRUE(book->Record("", "bot", "1.2.3.4"));
  ASSERT_TRUE(book->Record("OMNIBOT01", "bot", ""));
  EXPECT_TRUE(book->All().empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(BookTest, KnownGivesEveryGUIDOfAnAddress) {
  auto book = load();
  ASSERT_TRUE(book->Record("AAAA", "a", "1.2.3.4"));
  ASSERT_TRUE(book->Record("BBBB", "b", "1.2.3.4"));
  ASSERT_TRUE(book->Record("CCCC", "c", "1.2.3.40"));
  Entries known = book->Known("1.2.3.4");
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known.at("AAAA").Name, "a");
  EXPECT_EQ(known.at("BBBB").Name, "b");
}

TEST_F(BookTest, OldEntriesLeaveTheFileAtTheNextSaveAndAtLoad) {
  auto book = load();
  ASSERT_TRUE(book->Record("OLD1", "old", "1.1.1.1"));
  // 31 days must exceed the keep time. The clock now reads 2024-06-01T12:00:00Z, the date NEW2
  // carries below, while OLD2 is as old as OLD1.
  now_ += 31 * 24h;
  ASSERT_TRUE(book->Record("NEW1", "new", "2.2.2.2"));
  EXPECT_EQ(file().find("OLD1"), std::string::npos);

  write(R"({"OLD2": {"address": "3.3.3.3", "name": "x", "seen_at": "2024-05-01T12:00:00Z"},
            "NEW2": {"address": "4.4.4.4", "name": "y", "seen_at": "2024-06-01T12:00:00Z"}})");
  Entries all = load()->All();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all.contains("NEW2"));
}

TEST_F(BookTest, LoadTakesLooseFilesAndRefusesMalformedOnes) {
  EXPECT_TRUE(load()->All().empty());  // no file yet

  // Keys differing only in case become one entry and the later seen_at wins, here 11:30:00.5 over
  // 11:00. Unknown fields are ignored, a null name reads as empty, and entries without an address
  // or a GUID are skipped, so two of the five remain.
  write(R"({
    "abcd01": {"address": "1.2.3.4", "name": "older", "seen_at": "2024-05-01T11:00:00Z"},
    "ABCD01": {"address": "1.2.3.5", "name": "newer", "seen_at": "2024-05-01T11:30:00.5Z",
               "extra": true},
    "NOADDR": {"name": "x", "seen_at": "2024-05-01T11:00:00Z"},
    "": {"address": "1.2.3.4", "seen_at": "2024-05-01T11:00:00Z"},
    "NULLS": {"address": "5.5.5.5", "name": null, "seen_at": "2024-05-01T11:00:00Z"}
  })");
  Entries loose = load()->All();
  ASSERT_EQ(loose.size(), 2u);
  EXPECT_EQ(loose.at("ABCD01").Name, "newer");
  EXPECT_EQ(loose.at("NULLS"), (Entry{"5.5.5.5", "", Time(kStart - 1h)}));

  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"null", "want a JSON object"},
      {R"(["ABCD"])", "want a JSON object"},
      {R"({"ABCD": "1.2.3.4"})", "\"ABCD\": want an object"},
      {R"({"ABCD": {"address": 1234}})", "\"ABCD\".address: want a string"},
      {R"({"ABCD": {"address": "1.2.3.4", "name": ["x"]}})", "\"ABCD\".name: want a string"},
      {R"({"ABCD": {"address": "1.2.3.4", "seen_at": 1714564800}})",
       "\"ABCD\".seen_at: jsontime: want a quoted date"},
      {R"({"ABCD": {"address": "1.2.3.4", "seen_at": "2024-05-01T12:00:00+02:00"}})",
       "\"ABCD\".seen_at: jsontime: bad date \"2024-05-01T12:00:00+02:00\""},
  };
  for (const Case& c : cases) {
    write(c.text);
    // Calls Load directly, since load() would report the expected error as a test failure.
    Result<std::unique_ptr<Book>> book = Load(config());
    ASSERT_FALSE(book) << c.text;
    EXPECT_EQ(book.error().message(), path_ + ": " + c.want) << c.text;
  }

  fs::remove(path_);
  fs::create_directory(path_);
  Result<std::unique_ptr<Book>> folder = Load(config());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read " + path_ + ": is a directory");
}

TEST_F(BookTest, AFailedSaveKeepsTheEntryForTheNextSave) {
  std::string folder = dir_.file("state");
  // Set before load(), which passes the path on. The folder does not exist yet: loading takes that
  // as an empty book, but the save fails.
  path_ = folder + "/addresses.json";
  auto book = load();
  Status s = book->Record("ABCD01", "one", "1.2.3.4");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNotExist)) << s.error().message();
  EXPECT_EQ(book->Lookup("ABCD01")->Address, "1.2.3.4");

  fs::create_directory(folder);
  // A new player triggers a save of the whole book, so ABCD01 reaches the file along with BEEF02.
  ASSERT_TRUE(book->Record("BEEF02", "two", "5.6.7.8"));
  EXPECT_EQ(load()->All().size(), 2u);
}

TEST_F(BookTest, MemoryOnlyBookWritesNothing) {
  Result<std::unique_ptr<Book>> book = Load(Config{.Now = [this] { return now_; }});
  ASSERT_TRUE(book);
  ASSERT_TRUE((*book)->Record("ABCD01", "one", "1.2.3.4"));
  EXPECT_EQ((*book)->Lookup("abcd01")->Address, "1.2.3.4");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(BookTest, AFullBookDropsTheEntriesSeenLongestAgo) {
  auto book = load(3);
  for (const char* guid : {"A", "B", "C"}) {
    ASSERT_TRUE(book->Record(guid, guid, "1.2.3.4"));
    // Steps of a second give each sighting its own time: A at 0, B at 1, C at 2, A again at 3, D
    // at 4. When D makes four, B is the oldest and goes.
    now_ += 1s;
  }
  ASSERT_TRUE(book->Record("A", "a again", "1.2.3.4"));  // a refresh makes A the newest
  now_ += 1s;
  ASSERT_TRUE(book->Record("D", "D", "1.2.3.4"));
  Entries all = book->All();
  EXPECT_EQ(all.size(), 3u);
  EXPECT_FALSE(all.contains("B"));
  // A's refresh alone would wait in memory; the save for D carries it to the file, so both books
  // agree.
  EXPECT_EQ(load(3)->All(), all);

  // A file holding more than the book may: the most recent ones stay.
  Entries two = load(2)->All();
  EXPECT_EQ(two.size(), 2u);
  EXPECT_TRUE(two.contains("A") && two.contains("D"));
}

}  // namespace
}  // namespace zarvo::addrbook
