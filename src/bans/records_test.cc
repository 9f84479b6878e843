/*
 * Tests the ban records through their public calls and, separately, through the file they leave on
 * disk. The fixture gives a test its own temporary folder and path; load() builds a Records from
 * that path, and onDisk() decodes the file without going through Records. Comparing the two shows
 * whether a change reached memory, the file or both. Calling load() again stands for a restart of
 * the program, and strays() reveals temporary files left in the folder.
 */
#include "bans/records.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "bans/records_file.h"
#include "base/atomic_file.h"
#include "base/testing/addresses.h"
#include "base/testing/temp_dir.h"

namespace zarvo::bans {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zarvo::testing::ip;

Time at(int64_t unix_seconds) {
  return Time(Time::Clock::time_point(std::chrono::seconds(unix_seconds)));
}

class RecordsTest : public ::testing::Test {
 protected:
  // A failed load is reported here and gives a null pointer, which the tests do not check before
  // using it.
  std::unique_ptr<Records> load() {
    Result<std::unique_ptr<Records>> r = LoadRecords(path_);
    EXPECT_TRUE(r) << r.error().message();
    return r ? std::move(*r) : nullptr;
  }
  // The tables the file holds now.
  Tables onDisk() {
    // A missing or unreadable file already fails the test here; the "{}" only lets decoding go on
    // with empty tables. Tests that expect no file therefore ask fs::exists instead.
    Result<std::string> text = readFile(path_);
    EXPECT_TRUE(text) << text.error().message();
    Result<Tables> tables = decodeTables(text.value_or("{}"));
    EXPECT_TRUE(tables) << tables.error().message();
    return tables.value_or(Tables{});
  }
  // Every file of the folder but the records file.
  std::vector<std::string> strays() {
    // Gives bare names without the folder, in the unspecified order of the directory listing.
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      if (e.path() != path_) out.push_back(e.path().filename());
    }
    return out;
  }

  // Must stay declared before path_, whose initializer calls it; members are initialized in order
  // of declaration.
  zarvo::testing::TempDir dir_;
  std::string path_ = dir_.file("bans.json");
};

TEST_F(RecordsTest, MissingFileIsEmptyAndTheFirstPutCreatesItForTheOwnerOnly) {
  auto records = load();
  EXPECT_TRUE(records->All().empty());
  EXPECT_FALSE(fs::exists(path_));

  Record r{.IP = ip("1.2.3.4"), .Reason = "aim", .At = at(1714564803), .Mods = {"nq"}};
  ASSERT_TRUE(records->Put(r));
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask keeps the set-id and sticky bits as well as the permissions, so none of them may be
  // set either.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(onDisk().records, (std::map<IP, Record>{{r.IP, r}}));
  EXPECT_TRUE(strays().empty());
  EXPECT_EQ(records->Get(r.IP), r);
  EXPECT_EQ(records->Get(ip("::1")), std::nullopt);

  // What one run wrote, the next one reads, expired records included.
  Record later{.IP = ip("::1"), .At = at(1), .Until = at(2), .InGame = true};
  ASSERT_TRUE(records->Put(later));
  EXPECT_EQ(load()->All(), (std::vector<Record>{r, later}));
}

TEST_F(RecordsTest, LoadFailuresMakeNoRecordsAndNameTheFile) {
  // The stream is a temporary, destroyed at the end of the statement, so the text is flushed and
  // the file closed before the load.
  std::ofstream(path_) << R"({"bans": [{"ip": "1.2.3.4", "at": "now"}]})";
  Result<std::unique_ptr<Records>> bad = LoadRecords(path_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), path_ + ": bans[0].at: bad time \"now\"");

  // An empty file is not treated like a missing one: its text is no JSON, so loading fails rather
  // than starting with no bans.
  std::ofstream(path_, std::ios::trunc) << "";
  ASSERT_FALSE(LoadRecords(path_));

  // On Linux a folder can be opened for reading and it is the read that fails, hence "read" in the
  // message and not "open".
  fs::remove(path_);
  fs::create_directory(path_);
  Result<std::unique_ptr<Records>> folder = LoadRecords(path_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "read " + path_ + ": is a directory");
}

TEST_F(RecordsTest, MemoryOnlyRecordsWriteNothing) {
  // An empty path means no file. Changes still report success, and lifting still fills the lifted
  // table in memory.
  Result<std::unique_ptr<Records>> records = LoadRecords("");
  ASSERT_TRUE(records);
  ASSERT_TRUE((*records)->Put(Record{.IP = ip("1.2.3.4"), .Mods = {"nq"}}));
  EXPECT_TRUE((*records)->Lift(ip("1.2.3.4"), "").saved);
  EXPECT_EQ((*records)->LiftedIn("nq"), std::vector<IP>{ip("1.2.3.4")});
  EXPECT_TRUE(strays().empty());
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RecordsTest, PutRefusesARecordWithoutAnAddress) {
  auto records = load();
  // The refusal comes before any change, so neither memory nor the disk shows a trace of the
  // record.
  Status s = records->Put(Record{.Reason = "no address"});
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNoAddress));
  EXPECT_TRUE(records->All().empty());
  EXPECT_FALSE(fs::exists(path_));
}

// The mod passed to Lift has already dropped the ban from its game list; the record's other mods
// still have to, and are remembered in the lifted table. An empty mod means none has. Entries
// merge without duplicates, earlier mods first: {"etpub", "nq"} joined by {"jaymod", "nq"} gives
// {"etpub", "nq", "jaymod"}.
TEST_F(RecordsTest, LiftMovesTheOtherModsToTheLiftedTable) {
  struct Case {
    const char* name;
    std::vector<std::string> mods;         // of the record
    std::vector<std::string> earlier;      // lifted entry already there
    std::string mod;                       // whose game list dropped the ban
    std::vector<std::string> want_lifted;  // empty: no entry
  } cases[] = {
      {"other mod stays", {"nq", "etpub"}, {}, "nq", {"etpub"}},
      {"no mod cleaned", {"nq", "etpub"}, {}, "", {"nq", "etpub"}},
      {"no mods", {}, {}, "nq", {}},
      {"only the cleaned mod", {"nq"}, {}, "nq", {}},
      {"joins an earlier entry", {"jaymod", "nq"}, {"etpub", "nq"}, "", {"etpub", "nq", "jaymod"}},
      {"earlier entry kept", {"nq"}, {"etpub"}, "nq", {"etpub"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one path, so without this a lifted entry of one case would be loaded into
    // the next.
    fs::remove(path_);
    auto records = load();
    IP addr = ip("1.2.3.4");
    // The earlier entry is made by an actual ban and lift. The Put that follows bans the address
    // anew and must leave that entry in place.
    if (!c.earlier.empty()) {
      ASSERT_TRUE(records->Put(Record{.IP = addr, .Mods = c.earlier}));
      ASSERT_TRUE(records->Lift(addr, "").saved);
    }
    ASSERT_TRUE(records->Put(Record{.IP = addr, .Mods = c.mods}));

    LiftResult lifted = records->Lift(addr, c.mod);
    EXPECT_TRUE(lifted.existed);
    EXPECT_TRUE(lifted.saved);
    EXPECT_EQ(records->Get(addr), std::nullopt);
    Tables disk = onDisk();
    EXPECT_TRUE(disk.records.empty());
    if (c.want_lifted.empty()) {
      EXPECT_TRUE(disk.lifted.empty());
    } else {
      EXPECT_EQ(disk.lifted, (std::map<IP, Lifted>{{addr, {addr, c.want_lifted}}}));
    }
    // Asks memory the same question as the file above: a mod is owed the address exactly when the
    // expected entry names it.
    for (const char* mod : {"nq", "etpub", "jaymod"}) {
      bool named =
          std::find(c.want_lifted.begin(), c.want_lifted.end(), mod) != c.want_lifted.end();
      EXPECT_EQ(records->LiftedIn(mod).size(), named ? 1u : 0u) << mod;
    }
  }
}

TEST_F(RecordsTest, LiftOfAnUnknownAddressChangesAndWritesNothing) {
  auto records = load();
  // With nothing to save, "saved" is still true: it turns false for a failed write, not for an
  // unknown address.
  LiftResult lifted = records->Lift(ip("1.2.3.4"), "nq");
  EXPECT_FALSE(lifted.existed);
  EXPECT_TRUE(lifted.saved);
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RecordsTest, CleanedShortensAndFinallyDropsTheLiftedEntry) {
  auto records = load();
  // Added out of order, so that the sorted answer below cannot come from the order of insertion.
  for (const char* a : {"::2", "10.0.0.1", "9.0.0.1", "5.5.5.5"}) {
    ASSERT_TRUE(records->Put(Record{.IP = ip(a), .Mods = {"nq", "etpub"}}));
    ASSERT_TRUE(records->Lift(ip(a), "").saved);
  }
  EXPECT_EQ(records->LiftedIn("etpub"),
            (std::vector<IP>{ip("5.5.5.5"), ip("9.0.0.1"), ip("10.0.0.1"), ip("::2")}));
  // A mod must match as a whole; "et" is merely the start of "etpub".
  EXPECT_TRUE(records->LiftedIn("et").empty());

  // The first call shortens {"nq", "etpub"} to {"etpub"}; the second empties the list, and the
  // entry goes with it.
  ASSERT_TRUE(records->Cleaned(ip("9.0.0.1"), "nq"));
  EXPECT_EQ(onDisk().lifted.at(ip("9.0.0.1")).Mods, std::vector<std::string>{"etpub"});
  ASSERT_TRUE(records->Cleaned(ip("9.0.0.1"), "etpub"));
  EXPECT_FALSE(onDisk().lifted.contains(ip("9.0.0.1")));
  EXPECT_EQ(records->LiftedIn("nq"), (std::vector<IP>{ip("5.5.5.5"), ip("10.0.0.1"), ip("::2")}));

  // No entry: no save, so a file removed behind our back stays removed.
  fs::remove(path_);
  ASSERT_TRUE(records->Cleaned(ip("9.0.0.1"), "nq"));
  EXPECT_FALSE(fs::exists(path_));
}

TEST_F(RecordsTest, UpdateChangesEveryRecordAndKeepsItsAddress) {
  auto records = load();
  for (const char* a : {"1.1.1.1", "2.2.2.2"}) {
    ASSERT_TRUE(records->Put(Record{.IP = ip(a), .InGame = true}));
  }
  ASSERT_TRUE(records->Update([](Record& r) {
    r.InGame = false;
    // The callback may write to the whole record, but the address is also the table's key, so
    // Update has to put it back to keep the two equal.
    r.IP = IP();
  }));
  std::map<IP, Record> want{{ip("1.1.1.1"), {.IP = ip("1.1.1.1")}},
                            {ip("2.2.2.2"), {.IP = ip("2.2.2.2")}}};
  EXPECT_EQ(onDisk().records, want);
  EXPECT_EQ(records->All(), (std::vector<Record>{want.begin()->second, want.rbegin()->second}));
}

// The end itself counts as expired: with Until at 1000, one nanosecond earlier the ban still holds
// and at 1000 it does not. Without Until it never expires.
TEST(RecordTest, ExpiresAtItsEnd) {
  Record permanent{.IP = IP::v4(1, 2, 3, 4)};
  EXPECT_FALSE(permanent.Expired(at(4'000'000'000)));
  Record temporary{.IP = IP::v4(1, 2, 3, 4), .Until = at(1000)};
  EXPECT_FALSE(temporary.Expired(Time(at(1000).timePoint() - 1ns)));
  EXPECT_TRUE(temporary.Expired(at(1000)));
  EXPECT_TRUE(temporary.Expired(at(1001)));
}

TEST_F(RecordsTest, AFailedSaveKeepsTheChangeForTheNextSave) {
  std::string folder = dir_.file("home");
  path_ = folder + "/bans.json";
  auto records = load();  // the folder is missing: no file, empty tables

  Record first{.IP = ip("1.2.3.4"), .Mods = {"nq"}};
  // The save fails because the folder for its file does not exist, yet the record stays in memory:
  // a failed Put is not undone.
  Status s = records->Put(first);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNotExist)) << s.error().message();
  EXPECT_EQ(records->Get(first.IP), first);

  fs::create_directory(folder);
  Record second{.IP = ip("5.6.7.8")};
  // A save writes the whole tables, so this one also brings the first record to disk without a
  // retry by the caller.
  ASSERT_TRUE(records->Put(second));
  EXPECT_EQ(onDisk().records, (std::map<IP, Record>{{first.IP, first}, {second.IP, second}}));
  for (const auto& e : fs::directory_iterator(folder)) {
    EXPECT_EQ(e.path().filename(), "bans.json");
  }
}

// A round of changes held by one thread reaches the file once, at the
// release; a change of another thread meanwhile saves everything at once.
TEST_F(RecordsTest, HeldChangesAreSavedOnceAtTheRelease) {
  auto records = load();
  ASSERT_TRUE(records->Put(Record{.IP = ip("1.1.1.1")}));
  records->Hold();
  // Success here means only that the change is in memory; the file still holds the one record from
  // before Hold().
  ASSERT_TRUE(records->Put(Record{.IP = ip("2.2.2.2")}));
  ASSERT_TRUE(records->SetRelayUnban(ip("3.3.3.3"), true));
  EXPECT_EQ(onDisk().records.size(), 1u) << "saved before the release";
  ASSERT_TRUE(records->Release());
  Tables saved = onDisk();
  EXPECT_EQ(saved.records.size(), 2u);
  EXPECT_EQ(saved.relay_unbans, std::set<IP>{ip("3.3.3.3")});

  records->Hold();
  ASSERT_TRUE(records->Put(Record{.IP = ip("4.4.4.4")}));
  std::thread([&] { ASSERT_TRUE(records->Put(Record{.IP = ip("5.5.5.5")})); }).join();
  EXPECT_EQ(onDisk().records.size(), 4u);
  ASSERT_TRUE(records->Release());
}

// What the manager keeps besides the records survives a restart, and a
// save cut short by a crash leaves nothing behind at the next start.
TEST_F(RecordsTest, LoadKeepsPendingRelayUnbansAndRemovesLeftoverTemporaryFiles) {
  {
    auto records = load();
    ASSERT_TRUE(records->SetRelayUnban(ip("9.9.9.9"), true));
    ASSERT_TRUE(records->Put(Record{.IP = ip("1.1.1.1"), .GameRefused = "no room"}));
  }
  // A name as an interrupted save leaves it: a dot, the prefix and six random characters, with
  // text cut off in the middle. Loading removes it, while "other" shows that unrelated files stay.
  std::ofstream(dir_.file(".bans-AbC123")) << "{\"bans\": [";
  std::ofstream(dir_.file("other")) << "kept";
  auto records = load();
  EXPECT_EQ(records->RelayUnbans(), std::vector<IP>{ip("9.9.9.9")});
  EXPECT_EQ(records->Get(ip("1.1.1.1"))->GameRefused, "no room");
  EXPECT_EQ(strays(), std::vector<std::string>{"other"});
  // Passing false withdraws the pending address, and that change must reach the file too.
  ASSERT_TRUE(records->SetRelayUnban(ip("9.9.9.9"), false));
  EXPECT_TRUE(onDisk().relay_unbans.empty());
}

}  // namespace
}  // namespace zarvo::bans
