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
  sim.Frames(1);
  EXPECT_EQ(cvars.Value("g_panzerwar"), "0");
  EXPECT_EQ(cvars.Value("g_sniperwar"), "1");
  sim.Input("!sniperwar off");
  EXPECT_EQ(cvars.Value("g_sniperwar"), "0");
  EXPECT_EQ(cvars.Value("server_motd0"), " ^NEnemy Territory ^7MOTD ");
}

TEST(ModsTest, MessagesToThePlayersShowOnTheConsoleOnlyWhenAsked) {
  Sim sim(Flavour::kLegacy,
          {"+set", "fs_game", "nq", "+set", "rconpassword", "pw", "+map", "oasis"});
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

TEST(ModsTest, AdminKickTakesASlotAndAMessage) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "nq", "+map", "oasis"});
  sim.Input("sim_addplayer Wolf 203.0.113.5:27005");
  sim.Frames(40);
  sim.TakeConsole();
  sim.Input("!kick 0 Banned for 1 day: cheating");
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
  sim.Restart({"+set", "fs_basepath",    sim.root() + "/base",
               "+set", "fs_homepath",    sim.root() + "/home",
               "+set", "dedicated",      "1",
               "+set", "com_ansiColor",  "0",
               "+set", "fs_game",        "legacy",
               "+set", "omnibot_enable", "1",
               "+set", "omnibot_path",   sim.root() + "/home/omni-bot",
               "+map", "oasis"});
  sim.Input("bot minbots 2");
  sim.Input("bot maxbots 4");
  sim.Input("bot moveskill 3");
  sim.Input("bot minbots many");
  sim.Frames(2);
  std::ifstream in(sim.root() + "/home/omni-bot/et/user/omni-bot.cfg");
  std::stringstream file;
  file << in.rdbuf();
  EXPECT_EQ(file.str(),
            "[ServerManager]\nMinBots = 2\nMaxBots = 4\n[Difficulty]\nCurrentDifficulty=3\n"
            "[CombatMovement]\nmoveskill = 3\n");
  int bots = 0;
  for (const Client& c : sim.server->clients()) bots += c.bot ? 1 : 0;
  EXPECT_EQ(bots, 2);
}

}  // namespace
}  // namespace etsim
