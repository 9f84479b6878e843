/*
 * Checks the mod table through its public lookups: the rows that modRow gives for known and
 * unknown ids, the form of the commands, and the answers of keptSetting and missing. The expected
 * ids are written out in order, so adding, removing or moving a player action in a row means
 * changing the list here as well.
 */
#include "control/mods.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/errors.h"
#include "control/text.h"

namespace zarvo::control {
namespace {

using ::testing::ElementsAre;

// Keeps the order of the row, which ElementsAre compares along with the ids themselves.
std::vector<std::string> playerIds(const ModRow& row) {
  std::vector<std::string> ids;
  for (const PlayerActionRow& p : row.player) ids.push_back(p.id);
  return ids;
}

TEST(ModTable, ModsWithoutARowGetTheEmptyRow) {
  // "NQ" is in the list because ids are matched with their case, and the empty id must fall
  // through to the empty row like any other unknown one.
  for (std::string_view mod : {"etmain", "legacy", "etpro", "silent", "NQ", ""}) {
    const ModRow& row = modRow(mod);
    EXPECT_TRUE(row.actions.empty()) << mod;
    EXPECT_TRUE(row.player.empty()) << mod;
    EXPECT_TRUE(row.settings.empty()) << mod;
    EXPECT_TRUE(row.refusals.empty()) << mod;
    EXPECT_EQ(row.war, WarSystem::kNone) << mod;
    EXPECT_EQ(row.chat, "") << mod;
    EXPECT_EQ(row.popup, "") << mod;
    EXPECT_FALSE(row.god || row.commands) << mod;
  }
}

TEST(ModTable, NoQuarterAndJaymodRows) {
  const ModRow& nq = modRow("nq");
  const ModRow& jaymod = modRow("jaymod");
  EXPECT_THAT(playerIds(nq),
              ElementsAre("put_axis", "put_allies", "put_spectator", "warn", "mute", "unmute",
                          "slap", "gib", "burn", "fling", "freeze", "unfreeze", "pop", "rocket",
                          "poison", "glow", "pants", "disorient", "orient", "revive"));
  EXPECT_THAT(
      playerIds(jaymod),
      ElementsAre("put_axis", "put_allies", "put_spectator", "mute", "unmute", "slap", "gib",
                  "burn", "fling", "launch", "throw", "shake", "grenades", "pop", "glitter",
                  "pants", "chicken", "crybaby", "disorient", "orient", "revive"));
  // The two sides are compared as booleans, so this fails both when "warn" loses its reason and
  // when another action gains one.
  for (const PlayerActionRow& p : nq.player) EXPECT_EQ(p.reason, p.id == "warn") << p.id;
  for (const PlayerActionRow& p : jaymod.player) EXPECT_FALSE(p.reason) << p.id;
  // The indexes count from 0 in the order checked above: six ids come before "gib" and twelve
  // before "grenades".
  EXPECT_EQ(jaymod.player[6].command, "!splat %d");  // gib
  EXPECT_EQ(jaymod.player[12].command, "!lol %d");   // grenades
  EXPECT_THAT(nq.refusals, ElementsAre(":", " usage:"));
  EXPECT_THAT(jaymod.refusals, ElementsAre(" error:"));
  EXPECT_TRUE(nq.god && nq.commands);
  EXPECT_FALSE(jaymod.god || jaymod.commands);
  EXPECT_EQ(nq.popup, "cpm ");
  EXPECT_EQ(jaymod.popup, "");
}

// Every command of the tables goes to the console as it is: none may hold
// what would split it.
TEST(ModTable, CommandsAreConsoleSafe) {
  // Gathered from the common actions and from both kinds of action in every row, so a mod added to
  // modRows is checked without a change here.
  std::vector<std::string> commands;
  for (const ActionRow& a : commonActions()) commands.push_back(a.command);
  for (const ModEntry& entry : modRows()) {
    for (const ActionRow& a : entry.row->actions) commands.push_back(a.command);
    for (const PlayerActionRow& p : entry.row->player) {
      commands.push_back(p.command);
      // The slot number has to go somewhere, so a player command without "%d" could not name its
      // player.
      EXPECT_NE(p.command.find("%d"), std::string::npos) << p.command;
    }
  }
  for (const std::string& c : commands) EXPECT_TRUE(validText(c, 100)) << c;
}

// The table spells the cvar "g_doubleJump", and both sides are lowered before they are compared.
// The empty name matches nothing, since each row names a cvar.
TEST(ModTable, KeptSettingsAreKnownByCvarInAnyCase) {
  EXPECT_TRUE(keptSetting("g_doublejump"));
  EXPECT_TRUE(keptSetting("G_DOUBLEJUMPHEIGHT"));
  EXPECT_TRUE(keptSetting("g_misc"));
  EXPECT_FALSE(keptSetting("g_gravity"));  // common settings are never kept
  EXPECT_FALSE(keptSetting("sv_hostname"));
  EXPECT_FALSE(keptSetting(""));
}

TEST(ModTable, MissingIdsOfAnotherModAreNotAvailable) {
  auto hasPlayerAction = [](std::string id) {
    // The id is captured by value because the predicate outlives the call that makes it: missing()
    // runs it after the outer lambda has returned.
    return [id](const ModRow& row) {
      for (const PlayerActionRow& p : row.player) {
        if (p.id == id) return true;
      }
      return false;
    };
  };
  // "chicken" is in Jaymod's row, so some mod has it. "dance" is in no row and counts as unknown.
  EXPECT_TRUE(is(missing(hasPlayerAction("chicken")), ErrNotAvailable));
  EXPECT_TRUE(is(missing(hasPlayerAction("dance")), ErrUnknown));
}

}  // namespace
}  // namespace zarvo::control
