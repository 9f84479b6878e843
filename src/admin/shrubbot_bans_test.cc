/*
 * Tests the ban operations of Shrubbot against a real file in a temporary folder and a fake
 * console that records the commands sent. A test writes the file, calls the object, then compares
 * the bytes left on disk, the bans read back and the list of commands. The fixture sets the time
 * zone to UTC, because the "made" times are converted through the process's local zone.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>

#include "admin/shrubbot.h"
#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/testing/addresses.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

using Commands = std::vector<std::string>;
using namespace std::chrono;

using zarvo::testing::ip;

// A ban of the address with the reason and nothing else.
Ban plainBan(std::string_view address, std::string reason) {
  Ban ban;
  ban.IP = ip(address);
  ban.Reason = std::move(reason);
  return ban;
}

// 2025-03-14 09:05:00 UTC.
const Time kMade = Time(sys_days(year(2025) / 3 / 14) + hours(9) + minutes(5));

// Each block covers one reading rule: a full ban with a non-zero expires, a header and key in
// other case with an IPv4-mapped address and an unreadable date, an ip with wildcards that is no
// address, and a second block for 1.2.3.4. The comment and the [level] block must survive the
// edits unchanged.
constexpr std::string_view kBansFile =
    "# bans kept by hand\n"
    "[level]\n"
    "level = 0\n"
    "\n"
    "[ban]\n"
    "name     = ^1Cheater\n"
    "guid     = 0123456789ABCDEF0123456789ABCDEF\n"
    "ip       = 1.2.3.4\n"
    "reason   = aimbot\n"
    "made     = 03/14/25 09:05:00\n"
    "expires  = 1741950000\n"
    "banner   = ^2Admin\n"
    "\n"
    "[BAN]\n"
    "IP = ::ffff:5.6.7.8\n"
    "expires = 0\n"
    "made = yesterday\n"
    "\n"
    "[ban]\n"
    "ip = 10.0.*.*\n"
    "\n"
    "[ban]\n"
    "ip = 1.2.3.4\n"
    "reason = again\n";

// The block the program writes for a ban of 9.9.9.9 made at kMade.
constexpr std::string_view kNewBlock =
    "[ban]\n"
    "name    = Bob the 'builder'\n"
    "guid    = 0123456789ABCDEF0123456789ABCDEF\n"
    "ip      = 9.9.9.9\n"
    "reason  = wall hack [admin] / * x\n"
    "made    = 03/14/25 09:05:00\n"
    "expires = 0\n"
    "banner  = zarvo\n"
    "\n";

// Times in the file are local; the tests read and write them in UTC.
class ShrubbotBansTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied before setenv, which may invalidate the pointer getenv returned. had_tz_
    // keeps an unset TZ apart from an empty one, so TearDown can restore either.
    const char* tz = getenv("TZ");
    if (tz != nullptr) saved_tz_ = tz;
    had_tz_ = tz != nullptr;
    setenv("TZ", "UTC", 1);
    // The C library's zone data follows a changed TZ for certain only after tzset; localtime_r
    // need not look at the variable itself.
    tzset();
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // A failed ASSERT in a helper returns from the helper only, so the test goes on with the failure
  // recorded.
  void write(std::string_view text) { ASSERT_TRUE(writeFileAtomic(path_, text, 0640, ".t-")); }
  std::string contents() { return readFile(path_).value_or("<missing>"); }
  Context ctx() { return Context::background(); }
  // Whose name and reason hold line breaks, quotes, a header and the start
  // of a comment.
  Ban newBan() {
    // Banner and Temporary hold values that must not reach the file: the block is written with
    // banner zarvo and expires 0. The GUID mixes cases to show that it is stored in upper case.
    return Ban{.IP = ip("9.9.9.9"),
               .GUID = "0123456789abcdef0123456789ABCDEF",
               .Name = "Bob\nthe \"builder\"\r\n",
               .Reason = " wall hack\n[admin] /* x",
               .At = kMade,
               .Banner = "someone",
               .Temporary = true};
  }

  // The order of these members matters: path_ is built from dir_, and shrubbot_ takes path_ and
  // keeps a reference to console_, which must therefore be destroyed after it.
  zarvo::testing::TempDir dir_;
  std::string path_ = dir_.file("shrubbot.cfg");
  testing::FakeConsole console_;
  Shrubbot shrubbot_{path_, console_, Logger::discard()};
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ShrubbotBansTest, ListsBanBlocksWithAnAddress) {
  write(kBansFile);
  Result<std::vector<Ban>> bans = shrubbot_.Bans(ctx());
  ASSERT_TRUE(bans) << bans.error().message();
  EXPECT_EQ(*bans, (std::vector<Ban>{{.IP = ip("1.2.3.4"),
                                      .GUID = "0123456789ABCDEF0123456789ABCDEF",
                                      .Name = "^1Cheater",
                                      .Reason = "aimbot",
                                      .At = kMade,
                                      .Banner = "^2Admin",
                                      .Temporary = true},
                                     plainBan("5.6.7.8", ""),
                                     plainBan("1.2.3.4", "again")}));
  EXPECT_TRUE(console_.commands().empty());

  std::filesystem::remove(path_);
  EXPECT_TRUE(shrubbot_.Bans(ctx()).value().empty());
}

TEST_F(ShrubbotBansTest, AddBanReplacesTheAddressesBlocksWithOneAtTheEnd) {
  struct Case {
    std::string_view name;
    std::string_view text;
    std::string want;
  };
  const Case cases[] = {
      {"after a last line without line feed", "[level]\nlevel = 0",
       "[level]\nlevel = 0\n\n" + std::string(kNewBlock)},
      {"old blocks of the address go, mapped form included",
       "[ban]\nip = 9.9.9.9\n\n[level]\nlevel = 0\n\n[ban]\nip = ::ffff:9.9.9.9\n",
       "[level]\nlevel = 0\n\n" + std::string(kNewBlock)},
      {"an empty file", "", std::string(kNewBlock)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    Status s = shrubbot_.AddBan(ctx(), newBan());
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(contents(), c.want);
  }
  EXPECT_EQ(console_.commands(), Commands(3, "!readconfig"));

  write(kBansFile);
  // The second call removes the block the first one wrote and appends an equal one, so repeating a
  // ban does not make the file grow, not even by an empty line.
  ASSERT_TRUE(shrubbot_.AddBan(ctx(), newBan()));
  ASSERT_TRUE(shrubbot_.AddBan(ctx(), newBan()));
  EXPECT_EQ(contents(), std::string(kBansFile) + "\n" + std::string(kNewBlock));
  Result<std::vector<Ban>> bans = shrubbot_.Bans(ctx());
  ASSERT_TRUE(bans);
  EXPECT_EQ(bans->back(), (Ban{.IP = ip("9.9.9.9"),
                               .GUID = "0123456789ABCDEF0123456789ABCDEF",
                               .Name = "Bob the 'builder'",
                               .Reason = "wall hack [admin] / * x",
                               .At = kMade,
                               .Banner = "zarvo",
                               .Temporary = false}));
}

// A tick applying many bans rewrites the file and reloads it once, not
// once a ban; a ban refused before the edit is left out of it.
TEST_F(ShrubbotBansTest, AddBansEditsTheFileOnceForAll) {
  write("[level]\nlevel = 0\n\n[ban]\nip = 5.5.5.5\n");
  Ban bad = plainBan("6.6.6.6", "x");
  // This GUID fails checkBan, so the ban never reaches editBans and its neighbours are still
  // applied.
  bad.GUID = "short";
  std::vector<Status> added =
      shrubbot_.AddBans(ctx(), {plainBan("5.5.5.5", "again"), bad, plainBan("7.7.7.7", "y")});
  ASSERT_EQ(added.size(), 3u);
  EXPECT_TRUE(added[0]);
  EXPECT_FALSE(added[1]);
  EXPECT_TRUE(added[2]);
  EXPECT_EQ(console_.commands(), Commands{"!readconfig"});
  Result<std::vector<Ban>> bans = shrubbot_.Bans(ctx());
  ASSERT_TRUE(bans);
  ASSERT_EQ(bans->size(), 2u);
  EXPECT_EQ((*bans)[0].Reason, "again");
  EXPECT_EQ((*bans)[1].IP, ip("7.7.7.7"));
}

TEST_F(ShrubbotBansTest, RemoveBanRemovesEveryBlockOfTheAddress) {
  write(kBansFile);
  ASSERT_TRUE(shrubbot_.RemoveBan(ctx(), ip("1.2.3.4")));
  std::string want(kBansFile);
  want.erase(want.find("[ban]\nname"), want.find("[BAN]") - want.find("[ban]\nname"));
  want.erase(want.rfind("[ban]\nip = 1.2.3.4"));
  EXPECT_EQ(contents(), want);
  // An address without a block leaves the bytes as they are, yet the file is still written and
  // reloaded, hence two commands below.
  ASSERT_TRUE(shrubbot_.RemoveBan(ctx(), ip("4.4.4.4")));
  EXPECT_EQ(contents(), want);
  EXPECT_EQ(console_.commands(), Commands(2, "!readconfig"));
}

TEST_F(ShrubbotBansTest, RemoveBansEditsTheFileOnceForAll) {
  write("[ban]\nip = 1.1.1.1\n\n[ban]\nip = 2.2.2.2\n\n[ban]\nip = 3.3.3.3\n");
  // The empty IP is not valid and gets its own error at index 1; results keep the positions of the
  // input.
  std::vector<Status> removed = shrubbot_.RemoveBans(ctx(), {ip("1.1.1.1"), IP{}, ip("3.3.3.3")});
  ASSERT_EQ(removed.size(), 3u);
  EXPECT_TRUE(removed[0]);
  EXPECT_FALSE(removed[1]);
  EXPECT_TRUE(removed[2]);
  EXPECT_EQ(console_.commands(), Commands{"!readconfig"});
  Result<std::vector<Ban>> bans = shrubbot_.Bans(ctx());
  ASSERT_TRUE(bans);
  ASSERT_EQ(bans->size(), 1u);
  EXPECT_EQ((*bans)[0].IP, ip("2.2.2.2"));
}

TEST_F(ShrubbotBansTest, Failures) {
  // Refused before anything is read or sent.
  write(kBansFile);
  Ban bad_guid = newBan();
  // 31 characters and a line feed make 32, so a check of the length alone would accept it, and the
  // line feed would end the guid line early.
  bad_guid.GUID = "0123456789ABCDEF0123456789ABCDE\n";
  Status s = shrubbot_.AddBan(ctx(), bad_guid);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrBadGUID));
  // An empty GUID is allowed, so this ban is refused for its lack of an address.
  EXPECT_FALSE(shrubbot_.AddBan(ctx(), Ban{}));
  EXPECT_FALSE(shrubbot_.RemoveBan(ctx(), IP()));
  EXPECT_EQ(contents(), kBansFile);
  EXPECT_TRUE(console_.commands().empty());

  // A reload that fails is an error, and the file keeps the edit; with the
  // game down the mod reads the file when it starts.
  console_.answer("!readconfig", fail(Error("rcon 127.0.0.1:27960: no answer")));
  s = shrubbot_.AddBan(ctx(), newBan());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "shrubbot edited, reload failed: rcon 127.0.0.1:27960: no answer");
  EXPECT_NE(contents().find(kNewBlock), std::string::npos);
  console_.answer("!readconfig", fail(ErrNotRunning));
  EXPECT_TRUE(shrubbot_.RemoveBan(ctx(), ip("9.9.9.9")));

  // A missing file is created as the mod creates it on its first ban; a
  // missing folder is an error, and nothing is sent.
  std::filesystem::remove(path_);
  ASSERT_TRUE(shrubbot_.AddBan(ctx(), newBan()));
  EXPECT_TRUE(contents().starts_with("[ban]\n")) << contents();
  EXPECT_EQ(std::filesystem::status(path_).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  Shrubbot elsewhere(path_ + ".d/shrubbot.cfg", console_, Logger::discard());
  // The console is shared with the earlier steps, so the count is taken here to show that the
  // failed call adds no command.
  size_t sent = console_.commands().size();
  s = elsewhere.AddBan(ctx(), newBan());
  ASSERT_FALSE(s);
  // readShrubbot turns ErrNotExist into an empty result, so the error seen here comes from the
  // write.
  EXPECT_TRUE(is(s.error(), ErrNotExist)) << s.error().message();
  EXPECT_EQ(console_.commands().size(), sent);
}

}  // namespace
}  // namespace zarvo::admin
