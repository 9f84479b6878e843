/*
 * Runs whole simulated servers, feeds them console or remote commands, and checks their output,
 * cvars, clients and files. A test starts a Sim with engine arguments and, where needed, files
 * laid out under the home and base directories. Frames are run wherever a command leaves work for
 * later, and the console text gathered so far is taken first when only the output of the next
 * commands matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "server.h"
#include "testing/sim_fixture.h"

namespace etsim {
namespace {

using ::testing::HasSubstr;

TEST(ModsTest, JaymodWarsExcludeEachOtherAFrameLater) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "jaymod", "+map", "oasis"});
  const CvarTable& cvars = sim.server->cvars();
  sim.Input("!panzerwar on");
  EXPECT_EQ(cvars.Value("g_panzerwar"), "1");
  sim.Input("!sniperwar on");
  // Turning sniper war on only notes that panzer war must go off, because its cvar held 1.
  // SettleWar writes the 0 later, so a frame has to pass before the check.
  sim.Frames(1);
  EXPECT_EQ(cvars.Value("g_panzerwar"), "0");
  EXPECT_EQ(cvars.Value("g_sniperwar"), "1");
  // Turning a war off acts at once and leaves the other alone, so no frame is needed here.
  sim.Input("!sniperwar off");
  EXPECT_EQ(cvars.Value("g_sniperwar"), "0");
  EXPECT_EQ(cvars.Value("server_motd0"), " ^NEnemy Territory ^7MOTD ");
}

TEST(LuaTest, SignatureIsUpperCaseSHA1) {
  EXPECT_EQ(LuaSignature("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  // Two blocks of padding.
  EXPECT_EQ(LuaSignature(std::string(56, 'a')), "C2DB330F6083854C99D4B5BFB6E8F29F201BE699");
}

// At each game start the mod loads the listed modules it finds and whose
// signature lua_allowedModules holds, when that list is not empty.
TEST(LuaTest, ModulesLoadWhenFoundAndAllowed) {
  const std::string code = "function et_InitGame() end\n";
  const std::string signature = LuaSignature(code);
  // The list mixes a comma with a space and a semicolon as separators. One module lies under home
  // and the other under base, and the missing one between them must not stop the last from
  // loading.
  Sim sim(
      Flavour::kLegacy,
      {"+set", "fs_game", "nq", "+set", "lua_modules", "a.lua, missing.lua;b.lua", "+map", "oasis"},
      {{"home/nq/a.lua", code}, {"base/nq/b.lua", "print(1)\n"}});
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("Lua API: Loading a.lua\n"));
  EXPECT_THAT(console, HasSubstr("Lua API: can not open file missing.lua\n"));
  EXPECT_THAT(console, HasSubstr("Lua API: Loading b.lua\n"));

  // The list holds a word that matches nothing and the signature of a.lua, so b.lua is found but
  // refused.
  sim.Input("set lua_allowedModules \"X " + signature + "\"");
  // Setting the cvar does not reload the modules by itself; the restart brings the new game start
  // that applies it.
  sim.Input("map_restart 0");
  sim.Frames(1);
  console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("Lua API: Loading a.lua\n"));
  EXPECT_THAT(console, HasSubstr("Lua API: Lua module [b.lua] [" + LuaSignature("print(1)\n") +
                                 "] disallowed by ACL\n"));
  sim.Input("lua_status");
  console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("( 1 module loaded )"));
  EXPECT_THAT(console, HasSubstr(" 0                          " + signature + " a.lua"));

  // The allowed list is still set here, so this shows that an empty module list alone leaves
  // nothing loaded.
  sim.Input("set lua_modules \"\"");
  sim.Input("map_restart 0");
  sim.Frames(1);
  sim.Input("lua_status");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("Lua API: no scripts loaded.\n"));
}

TEST(ModsTest, MessagesToThePlayersShowOnTheConsoleOnlyWhenAsked) {
  Sim sim(Flavour::kLegacy,
          {"+set", "fs_game", "nq", "+set", "rconpassword", "pw", "+map", "oasis"});
  // Discards the start-up output, so that the empty comparison below covers the say command alone.
  sim.TakeConsole();
  sim.Input("say not shown");
  EXPECT_EQ(sim.TakeConsole(), "");
  sim.Input("sim_echo_players 1");
  sim.Input("say hello all");
  sim.Input("cp centre text");
  sim.Input("qsay quiet");
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("sim: to players: say: hello all\n"));
  EXPECT_THAT(console, HasSubstr("sim: to players: cp: centre text\n"));
  EXPECT_THAT(console, HasSubstr("sim: to players: qsay: quiet\n"));
  // Over the remote console: on the console, not in the answer.
  EXPECT_EQ(sim.Rcon("pw", "cpm over the network"), "");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("sim: to players: cpm: over the network\n"));
}

// The stock engine prints the drop to everyone, with the message; ET:
// Legacy's goes to the players only.
TEST(ModsTest, AdminKickTakesASlotAndAMessage) {
  Sim sim(Flavour::kStock, {"+set", "fs_game", "nq", "+map", "oasis"});
  sim.Input("sim_addplayer Wolf 203.0.113.5:27005");
  // The kick refuses a slot whose client is still free, so frames are run first to let the player
  // in.
  sim.Frames(40);
  sim.TakeConsole();
  // The words from the third on are joined again into the drop message, so it needs no quotes.
  sim.Input("!kick 0 Banned for 1 day: cheating");
  // Slot 5 is free, and as the mod is not Jaymod the refusal comes in the other wording.
  sim.Input("!kick 5 x");
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("Wolf^7 Banned for 1 day: cheating"));
  EXPECT_THAT(console, HasSubstr("ClientDisconnect: 0\n"));
  EXPECT_THAT(console, HasSubstr("^/kick: ^7no connected player by that name or slot #\n"));
}

TEST(ModsTest, BotCommandWritesOmnibotsFile) {
  Sim sim(Flavour::kLegacy, {});
  sim.Write("home/omni-bot/omnibot_et.so", "");
  sim.Write("home/omni-bot/et/user/omni-bot.cfg",
            "[ServerManager]\nMinBots = 1\n[Difficulty]\nCurrentDifficulty=3\n");
  // The paths are built from the root directory of the existing Sim, so the server is started
  // again with them once the files are in place.
  sim.Restart({"+set", "fs_basepath",    sim.root() + "/base",
               "+set", "fs_homepath",    sim.root() + "/home",
               "+set", "dedicated",      "1",
               "+set", "com_ansiColor",  "0",
               "+set", "fs_game",        "legacy",
               "+set", "omnibot_enable", "1",
               "+set", "omnibot_path",   sim.root() + "/home/omni-bot",
               "+map", "oasis"});
  sim.Input("bot minbots 2");
  // MaxBots is missing from the file, so it goes in after the last line of its section: the
  // section's lines end at index 1, and the new key is inserted at index 2, before [Difficulty].
  sim.Input("bot maxbots 4");
  // This section does not exist yet, so both its header and the key are appended at the end.
  sim.Input("bot moveskill 3");
  // The value is not an integer, so only the usage is printed and MinBots stays at 2.
  sim.Input("bot minbots many");
  // The bot command only asks for the bots to be adjusted; the count is checked after frames have
  // run.
  sim.Frames(2);
  std::ifstream in(sim.root() + "/home/omni-bot/et/user/omni-bot.cfg");
  std::stringstream file;
  file << in.rdbuf();
  // CurrentDifficulty=3 keeps its spacing because lines that are not changed are written back as
  // they were read.
  EXPECT_EQ(file.str(),
            "[ServerManager]\nMinBots = 2\nMaxBots = 4\n[Difficulty]\nCurrentDifficulty=3\n"
            "[CombatMovement]\nmoveskill = 3\n");
  int bots = 0;
  for (const Client& c : sim.server->clients()) bots += c.bot ? 1 : 0;
  EXPECT_EQ(bots, 2);
}

}  // namespace
}  // namespace etsim

namespace etsim {
namespace {

// A file that cannot be opened gives an empty string, so a result of "" does not tell a missing
// file from an empty one.
std::string FileText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// No Quarter's shrubbot: a level set by slot shows in !listplayers and is
// written to shrubbot.cfg, levels kept; !readconfig reads the file again.
TEST(AdminTest, ShrubbotSetsLevelsBySlotAndKeepsThemInItsFile) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "nq", "+map", "oasis"},
          {{"home/nq/shrubbot.cfg",
            "[level]\nlevel = 0\nname = Guest\n\n[level]\nlevel = 5\nname = Boss\nflags = *\n\n"
            "[command]\ncommand = hi\nexec = say hi\n"}});
  sim.Input("sim_addplayer Wolf 203.0.113.5:27005 0123456789ABCDEF0123456789ABCDEF");
  sim.Frames(40);
  sim.TakeConsole();

  // The file defines levels 0 and 5 only, so 7 is refused, and slot 3 has no player. The last
  // command is the one that takes effect.
  sim.Input("!setlevel 0 7");
  sim.Input("!setlevel 3 5");
  sim.Input("!setlevel 0 5");
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("^/setlevel: ^7level 7 is not defined\n"));
  EXPECT_THAT(console, HasSubstr("^/setlevel: ^7no connected player by that name or slot #\n"));
  sim.Input("!listplayers");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("  0 R  5 Wolf^7\n"));
  std::string file = FileText(sim.root() + "/home/nq/shrubbot.cfg");
  EXPECT_THAT(file, HasSubstr("guid    = 0123456789ABCDEF0123456789ABCDEF\nlevel   = 5\n"));
  EXPECT_THAT(file, HasSubstr("name    = Boss\n"));
  EXPECT_THAT(file, HasSubstr("[command]\ncommand = hi\n"));

  // An edit of the file by hand, then read again.
  sim.Write("home/nq/shrubbot.cfg",
            "[level]\nlevel = 0\n\n[admin]\nguid = 0123456789abcdef0123456789abcdef\nlevel = 0\n");
  // The player was at level 5 before this, so the 0 listed afterwards shows that the reread
  // replaced the level held in memory.
  sim.Input("!readconfig");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("readconfig: ^7loaded 1 levels, 1 admins"));
  sim.Input("!listplayers");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("  0 R  0 Wolf^7\n"));
}

// Jaymod: levels by slot and by user (the GUID's last 8 characters), the
// user database saved and loaded on command, an unknown user refused.
TEST(AdminTest, JaymodSetsLevelsAndSavesItsUserDatabaseOnCommand) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "jaymod", "+map", "oasis"},
          {{"home/jaymod/level.db", "level = 0\nname = Guest\n\nlevel = 3\nname = Mod\n"}});
  // The name contains the same bar that separates the columns of the listing, and must still come
  // through whole.
  sim.Input("sim_addplayer Wolf|5|9| 203.0.113.5:27005 0123456789ABCDEF0123456789ABCDEF");
  sim.Frames(40);
  sim.TakeConsole();

  sim.Input("!setlevel 0 3");
  sim.Input("!useredit 00000000 -level 3");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("useredit error: USER not found\n"));
  sim.Input("!listplayers");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr(" | 0| 3| Wolf|5|9|^7\n"));
  // Not written before !dbsave.
  EXPECT_EQ(FileText(sim.root() + "/home/jaymod/user.db"), "");
  // 89ABCDEF is the end of the GUID the player joined with. The level drops from 3 to 0 in memory,
  // and !dbsave then writes that 0.
  sim.Input("!useredit 89ABCDEF -level 0");
  sim.Input("!dbsave");
  EXPECT_THAT(FileText(sim.root() + "/home/jaymod/user.db"),
              HasSubstr("guid      = 0123456789ABCDEF0123456789ABCDEF\n"
                        "name      = Wolf|5|9|\nauthLevel = 0\n"));

  // The GUID is in lower case here but was in upper case at the join, so getting level 3 back also
  // shows that case is ignored. Memory held 0, so the 3 can only come from the file.
  sim.Write("home/jaymod/user.db", "guid = 0123456789abcdef0123456789abcdef\nauthLevel = 3\n");
  sim.Input("!dbload");
  sim.Input("!listplayers");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr(" | 0| 3| Wolf|5|9|^7\n"));
}

}  // namespace
}  // namespace etsim
