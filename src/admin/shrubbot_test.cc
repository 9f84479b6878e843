/*
 * Drives Shrubbot against a real file in a temporary folder and a fake game console. The tests
 * write a shrubbot text, call one operation, then compare the result, the bytes left in the file,
 * the commands the console received and, for failed reloads, the log. Changes by GUID edit the
 * file and then ask the game to reload it, while changes by slot and kicks go through the console
 * alone. The fake console keeps its commands for the length of a test, so tests that reuse it
 * count from where they stood.
 */
#include "admin/shrubbot.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/log.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

using Json = nlohmann::ordered_json;
using Commands = std::vector<std::string>;

constexpr std::string_view kBob = "0123456789ABCDEF0123456789ABCDEF";
// The file holds this GUID in lower case, so finding it by this constant needs a comparison that
// ignores case.
constexpr std::string_view kAl = "FEDCBA9876543210FEDCBA9876543210";

// Hand-kept spacing, keys in other cases, a block in CRLF, a level that is
// no number, and blocks of other kinds after the admins.
constexpr std::string_view kShrubbotFile =
    "# shrubbot file kept by hand\n"
    "[level]\n"
    "level    = 0\n"
    "name     = Guest\n"
    "flags    = iahC\n"
    "\n"
    "[level]\n"
    "Level=2\n"
    "name = ^3Mod  \n"
    "flags\t= iahCk3\n"
    "\n"
    "[Level]\n"
    "level = 5\n"
    "name = ^1Admin\n"
    "flags = *\n"
    "\n"
    "[level]\n"
    "level = x\n"
    "\n"
    "[admin]\n"
    "name     = ^2Bob\n"
    "guid     = 0123456789ABCDEF0123456789ABCDEF\n"
    "level    = 5 \n"
    "flags    = \n"
    "\n"
    "[ADMIN]\r\n"
    "Name = Al\r\n"
    "GUID = fedcba9876543210fedcba9876543210\r\n"
    "level = many\r\n"
    "\r\n"
    "[ban]\n"
    "name     = Cheater\n"
    "ip       = 1.2.3.4\n"
    "\n"
    "[command]\n"
    "command  = hello\n"
    "exec     = say hello [1] [3]\n"
    "desc     = Say hello\n";

// kShrubbotFile with one piece replaced.
std::string fileWith(std::string_view from, std::string_view to) {
  // Replaces the first occurrence, so the piece has to be long enough to be unique: "level    = 5
  // \n", with its four blanks and trailing blank, occurs in Bob's block alone. A piece that is not
  // found fails the test and leaves the text unchanged, which keeps replace from getting npos as
  // its position.
  std::string text(kShrubbotFile);
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// A fresh folder, console, log and Shrubbot for each test. The file does not exist until write is
// called, which is how tests get the missing-file case.
class ShrubbotTest : public ::testing::Test {
 protected:
  // A failed ASSERT_TRUE returns from this helper, not from the test that called it.
  void write(std::string_view text) { ASSERT_TRUE(writeFileAtomic(path_, text, 0640, ".t-")); }
  // The placeholder makes an unreadable file differ from an empty one in a comparison.
  std::string contents() { return readFile(path_).value_or("<missing>"); }
  Context ctx() { return Context::background(); }

  // Members are initialised in the order they are declared: path_ is built from dir_, and
  // shrubbot_ from path_, console_ and log_. Moving shrubbot_ up would hand it members not yet
  // constructed.
  zarvo::testing::TempDir dir_;
  std::string path_ = dir_.file("shrubbot.cfg");
  testing::FakeConsole console_;
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  Shrubbot shrubbot_{path_, console_, Logger(log_, LogLevel::kDebug)};
};

TEST_F(ShrubbotTest, ReadsLevelsAndUsersInFileOrder) {
  write(kShrubbotFile);
  Result<std::vector<Level>> levels = shrubbot_.Levels();
  ASSERT_TRUE(levels) << levels.error().message();
  // The block with "level = x" is left out, since a level is known by its number. Names lose the
  // blanks around them but keep their colour codes.
  EXPECT_EQ(*levels, (std::vector<Level>{{.Level = 0, .Name = "Guest", .Flags = "iahC"},
                                         {.Level = 2, .Name = "^3Mod", .Flags = "iahCk3"},
                                         {.Level = 5, .Name = "^1Admin", .Flags = "*"}}));
  Result<std::vector<User>> users = shrubbot_.Users(ctx());
  ASSERT_TRUE(users) << users.error().message();
  // An admin whose level is no number ("many") is kept, at level 0, unlike a level block. The
  // GUIDs come back in the case the file has, not in one common case.
  EXPECT_EQ(*users, (std::vector<User>{
                        {.GUID = std::string(kBob), .Name = "^2Bob", .Level = 5},
                        {.GUID = "fedcba9876543210fedcba9876543210", .Name = "Al", .Level = 0}}));
  EXPECT_TRUE(console_.commands().empty());
}

TEST_F(ShrubbotTest, AMissingFileIsEmptyAndAnUnreadableOneAnError) {
  EXPECT_TRUE(shrubbot_.Levels().value().empty());
  EXPECT_TRUE(shrubbot_.Users(ctx()).value().empty());
  EXPECT_TRUE(shrubbot_.Commands().value().empty());
  // A folder in the file's place exists but cannot be read, so the same three calls that gave
  // empty results now have to fail.
  std::filesystem::create_directory(path_);
  EXPECT_FALSE(shrubbot_.Levels());
  EXPECT_FALSE(shrubbot_.Users(ctx()));
  EXPECT_FALSE(shrubbot_.Commands());
}

TEST_F(ShrubbotTest, SetGUIDLevelChangesOnlyTheAdminsLines) {
  struct Case {
    std::string_view name;
    std::string_view guid;
    int level;
    std::string want;
  };
  // The block SetGUIDLevel adds for an unknown admin: the GUID is passed in lower case and written
  // in upper case, the name and flags are left empty, and a blank line closes the block.
  const std::string added =
      "[admin]\nname    = \nguid    = 00000000000000000000000000ABCDEF\nlevel   = 2\n"
      "flags   = \n\n";
  const Case cases[] = {
      {"lower-case GUID of an upper-case block", "0123456789abcdef0123456789abcdef", 2,
       fileWith("level    = 5 \n", "level   = 2\n")},
      {"upper-case GUID of a lower-case CRLF block", kAl, 5,
       fileWith("level = many\r\n", "level   = 5\n")},
      {"new admin after the last admin block", "00000000000000000000000000abcdef", 2,
       fileWith("[ban]\n", added + "[ban]\n")},
      {"level 0 removes the block", kBob, 0,
       fileWith("[admin]\nname     = ^2Bob\nguid     = 0123456789ABCDEF0123456789ABCDEF\n"
                "level    = 5 \nflags    = \n\n",
                "")},
      {"level 0 of an unknown GUID changes nothing", "00000000000000000000000000abcdef", 0,
       std::string(kShrubbotFile)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(kShrubbotFile);
    // The console keeps the commands of the earlier cases, so the check below looks at those sent
    // after this point.
    size_t sent = console_.commands().size();
    ASSERT_TRUE(shrubbot_.SetGUIDLevel(ctx(), c.guid, c.level));
    EXPECT_EQ(contents(), c.want);
    Commands commands = console_.commands();
    // One reload for every case, including level 0 of an unknown GUID, where the file stays the
    // same.
    EXPECT_EQ(Commands(commands.begin() + static_cast<std::ptrdiff_t>(sent), commands.end()),
              Commands{"!readconfig"});
  }
}

// Places where the edit has little to hold on to: no admin block yet, no level line, no last line
// feed, or the same GUID in two blocks. Each text defines the level it sets, even level 0 for the
// removal, as an undefined one would be refused.
TEST_F(ShrubbotTest, SetGUIDLevelEditsSmallFiles) {
  struct Case {
    std::string_view name;
    std::string_view text;
    int level;
    std::string_view want;
  };
  const Case cases[] = {
      {"new block after a last line without line feed", "[level]\nlevel = 3", 3,
       "[level]\nlevel = 3\n[admin]\nname    = \nguid    = 0123456789ABCDEF0123456789ABCDEF\n"
       "level   = 3\nflags   = \n\n"},
      {"new block after the last level block, before a ban",
       "[level]\nlevel = 3\n\n[ban]\nip = 1.1.1.1\n", 3,
       "[level]\nlevel = 3\n\n[admin]\nname    = \nguid    = 0123456789ABCDEF0123456789ABCDEF\n"
       "level   = 3\nflags   = \n\n[ban]\nip = 1.1.1.1\n"},
      {"a block without level line gets one after its last key",
       "[level]\nlevel = 3\n[admin]\nguid = 0123456789ABCDEF0123456789ABCDEF\n# me\n", 3,
       "[level]\nlevel = 3\n[admin]\nguid = 0123456789ABCDEF0123456789ABCDEF\nlevel   = 3\n# me\n"},
      {"every block of a GUID listed twice is changed",
       "[level]\nlevel = 3\n[admin]\nguid = 0123456789ABCDEF0123456789ABCDEF\nlevel = 1\n"
       "[admin]\nguid = 0123456789abcdef0123456789abcdef\nlevel = 2\n",
       3,
       "[level]\nlevel = 3\n[admin]\nguid = 0123456789ABCDEF0123456789ABCDEF\nlevel   = 3\n"
       "[admin]\nguid = 0123456789abcdef0123456789abcdef\nlevel   = 3\n"},
      {"every block of a GUID listed twice is removed",
       "[level]\nlevel = 0\n[admin]\nguid = 0123456789ABCDEF0123456789ABCDEF\nlevel = 1\n"
       "[admin]\nguid = 00000000000000000000000000000000\n"
       "[admin]\nguid = 0123456789abcdef0123456789abcdef\nlevel = 2\n",
       0, "[level]\nlevel = 0\n[admin]\nguid = 00000000000000000000000000000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.text);
    // In the texts listing the GUID twice, the second block has it in lower case, so it is found
    // by ignoring case. Changing one block alone would leave the two disagreeing.
    ASSERT_TRUE(shrubbot_.SetGUIDLevel(ctx(), kBob, c.level));
    EXPECT_EQ(contents(), c.want);
  }
}

TEST_F(ShrubbotTest, SetGUIDLevelRefusesBeforeTouchingAnything) {
  write(kShrubbotFile);
  // The GUID has the right length of 32, and its last character alone is wrong, so a check of the
  // length would let it through. Level 2 is defined, which leaves the GUID as the one cause of the
  // refusal.
  Status bad_guid = shrubbot_.SetGUIDLevel(ctx(), "0123456789ABCDEF0123456789ABCDE;", 2);
  ASSERT_FALSE(bad_guid);
  EXPECT_TRUE(is(bad_guid.error(), ErrBadGUID));
  Status unknown = shrubbot_.SetGUIDLevel(ctx(), kBob, 7);
  ASSERT_FALSE(unknown);
  // is() matches the kind of error, while the message carries the number that was refused.
  EXPECT_TRUE(is(unknown.error(), ErrUnknownLevel));
  EXPECT_EQ(unknown.error().message(), "unknown admin level: 7");
  EXPECT_EQ(contents(), kShrubbotFile);

  // No file: no level is defined, and the file is never created.
  std::filesystem::remove(path_);
  // Level 0 would remove an admin and needs no entry in the file, yet it is refused like any other
  // level that no level block defines.
  Status missing = shrubbot_.SetGUIDLevel(ctx(), kBob, 0);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrUnknownLevel));
  EXPECT_FALSE(std::filesystem::exists(path_));
  // None of the refused calls asked the game to reload.
  EXPECT_TRUE(console_.commands().empty());
}

TEST_F(ShrubbotTest, AFailedReloadIsOnlyAWarning) {
  write(kShrubbotFile);
  // A game that is not running is no failure to report, as there is nothing to reload: the call
  // succeeds and nothing is logged, even at debug level.
  console_.answer("!readconfig", fail(ErrNotRunning));
  ASSERT_TRUE(shrubbot_.SetGUIDLevel(ctx(), kBob, 2));
  EXPECT_EQ(log_->text(), "");

  // Any other failure comes after the file was written, so the call still succeeds and the failure
  // goes to the log as a warning. The next line but one confirms that the new level is in the
  // file.
  console_.answer("!readconfig", fail(Error("rcon 127.0.0.1:27960: no answer")));
  ASSERT_TRUE(shrubbot_.SetGUIDLevel(ctx(), kAl, 2));
  EXPECT_EQ(shrubbot_.Users(ctx()).value().at(1).Level, 2);
  std::string log = log_->text();
  EXPECT_NE(
      log.find("level=WARN msg=\"shrubbot edited, reload failed: applied at the next map\" "
               "guid=FEDCBA9876543210FEDCBA9876543210 err=\"rcon 127.0.0.1:27960: no answer\""),
      std::string::npos)
      << log;
}

// SetSlotLevel sends "!setlevel <slot> <level>" and leaves the file alone. The file must still be
// there, because the level is checked against the level blocks in it.
TEST_F(ShrubbotTest, SetSlotLevelAsksTheGame) {
  write(kShrubbotFile);
  ASSERT_TRUE(shrubbot_.SetSlotLevel(ctx(), 3, 2));
  EXPECT_EQ(console_.commands(), Commands{"!setlevel 3 2"});
  EXPECT_EQ(contents(), kShrubbotFile);

  // The game refuses in plain text, so the reply itself has to be read as an error: "setlevel"
  // before the colon becomes Command, and the rest, without its colour code and line feed, becomes
  // Message.
  console_.answer("!setlevel",
                  "^/setlevel: ^7sorry, but your intended victim has a higher admin level\n");
  Status refused = shrubbot_.SetSlotLevel(ctx(), 4, 5);
  ASSERT_FALSE(refused);
  const CommandError* e = as<CommandError>(refused.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Command, "setlevel");
  EXPECT_EQ(e->Message, "sorry, but your intended victim has a higher admin level");

  // Unlike in SetGUIDLevel, a game that is not running is an error here, since no edit of the file
  // stands in for the command.
  console_.answer("!setlevel", fail(ErrNotRunning));
  Status down = shrubbot_.SetSlotLevel(ctx(), 4, 5);
  ASSERT_FALSE(down);
  EXPECT_TRUE(is(down.error(), ErrNotRunning));

  // An undefined level and slot 64 are refused before a command is sent, so the count must not
  // move. Level 2 is defined, which leaves the slot as the cause of the second refusal.
  size_t sent = console_.commands().size();
  Status unknown = shrubbot_.SetSlotLevel(ctx(), 3, 7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown admin level: 7");
  Status bad_slot = shrubbot_.SetSlotLevel(ctx(), 64, 2);
  ASSERT_FALSE(bad_slot);
  EXPECT_TRUE(is(bad_slot.error(), ErrBadSlot));
  EXPECT_EQ(console_.commands().size(), sent);
}

// No file is written, as neither call needs one.
TEST_F(ShrubbotTest, KickAndSlotLevelsGoThroughTheConsole) {
  console_.answer("!kick", "^3kick usage: ^7!kick [name|slot#] [reason]\n");
  // The semicolon would end the console command and start another, so it is taken out of the
  // reason; runs of blanks shrink to one and the ends are trimmed. " spam;  spam " is sent as
  // "spam spam".
  Status refused = shrubbot_.Kick(ctx(), 2, " spam;  spam ");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "kick: !kick [name|slot#] [reason]");

  console_.answer("!listplayers",
                  "^/listplayers: ^73 players connected:\n"
                  " 0 S  5   (*01234567) ^2Bob^7\n"
                  " 1 R -1   (*89ABCDEF) Al\n"
                  "12 B  0   (        ) Eve\n"
                  "   3 S x    (*00000000) NoLevel\n");
  Result<std::map<int, int>> levels = shrubbot_.SlotLevels(ctx());
  ASSERT_TRUE(levels) << levels.error().message();
  // A row counts when it starts with a slot, one more column and a numeric level, so -1 and the
  // row with a blank GUID are kept. The title line has a number but is no such row, and slot 3 is
  // dropped because its level is "x".
  EXPECT_EQ(*levels, (std::map<int, int>{{0, 5}, {1, -1}, {12, 0}}));
  EXPECT_EQ(console_.commands(), (Commands{"!kick 2 spam spam", "!listplayers"}));
}

TEST_F(ShrubbotTest, OffersCommandsThatTakeNoPlayer) {
  write(
      "[command]\ncommand = hello\nexec = say hello [1] [3]\ndesc = Say hello\n"
      "[command]\ncommand = slapme\nexec = slap [n]\n"
      "[command]\ncommand = info\nexec = say [I]\n"
      "[command]\nCOMMAND = rules\nEXEC = say rules\n"
      "[command]\ncommand = two words\nexec = say x\n"
      "[command]\ncommand = a;quit\nexec = say x\n"
      "[command]\ncommand = \"q\"\nexec = say x\n"
      "[command]\ncommand = back\\slash\nexec = say x\n"
      "[command]\ncommand = tab\there\nexec = say x\n"
      "[command]\nexec = say nameless\n"
      "[command]\ncommand = zero\nexec = say [0] [10]\n");
  Result<std::vector<Command>> commands = shrubbot_.Commands();
  ASSERT_TRUE(commands) << commands.error().message();
  // Params is the highest numbered placeholder, not their count: [1] and [3] give 3, while [0] and
  // [10] are no parameters and give 0. Commands with [n] or [I] are left out, as are those without
  // a name or with a blank, tab, semicolon, quote or backslash in it.
  EXPECT_EQ(*commands,
            (std::vector<Command>{{.Name = "hello", .Description = "Say hello", .Params = 3},
                                  {.Name = "rules", .Description = "", .Params = 0},
                                  {.Name = "zero", .Description = "", .Params = 0}}));
}

TEST_F(ShrubbotTest, TokensAreCharactersOfTheFlags) {
  auto tokens = [&](std::string_view flags) { return Json(shrubbot_.Tokens(flags)).dump(); };
  EXPECT_EQ(tokens("abc*"),
            R"([{"text":"a","flag":"a"},{"text":"b","flag":"b"},{"text":"c","flag":"c"},)"
            R"({"text":"*","flag":"*"}])");
  // A character that is not in the flag table gets a token without a flag key. "-" is such a
  // character here and does not negate the "1" after it.
  EXPECT_EQ(tokens("x-1"), R"([{"text":"x"},{"text":"-"},{"text":"1","flag":"1"}])");
  // The two bytes of the accented letter stay together in one token. Split into single bytes they
  // would be invalid UTF-8, on which dump() throws.
  EXPECT_EQ(tokens("\xc3\xa9!"), "[{\"text\":\"\xc3\xa9\"},{\"text\":\"!\",\"flag\":\"!\"}]");
  EXPECT_EQ(tokens(""), "[]");
}

TEST_F(ShrubbotTest, FlagTableAndItsJSON) {
  std::vector<Flag> flags = shrubbot_.Flags();
  ASSERT_EQ(flags.size(), 56u);
  std::string order;
  for (const Flag& f : flags) order += f.Flag;
  // Pins the order of the table, on which the indexes below rest: 42 letters come first, so "3" is
  // at 42 + 3 = 45 and "*" at 42 + 10 = 52.
  EXPECT_EQ(order, "aAbBcCdeEfgGhiIjJkKLmMnNopPrRsStTuUvVwWXzZ0123456789*!@?");
  EXPECT_EQ(Json(flags[2]).dump(),
            R"({"flag":"b","kind":"command","commands":["ban","banguid","unban"],)"
            R"("description":"ban a player by IP and GUID, or by GUID, and lift bans"})");
  // The description ends in ")" followed by a quote, which would close a plain raw string, hence
  // the json delimiter. A flag without commands has no "commands" key at all, where "b" above has
  // a list.
  EXPECT_EQ(
      Json(flags[45]).dump(),
      R"json({"flag":"3","kind":"privilege","description":"runs commands silently in the console (/!command)"})json");
  EXPECT_EQ(Json(flags[52]).dump(),
            R"({"flag":"*","kind":"special","description":"every flag, except ! and @"})");
}

// The dumps are compared as text, so the order of the keys counts as well as their names;
// ordered_json keeps them as they were inserted. "denied" shows up here because it is true,
// whereas the tokens of the flag tests leave it out.
TEST(Records, JSONKeys) {
  EXPECT_EQ(Json(Level{.Level = 5, .Name = "^1Admin", .Flags = "*"}).dump(),
            R"({"level":5,"name":"^1Admin","flags":"*"})");
  EXPECT_EQ(Json(User{.GUID = "AB", .Name = "Bob", .Level = 2}).dump(),
            R"({"guid":"AB","name":"Bob","level":2})");
  EXPECT_EQ(Json(Token{.Text = "-C/ban", .Flag = "C/ban", .Denied = true}).dump(),
            R"({"text":"-C/ban","flag":"C/ban","denied":true})");
  EXPECT_EQ(Json(Command{.Name = "hello", .Description = "Say hello", .Params = 2}).dump(),
            R"({"name":"hello","description":"Say hello","params":2})");
}

}  // namespace
}  // namespace zarvo::admin
