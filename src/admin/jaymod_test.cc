/*
 * Runs the Jaymod admin system against a level.db and a user.db in a temporary folder, with a fake
 * console that records the commands and gives back the answers set on it. The fixture writes both
 * files afresh for each test. The tests then compare results and error texts, the commands in the
 * order they were sent, and the text left in user.db. An answer stays in force until another
 * replaces it and the command list keeps growing, so the steps inside a test depend on their
 * order.
 */
#include "admin/jaymod.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "admin/testing/fake_console.h"
#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::admin {
namespace {

using Json = nlohmann::ordered_json;
using Commands = std::vector<std::string>;

// The same digits as Bob's guid in kUsers but in upper case, so each use also shows that GUIDs are
// matched without regard to case.
constexpr std::string_view kBobsGUID = "0123456789ABCDEF0123456789ABCDEF";
// Not in kUsers. A record made for it is stored in lower case and named after its last eight
// characters, 76543210.
constexpr std::string_view kNew = "FEDCBA9876543210FEDCBA9876543210";

// Key case and the blanks around "=" vary on purpose: "LEVEL = 5" must read like "level = 0". The
// last record has no numeric level and must be dropped without failing the read.
constexpr std::string_view kLevels =
    "# Jaymod level database\n"
    "\n"
    "level = 0\n"
    "name  = Guest\n"
    "acl   = +C/help\n"
    "\n"
    "LEVEL = 5\n"
    "Name = ^1Admin\n"
    "acl = @all -C/ban\n"
    "\n"
    "level = boss\n"
    "name = Nobody\n";

// Only Bob counts as a user with a level: Zero holds level 0, and the level of Odd is not a
// number. The row of # between records must not disturb the reading.
constexpr std::string_view kUsers =
    "# Jaymod user database\n"
    "\n"
    "guid = 0123456789abcdef0123456789abcdef\n"
    "name = ^2Bob\n"
    "authLevel = 5\n"
    "\n"
    "###############################################################################\n"
    "\n"
    "guid = 11111111111111111111111111111111\n"
    "name = Zero\n"
    "authLevel = 0\n"
    "\n"
    "guid = 22222222222222222222222222222222\n"
    "name = Odd\n"
    "authLevel = high\n";

class JaymodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    write("level.db", kLevels);
    write("user.db", kUsers);
  }
  void write(const std::string& name, std::string_view text) {
    ASSERT_TRUE(writeFileAtomic(dir_.file(name), text, 0640, ".t-"));
  }
  // The fallback text keeps an unreadable file from passing for an empty one in a comparison.
  std::string users() { return readFile(dir_.file("user.db")).value_or("<missing>"); }
  Context ctx() { return Context::background(); }

  // Members are built in the order declared, and jaymod_ is made from the folder and the console,
  // so it must stay last.
  zarvo::testing::TempDir dir_;
  testing::FakeConsole console_;
  Jaymod jaymod_{dir_.path(), console_};
};

TEST_F(JaymodTest, ReadsLevelsAndTheUsersAboveLevelZero) {
  Result<std::vector<Level>> levels = jaymod_.Levels();
  ASSERT_TRUE(levels) << levels.error().message();
  // Colour codes such as ^1 stay in the names, and the flags text is kept as written.
  EXPECT_EQ(*levels, (std::vector<Level>{{.Level = 0, .Name = "Guest", .Flags = "+C/help"},
                                         {.Level = 5, .Name = "^1Admin", .Flags = "@all -C/ban"}}));
  Result<std::vector<User>> users = jaymod_.Users(ctx());
  ASSERT_TRUE(users) << users.error().message();
  EXPECT_EQ(*users,
            (std::vector<User>{
                {.GUID = "0123456789abcdef0123456789abcdef", .Name = "^2Bob", .Level = 5}}));
  // Levels reads its file without a command; the single "!dbsave" comes from Users, which asks the
  // game to save before it reads.
  EXPECT_EQ(console_.commands(), Commands{"!dbsave"});

  // With the game down the file is read as it is; another failure of the
  // save is the result.
  console_.answer("!dbsave", fail(ErrNotRunning));
  EXPECT_EQ(jaymod_.Users(ctx()).value().size(), 1u);
  console_.answer("!dbsave", fail(Error("rcon 127.0.0.1:27960: no answer")));
  EXPECT_FALSE(jaymod_.Users(ctx()));
}

TEST_F(JaymodTest, MissingDatabasesAreErrors) {
  std::filesystem::remove(dir_.file("level.db"));
  std::filesystem::remove(dir_.file("user.db"));
  Result<std::vector<Level>> levels = jaymod_.Levels();
  ASSERT_FALSE(levels);
  EXPECT_TRUE(is(levels.error(), ErrNotExist));
  EXPECT_FALSE(jaymod_.Users(ctx()));
  Status s = jaymod_.SetGUIDLevel(ctx(), kBobsGUID, 5);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNotExist));
  EXPECT_FALSE(jaymod_.SetSlotLevel(ctx(), 1, 5));
  // The one command is from Users, sent before it finds the file gone. Both level changes fail
  // before they send anything.
  EXPECT_EQ(console_.commands(), Commands{"!dbsave"});
}

TEST_F(JaymodTest, SetSlotLevelSetsAndSaves) {
  ASSERT_TRUE(jaymod_.SetSlotLevel(ctx(), 3, 5));
  EXPECT_EQ(console_.commands(), (Commands{"!setlevel 3 5", "!dbsave"}));

  // Without colour codes the line is "setlevel error: no such player". The Jaymod marker " error:"
  // follows the name, so the rest becomes the message, put after the command's name.
  console_.answer("!setlevel", "^/setlevel error: ^7no such player\n");
  Status refused = jaymod_.SetSlotLevel(ctx(), 4, 5);
  ASSERT_FALSE(refused);
  ASSERT_NE(as<CommandError>(refused.error()), nullptr);
  EXPECT_EQ(refused.error().message(), "setlevel: no such player");

  // An empty answer holds no refusal, so the set now succeeds and only the save can fail.
  console_.answer("!setlevel", "");
  console_.answer("!dbsave", fail(Error("rcon 127.0.0.1:27960: no answer")));
  // The level has already changed in the game when the save fails, so the error has to say both; a
  // caller must not take it to mean that nothing happened.
  Status unsaved = jaymod_.SetSlotLevel(ctx(), 4, 5);
  ASSERT_FALSE(unsaved);
  EXPECT_EQ(unsaved.error().message(),
            "level set, user.db not saved yet (at map end): rcon 127.0.0.1:27960: no answer");

  // An unknown level and a bad slot are each tried with the other argument valid, and both must be
  // caught before a command goes out, so the count stays the same.
  size_t sent = console_.commands().size();
  Status unknown = jaymod_.SetSlotLevel(ctx(), 3, 7);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "unknown admin level: 7");
  EXPECT_TRUE(is(jaymod_.SetSlotLevel(ctx(), -1, 5).error(), ErrBadSlot));
  EXPECT_EQ(console_.commands().size(), sent);
}

TEST_F(JaymodTest, SetGUIDLevelOfAKnownUserGoesThroughTheGame) {
  // The game is addressed by the last eight characters of the GUID in lower case: ...89ABCDEF is
  // sent as 89abcdef.
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kBobsGUID, 0));
  EXPECT_EQ(console_.commands(), (Commands{"!useredit 89abcdef -level 0", "!dbsave"}));
  // With the game up, changing a known user is left to the game. The fake console writes no files,
  // so any difference here would be an edit by Jaymod itself.
  EXPECT_EQ(users(), kUsers);

  console_.answer("!useredit", "useredit error: insufficient rights\n");
  Status refused = jaymod_.SetGUIDLevel(ctx(), kBobsGUID, 5);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "useredit: insufficient rights");

  size_t sent = console_.commands().size();
  EXPECT_TRUE(is(jaymod_.SetGUIDLevel(ctx(), "0123", 5).error(), ErrBadGUID));
  // Level 3 has the right form but no record in kLevels.
  EXPECT_TRUE(is(jaymod_.SetGUIDLevel(ctx(), kBobsGUID, 3).error(), ErrUnknownLevel));
  EXPECT_EQ(console_.commands().size(), sent);
}

TEST_F(JaymodTest, SetGUIDLevelOfAnUnknownUserWritesReloadsAndSetsAgain) {
  // The two answers are used in turn. The first says the game does not know the user, so a record
  // is written to user.db, "!dbload" makes the game read it, and the same edit is sent again
  // before the final save.
  console_.script("!useredit", {"^/useredit error: ^7USER not found: 76543210\n", ""});
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kNew, 5));
  EXPECT_EQ(console_.commands(), (Commands{"!useredit 76543210 -level 5", "!dbload",
                                           "!useredit 76543210 -level 5", "!dbsave"}));
  // The old text stays byte for byte; the new record follows it after a blank line, a row of 79 #
  // and another blank line.
  EXPECT_EQ(users(), std::string(kUsers) + "\n" + std::string(79, '#') +
                         "\n\nguid = fedcba9876543210fedcba9876543210\nname = 76543210\n"
                         "authLevel = 5\n");

  // Level 0 for a user Jaymod does not know: nothing to do.
  write("user.db", kUsers);
  console_.answer("!useredit", "useredit error: USER not found: 76543210\n");
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kNew, 0));
  EXPECT_EQ(users(), kUsers);

  // The first failure is the result.
  console_.answer("!dbload", "dbload error: cannot read user.db\n");
  Status s = jaymod_.SetGUIDLevel(ctx(), kNew, 5);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "dbload: cannot read user.db");
  // A failed load ends the sequence: neither the second "!useredit" nor "!dbsave" is sent.
  EXPECT_EQ(console_.commands().back(), "!dbload");
}

TEST_F(JaymodTest, SetGUIDLevelWithTheGameDownEditsUserDB) {
  console_.answer("!useredit", fail(ErrNotRunning));
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kBobsGUID, 0));
  std::string want(kUsers);
  // "authLevel = 5" is 13 characters long and its first occurrence is Bob's. Everything else, the
  // comments and the unreadable record included, must survive the edit unchanged.
  want.replace(want.find("authLevel = 5"), 13, "authLevel = 0");
  EXPECT_EQ(users(), want);
  // The failed "!useredit" is how the stopped game is noticed; no load or save follows the edit of
  // the file.
  EXPECT_EQ(console_.commands(), Commands{"!useredit 89abcdef -level 0"});

  // Level 0 for an unknown GUID adds no record with the game down either.
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kNew, 0));
  EXPECT_EQ(users(), want);
  ASSERT_TRUE(jaymod_.SetGUIDLevel(ctx(), kNew, 5));
  // New records go to the end of the file, so the added user is the last one read.
  EXPECT_EQ(jaymod_.Users(ctx()).value().back(),
            (User{.GUID = "fedcba9876543210fedcba9876543210", .Name = "76543210", .Level = 5}));
}

TEST_F(JaymodTest, KickAndSlotLevels) {
  console_.answer("!kick", "kick error: no such player\n");
  Status refused = jaymod_.Kick(ctx(), 2, "bye");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "kick: no such player");

  // Only rows with a number in both columns count: the title row and the row with slot "x" are
  // passed over, while a level of -1 is kept.
  console_.answer("!listplayers",
                  "^/listplayers: ^73 players\n"
                  "| SLOT | LEVEL | NAME  |\n"
                  "|    0 |     5 | ^2Bob |\n"
                  "|   12 |    -1 | Al    |\n"
                  "|  x   |     1 | Eve   |\n");
  Result<std::map<int, int>> levels = jaymod_.SlotLevels(ctx());
  ASSERT_TRUE(levels) << levels.error().message();
  EXPECT_EQ(*levels, (std::map<int, int>{{0, 5}, {12, -1}}));
}

// A player's name comes after the slot and level columns; whatever it
// holds, it never adds or changes a row.
TEST_F(JaymodTest, NamesNeverForgeListPlayersRows) {
  struct Case {
    std::string_view name;
  };
  // Each name imitates the columns. A search that could start inside a row would read "|5|9|" as
  // slot 5 with level 9. The name with ^7 between its parts turns into that same text only once
  // the colour codes are removed.
  const Case cases[] = {
      {"x|5|9|"},           {"|5|9|"},  {"^7|^75^7|^79^7|"}, {"| 5 | 9 |"},
      {"a |  7 |  -1 | b"}, {"0|100|"}, {"|12|99|x|"},       {"\t|5|9|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    console_.answer("!listplayers", fmt::format("^/listplayers: ^72 players\n"
                                                "| SLOT | LEVEL | NAME  |\n"
                                                "|    3 |     0 | {} |\n"
                                                "|   12 |     1 | Al    |\n",
                                                c.name));
    Result<std::map<int, int>> levels = jaymod_.SlotLevels(ctx());
    ASSERT_TRUE(levels) << levels.error().message();
    // Slot 3 must keep level 0, and the row after it must still be found.
    EXPECT_EQ(*levels, (std::map<int, int>{{3, 0}, {12, 1}}));
  }
}

TEST_F(JaymodTest, TokensAreWordsOfTheACL) {
  // Blanks and tabs both separate items. The sign is left out of the lookup, which ignores case
  // and reports the table's spelling: "B/voteany" gives "B/voteAny". An unknown word is kept with
  // its text alone.
  EXPECT_EQ(Json(jaymod_.Tokens(" +C/kick -C/ban\tB/voteany bogus ")).dump(),
            R"([{"text":"+C/kick","flag":"C/kick"},{"text":"-C/ban","flag":"C/ban","denied":true},)"
            R"({"text":"B/voteany","flag":"B/voteAny"},{"text":"bogus"}])");
  // Both signs of "+-@ALL" are skipped to find @all, yet the item is not denied, whereas a lone
  // "-" is denied although it names no flag.
  EXPECT_EQ(Json(jaymod_.Tokens("+-@ALL - +")).dump(),
            R"([{"text":"+-@ALL","flag":"@all"},{"text":"-","denied":true},{"text":"+"}])");
}

TEST_F(JaymodTest, FlagTable) {
  std::vector<Flag> flags = jaymod_.Flags();
  // The size and the fixed positions below pin the order of the table, so inserting or moving a
  // row shows up here.
  ASSERT_EQ(flags.size(), 85u);
  EXPECT_EQ(flags.front().Flag, "C/about");
  EXPECT_EQ(flags[73].Flag, "B/balanceImmunity");
  EXPECT_EQ(flags.back().Flag, "@commands");
  for (const Flag& f : flags) EXPECT_TRUE(f.Commands.empty()) << f.Flag;
  // The raw strings need the delimiter "json" because the descriptions contain )" themselves,
  // which would end a plain raw string early. No "commands" key appears, as the list is empty.
  EXPECT_EQ(Json(flags[0]).dump(),
            R"json({"flag":"C/about","kind":"command","description":"Shows information about )json"
            R"json(the version of Jaymod that is currently installed (always granted)"})json");
  EXPECT_EQ(Json(flags[81]).dump(),
            R"json({"flag":"B/voteImmunity","kind":"privilege","description":"cannot be )json"
            R"json(kicked, vote-muted, dropped for inactivity or complained against"})json");
  EXPECT_EQ(Json(flags[83]).dump(),
            R"json({"flag":"@behaviors","kind":"special","description":"every behavior )json"
            R"json(privilege (B/...)"})json");
}

}  // namespace
}  // namespace zarvo::admin
