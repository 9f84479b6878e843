/*
 * Tests the helpers shared by the admin systems: the refusal scan, the cleaning of text, the
 * checks, number parsing, the kick, the slot levels and the file replacement. The pure functions
 * run over tables of inputs placed at the edges of their rules. Those that talk to the game use a
 * fake console, whose recorded commands show what was sent and, after a failed check, that nothing
 * was. The file tests work in temporary folders.
 */
#include "admin/shared.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <filesystem>

#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

using testing::FakeConsole;
using zarvo::testing::TempDir;

struct RefusalCase {
  std::string_view name;
  std::string_view answer;
  bool refused;
  std::string_view message;  // of the CommandError
};

TEST(CommandError, FindsTheRefusalLineOfTheCommand) {
  // The table covers colour codes inside the name, blanks and "\r" around the line, and two
  // refusals of which the first wins. "setlevel:" with nothing after it is still a refusal, with
  // an empty message, while the name further along a line or as part of a longer word is none.
  const RefusalCase cases[] = {
      {"setlevel", "^/setlevel: ^7sorry, but your intended victim has a higher admin level\n", true,
       "sorry, but your intended victim has a higher admin level"},
      {"kick", "  ^3kick usage: ^7!kick [name|slot#] [reason]  \r\n", true,
       "!kick [name|slot#] [reason]"},
      {"setlevel", "working...\nsetlevel: first\nsetlevel: second\n", true, "first"},
      {"setlevel", "^1set^2level:   spaced out", true, "spaced out"},
      {"setlevel", "setlevel:", true, ""},
      {"setlevel", "setlevel ^7Bob is now a level 5 user\n", false, ""},
      {"setlevel", "Bob: setlevel: not at the start", false, ""},
      {"setlevel", "setlevels: another command", false, ""},
      {"kick", "", false, ""},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.answer);
    Status s = commandError(c.name, c.answer, kShrubbotMarkers);
    // A Status is false on failure, so !s means refused. The assertion ends the test on a
    // mismatch, before error() could be asked of a success.
    ASSERT_EQ(!s, c.refused);
    if (!c.refused) continue;
    const CommandError* e = as<CommandError>(s.error());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Command, c.name);
    EXPECT_EQ(e->Message, c.message);
  }
}

TEST(CommandError, UsesTheMarkersGivenAndReadsAsCommandAndMessage) {
  std::string_view answer = "^/dbsave error: ^7could not write user.db\n";
  // The same answer is a success under the shrubbot markers, as " error:" is not among them; the
  // last check shows the reverse, a plain ":" under Jaymod's.
  EXPECT_TRUE(commandError("dbsave", answer, kShrubbotMarkers));
  Status s = commandError("dbsave", answer, kJaymodMarkers);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "dbsave: could not write user.db");
  EXPECT_TRUE(commandError("dbsave", "dbsave: done", kJaymodMarkers));
}

TEST(KickMessage, CleansJoinsAndCuts) {
  struct Case {
    std::string reason;
    std::string want;
  };
  // The literal with \x1f is split before "b" because a hex escape takes in every hex digit that
  // follows, and "b" is one.
  const Case cases[] = {
      {"", ""},
      {"  \t ", ""},
      {"team killing; quit", "team killing quit"},
      {"say \"hi\"\\n\nnext", "say hi n next"},
      {"a\x7f\x01\x1f"
       "b",
       "a b"},
      {"  spaced   out\r\n", "spaced out"},
      {std::string(150, 'x'), std::string(100, 'x')},
      // Code points, not bytes: 101 two-byte characters keep 100 of them.
      {[] {
         std::string s;
         // Two bytes make one character here, so 101 rounds give 202 bytes, and the expected text
         // keeps 200 of them. A cut at 100 bytes would leave only 50 characters.
         for (int i = 0; i < 101; ++i) s += "\xc3\xa9";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "\xc3\xa9";
         return s;
       }()},
  };
  for (const Case& c : cases) EXPECT_EQ(kickMessage(c.reason), c.want) << c.reason;
}

TEST(OneLine, KeepsTheTextOnOneLine) {
  // Quotes, ";" and "\" stay, unlike in kickMessage; the byte 0x7f turns into a blank and vanishes
  // with the others at the end.
  EXPECT_EQ(oneLine("  Big\n\tBad;\"Wolf\"\\ \x7f "), "Big Bad;\"Wolf\"\\");
  EXPECT_EQ(oneLine("\r\n"), "");
}

TEST(Checks, SlotGUIDAndLevel) {
  for (int slot : {0, 63}) EXPECT_TRUE(checkSlot(slot)) << slot;
  for (int slot : {-1, 64}) {
    Status s = checkSlot(slot);
    ASSERT_FALSE(s) << slot;
    EXPECT_TRUE(is(s.error(), ErrBadSlot));
  }
  EXPECT_TRUE(checkGUID("0123456789abcdefABCDEF0123456789"));
  // Lengths of 0, 31 and 33 fail by size. The others are 32 bytes long and fail by content: the
  // last has 30 letters and digits plus one character of two bytes.
  for (std::string_view guid :
       {"", "0123456789abcdefABCDEF012345678", "0123456789abcdefABCDEF01234567890",
        "0123456789abcdefABCDEF012345678-", "0123456789abcdefABCDEF012345678\n",
        "0123456789abcdefABCDEF01234567\xc3\xa9"}) {
    Status s = checkGUID(guid);
    ASSERT_FALSE(s) << guid;
    EXPECT_TRUE(is(s.error(), ErrBadGUID));
  }
  std::vector<Level> levels = {{.Level = 0, .Name = "", .Flags = ""},
                               {.Level = 5, .Name = "", .Flags = ""}};
  EXPECT_TRUE(checkLevel(levels, 5));
  Status s = checkLevel(levels, -5);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrUnknownLevel));
  EXPECT_EQ(s.error().message(), "unknown admin level: -5");
  // Level 0 has no special standing: with no levels given it is unknown too.
  EXPECT_FALSE(checkLevel({}, 0));
}

TEST(ParseDecimal, TakesASignAndDigitsOnly) {
  EXPECT_EQ(parseDecimal("5"), 5);
  EXPECT_EQ(parseDecimal("-12"), -12);
  EXPECT_EQ(parseDecimal("+7"), 7);
  // One sign at most, no blanks and no hex form; a number too large for int gives no value instead
  // of a wrapped one.
  for (std::string_view bad :
       {"", "+", "-", "+-1", "++1", " 5", "5 ", "5a", "0x10", "99999999999"}) {
    EXPECT_EQ(parseDecimal(bad), std::nullopt) << bad;
  }
}

TEST(Kick, SendsTheCleanedReasonAndChecksTheAnswer) {
  FakeConsole console;
  Context ctx = Context::background();
  EXPECT_TRUE(kick(ctx, console, 7, "", kShrubbotMarkers));
  EXPECT_TRUE(kick(ctx, console, 63, "bye;quit", kShrubbotMarkers));
  // An empty reason leaves the blank after the slot in place, and the ";" in the second one
  // becomes a blank before the command is sent.
  EXPECT_EQ(console.commands(), (std::vector<std::string>{"!kick 7 ", "!kick 63 bye quit"}));

  Status bad = kick(ctx, console, 64, "x", kShrubbotMarkers);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(is(bad.error(), ErrBadSlot));
  // Still the two commands from before: slot 64 was turned down without a send.
  EXPECT_EQ(console.commands().size(), 2u);

  console.answer("!kick", "^/kick: ^7sorry, but your intended victim has a higher admin level\n");
  Status refused = kick(ctx, console, 3, "x", kShrubbotMarkers);
  ASSERT_FALSE(refused);
  ASSERT_NE(as<CommandError>(refused.error()), nullptr);
  EXPECT_EQ(refused.error().message(),
            "kick: sorry, but your intended victim has a higher admin level");

  console.answer("!kick", fail(ErrNotRunning));
  Status down = kick(ctx, console, 3, "x", kShrubbotMarkers);
  ASSERT_FALSE(down);
  // The console's failure keeps its kind, so a caller can tell a stopped game from a refusal.
  EXPECT_TRUE(is(down.error(), ErrNotRunning));
}

TEST(SlotLevels, ReadsMatchesOfThePattern) {
  FakeConsole console;
  // Without colour codes the first row reads "| 2| 5|" and sets slot 2 to 5, until the later "| 2
  // | 7 |" replaces it with 7. "| 9 |x|" does not match, and 99999999999 matches but does not fit
  // an int.
  console.answer("!listplayers",
                 "^7|^3 2^7|^1 5^7|\n| 4 | -1 |\n| 9 |x|\n| 2 | 7 |\n|99999999999| 1 |\n");
  RE2 pattern(R"re(\|\s*(\d+)\s*\|\s*(-?\d+)\s*\|)re");
  Result<std::map<int, int>> levels = slotLevels(Context::background(), console, pattern);
  ASSERT_TRUE(levels) << levels.error().message();
  EXPECT_EQ(*levels, (std::map<int, int>{{2, 7}, {4, -1}}));
  EXPECT_EQ(console.commands(), std::vector<std::string>{"!listplayers"});

  console.answer("!listplayers", fail(ErrNotRunning));
  Result<std::map<int, int>> down = slotLevels(Context::background(), console, pattern);
  ASSERT_FALSE(down);
  EXPECT_TRUE(is(down.error(), ErrNotRunning));
}

TEST(WriteFile, ReplacesTheFileKeepingItsMode) {
  TempDir dir;
  std::string path = dir.file("shrubbot.cfg");
  // Mode 0640 differs from the usual 0644, so a replacement that lost the old bits would be
  // noticed.
  ASSERT_TRUE(writeFileAtomic(path, "old\n", 0640, ".t-"));
  ASSERT_TRUE(writeFile(path, "new\n"));
  EXPECT_EQ(readFile(path).value_or(""), "new\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // A single entry means that the temporary file was renamed over the old one and not left beside
  // it.
  EXPECT_EQ(entries, 1u);
}

TEST(WriteFile, NeverCreatesTheFile) {
  TempDir dir;
  std::string path = dir.file("shrubbot.cfg");
  Status s = writeFile(path, "new\n");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNotExist));
  EXPECT_EQ(s.error().message(), "stat " + path + ": no such file or directory");
  // The failure must come before any write, so the path is still absent afterwards.
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace zarvo::admin
