/*
 * Drives a simulated server from outside and checks the console text, cvars and host state that
 * result. A typical test builds a Sim from a command line, types commands through Input, lets time
 * pass with Frames and reads the output with TakeConsole. That call also empties the collected
 * text, so several tests call it and drop the result, leaving just the lines of the next command
 * to compare. The order of these calls is therefore part of each check, and moving one changes
 * which lines are seen.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <regex>

#include "server.h"
#include "testing/sim_fixture.h"

namespace etsim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The search resumes one character after a match, so overlapping matches count too: "aa" is found
// twice in "aaa".
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(PlayersTest, SameSeedSameCrowd) {
  auto run = [](const char* seed) {
    Sim sim(Flavour::kLegacy, {"+set", "sim_seed", seed, "+set", "sim_players", "4", "+set",
                               "sim_bots", "2", "+map", "oasis"});
    sim.Frames(200);
    // Only the lines about players: the banner names the temporary folder.
    std::string lines;
    std::smatch match;
    // The regex iterators point into this string and at player_line, so both need a name and must
    // live until the loop ends.
    std::string console = sim.TakeConsole();
    // The dot does not match a newline, so a match stays within its line. It starts at "Client" or
    // "Userinfo", which drops whatever stands before, such as the time.
    std::regex player_line("(Client|Userinfo).*\n");
    for (auto it = std::sregex_iterator(console.begin(), console.end(), player_line);
         it != std::sregex_iterator(); ++it) {
      lines += it->str();
    }
    return lines;
  };
  std::string first = run("7");
  EXPECT_EQ(first, run("7"));
  EXPECT_NE(first, run("8"));
  // Four players and two bots make six; 200 frames are enough for the slower ones to finish
  // loading and begin.
  EXPECT_EQ(Count(first, "ClientConnect: "), 6);
  EXPECT_EQ(Count(first, "ClientBegin: "), 6);
}

TEST(PlayersTest, ConnectionLinesOfANewClient) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  sim.TakeConsole();
  // The quotes keep the name, which has spaces and colour codes, together as one argument.
  sim.Input("sim_addplayer \"^1Big ^2Bad Wolf\" 127.0.0.1:45590 FFFFFFFFFFFFFFFFB6EDC1DC3836D80C");
  // Strips the time in front of each line, so "   50 ClientConnect: 0" becomes "ClientConnect: 0".
  // Without multiline, ^ would match at the start of the whole text alone.
  std::string console =
      std::regex_replace(sim.TakeConsole(), std::regex("^ *\\d+ ", std::regex::multiline), "");
  // The whole text is compared, so an extra line or a changed order fails too. The ping is read
  // back from the server instead of being written out here.
  EXPECT_EQ(console,
            "Client 0 connecting with " + std::to_string(sim.server->clients()[0].base_ping) +
                " challenge ping\n"
                "Writing session file session/client00.json\n"
                "ClientConnect: 0\n"
                "Userinfo: \\cl_guid\\FFFFFFFFFFFFFFFFB6EDC1DC3836D80C\\name\\^1Big ^2Bad Wolf"
                "\\rate\\25000\\snaps\\20\\cl_maxpackets\\30\\protocol\\84\\g_password\\none"
                "\\cl_wwwDownload\\0\\ip\\127.0.0.1:45590\n"
                "ClientUserinfoChanged: 0 n\\^1Big ^2Bad Wolf\\t\\3\\c\\0\\lc\\0\\r\\0\\m\\0000000"
                "\\s\\0000000\\dn\\-1\\u\\255\n");
}

// As ET: Legacy 2.85 shows a real client: the connecting line numbers the
// address's challenge entry, not the slot; the legacy mod prints the
// userinfo again as the player enters, with the weapons in its config
// string; a drop goes to the players in a "cpm", not in a console line.
TEST(PlayersTest, LegacyEnteringAndLeaving) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  sim.Input("sim_addplayer First 10.0.0.1:27960");
  // The timeout of 0 frees slot 0 without a ban. Second then gets slot 0 but the next challenge
  // entry, which is why the two numbers checked below differ.
  sim.Input("clientkick 0 0");
  sim.TakeConsole();
  sim.Input("sim_addplayer Second 10.0.0.2:27960 AAAA0000AAAA0000AAAA0000AAAA0000");
  std::string connect = sim.TakeConsole();
  EXPECT_NE(connect.find("Client 1 connecting with"), std::string::npos) << connect;
  EXPECT_NE(connect.find("ClientConnect: 0\n"), std::string::npos) << connect;
  // Gives the client time to load and enter; the lines checked next are not printed at connection.
  sim.Frames(40);
  std::string console =
      std::regex_replace(sim.TakeConsole(), std::regex("^ *\\d+ ", std::regex::multiline), "");
  EXPECT_NE(console.find("Userinfo: \\cl_guid\\AAAA0000AAAA0000AAAA0000AAAA0000\\name\\Second"),
            std::string::npos)
      << console;
  EXPECT_NE(console.find("ClientUserinfoChanged: 0 n\\Second\\t\\3\\c\\0\\lc\\0\\r\\0\\m\\0000000"
                         "\\s\\0000000\\dn\\-1\\w\\3\\lw\\3\\u\\255\nClientBegin: 0\n"),
            std::string::npos)
      << console;
  sim.Input("clientkick 0 0");
  // The stock flavour does print a broadcast line when it kicks a player who has entered; see
  // LeavingAndKicking.
  EXPECT_EQ(sim.TakeConsole().find("broadcast"), std::string::npos);
}

TEST(PlayersTest, MapRestartKeepsUserinfoChangedQuiet) {
  Sim sim(Flavour::kStock, {"+set", "sim_players", "2", "+set", "sim_bots", "1", "+map", "oasis"});
  sim.Frames(40);
  sim.TakeConsole();
  sim.Input("map_restart 0");
  std::string restart = sim.TakeConsole();
  EXPECT_EQ(Count(restart, "ClientConnect: "), 3);
  // The colon and space keep this from matching inside "ClientUserinfoChanged: ", so the two
  // counts stay apart.
  EXPECT_EQ(Count(restart, "Userinfo: "), 3);
  // A restart keeps the clients' config strings, so nothing is reported as changed. The new map
  // below clears them, and the same three clients are reported again.
  EXPECT_EQ(Count(restart, "ClientUserinfoChanged: "), 0);
  // No frames have run since the command, so humans and bot alike begin again within the restart
  // itself.
  EXPECT_EQ(Count(restart, "ClientBegin: "), 3);

  sim.Input("map battery");
  std::string new_map = sim.TakeConsole();
  EXPECT_EQ(Count(new_map, "ClientConnect: "), 3);
  EXPECT_EQ(Count(new_map, "ClientUserinfoChanged: "), 3);
  sim.Frames(40);  // the humans load the map and enter again
  EXPECT_EQ(Count(sim.TakeConsole(), "ClientBegin: "), 2);
}

TEST(PlayersTest, LeavingAndKicking) {
  Sim sim(Flavour::kStock, {"+map", "oasis"});
  sim.Input("sim_addplayer Active 10.0.0.1:27960");
  sim.Frames(40);
  // No frames follow, so this client is still connecting when it is kicked. That is why the
  // expected text has a broadcast for Active but none for Loading.
  sim.Input("sim_addplayer Loading 10.0.0.2:27960");
  sim.Input("sim_addplayer bot [BOT]Otto");
  sim.TakeConsole();
  sim.Input("clientkick 0");
  sim.Input("kick Loading");
  sim.Input("kick allbots");
  // Slot 70 lies beyond the 64 slots the server has.
  sim.Input("clientkick 70");
  EXPECT_EQ(sim.TakeConsole(),
            "broadcast: print \"Active^7 player kicked\\n\"\n"
            "ClientDisconnect: 0\n"
            "ClientDisconnect: 1\n"
            "ClientDisconnect: 2\n"
            "Bad client slot: 70\n");
}

// A kicked player is kept out for the kick's timeout (300 s unless given),
// by address and by GUID, until "cleartempbans"; a timeout of 0 keeps
// nobody out.
TEST(PlayersTest, KickedPlayersStayOutForTheTimeout) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  const std::string kRefused =
      "You have been kicked and are temporarily banned from joining this server.";
  // Wants the refusal and also no connection line. It takes the console text, so a call judges
  // just what was printed since the last one.
  auto refused = [&] {
    std::string console = sim.TakeConsole();
    return console.find(kRefused) != std::string::npos &&
           console.find("ClientConnect") == std::string::npos;
  };
  sim.Input("sim_addplayer Barred 10.0.0.1:27960 AAAA0000AAAA0000AAAA0000AAAA0000");
  sim.Input("sim_addplayer Free 10.0.0.2:27960 BBBB0000BBBB0000BBBB0000BBBB0000");
  sim.Input("clientkick 0");
  sim.Input("clientkick 1 0");
  sim.TakeConsole();
  // Port and GUID differ from Barred's, so the IP alone causes the refusal: the ban does not look
  // at the port.
  sim.Input("sim_addplayer Again 10.0.0.1:27961 CCCC0000CCCC0000CCCC0000CCCC0000");
  EXPECT_TRUE(refused()) << "the address is kept out";
  // Now the address is new and the GUID is the old one.
  sim.Input("sim_addplayer Again 10.0.0.9:27960 AAAA0000AAAA0000AAAA0000AAAA0000");
  EXPECT_TRUE(refused()) << "the GUID is kept out";
  sim.Input("sim_addplayer Free 10.0.0.2:27960 BBBB0000BBBB0000BBBB0000BBBB0000");
  EXPECT_NE(sim.TakeConsole().find("ClientConnect: "), std::string::npos) << "timeout 0";
  sim.Input("cleartempbans");
  // The same arrival that was refused above; the cleared list is the one difference.
  sim.Input("sim_addplayer Again 10.0.0.1:27961 CCCC0000CCCC0000CCCC0000CCCC0000");
  EXPECT_NE(sim.TakeConsole().find("ClientConnect: "), std::string::npos);
}

TEST(PlayersTest, ServerinfoFollowsTheClients) {
  Sim sim(Flavour::kLegacy, {"+set", "g_password", "secret", "+map", "oasis"});
  EXPECT_EQ(sim.server->cvars().Value("P"), "");
  EXPECT_EQ(sim.server->cvars().Value("g_needpass"), "1");
  sim.Input("sim_addplayer A 10.0.0.1:1");
  sim.Input("sim_addplayer B 10.0.0.2:1");
  sim.Input("sim_addplayer bot");
  sim.Input("sim_dropplayer 0");
  // Slot by slot: a dash for the dropped client in slot 0, 0 for B, who has not entered yet, and 1
  // for the bot. After 40 frames B's character is 2 and the bot's is unchanged.
  EXPECT_EQ(sim.server->cvars().Value("P"), "-01");
  EXPECT_EQ(sim.server->cvars().Value("omnibot_playing"), "1");
  sim.Frames(40);
  EXPECT_EQ(sim.server->cvars().Value("P"), "-21");
}

TEST(PlayersTest, OmnibotStartsWithItsLibraryAndFillsMinBots) {
  Sim sim(Flavour::kLegacy,
          {"+set", "omnibot_enable", "1", "+set", "omnibot_path", "", "+map", "oasis"});
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("^1Unable to Initialize Omni-Bot\n"));

  // Both files must exist before Restart, because the bots are set up while the map loads.
  sim.Write("home/omni-bot/omnibot_et.so", "");
  sim.Write("home/omni-bot/et/user/omni-bot.cfg", "[ServerManager]\nMinBots = 3\nMaxBots=6\n");
  sim.Restart({"+set", "fs_basepath",    sim.root() + "/base",
               "+set", "fs_homepath",    sim.root() + "/home",
               "+set", "dedicated",      "1",
               "+set", "com_ansiColor",  "0",
               "+set", "omnibot_enable", "1",
               "+set", "omnibot_path",   sim.root() + "/home/omni-bot",
               "+map", "oasis"});
  sim.Frames(1);
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("^2Omni-bot 0.88 initialized in 0.52 seconds.\n"));
  // Matches MinBots in the file above; no sim_bots is given, so these clients come from the config
  // alone.
  EXPECT_EQ(Count(console, "ClientBegin: "), 3);
}

TEST(MisbehaviourTest, CrashNowOrLater) {
  Sim code(Flavour::kLegacy, {"+set", "sim_crash", "3"});
  EXPECT_EQ(code.host.exit_status, 3);

  // The delay is 2000 ms, so the signal must not strike at the command. At 50 ms a frame, for
  // example, 30 frames make 1500 ms and 20 more make 2500 ms.
  Sim later(Flavour::kStock, {"+set", "sim_crash_delay_ms", "2000", "+map", "oasis"});
  later.Input("sim_crash_signal 11");
  later.Frames(30);
  EXPECT_FALSE(later.host.killed_by);
  later.Frames(20);
  EXPECT_EQ(later.host.killed_by, SIGSEGV);
}

TEST(MisbehaviourTest, FloodAndSignals) {
  Sim sim(Flavour::kStock, {"+set", "sim_ignore_term", "1", "+map", "oasis"});
  EXPECT_TRUE(sim.host.ignoring_term);
  // The server applies its knobs after each command it executes, so the host state follows without
  // waiting for a frame.
  sim.Input("sim_ignore_term 0");
  EXPECT_FALSE(sim.host.ignoring_term);
  sim.TakeConsole();
  sim.Input("sim_flood 1000");
  std::string console = sim.TakeConsole();
  EXPECT_EQ(Count(console, "etsim flood "), 1000);
  EXPECT_THAT(console, HasSubstr("etsim flood 00001000: "));
  // The knob falls back to 0, so one setting gives one flood.
  EXPECT_EQ(sim.server->cvars().Value("sim_flood"), "0");
}

TEST(MisbehaviourTest, KnobsStayOutOfListsAndInfo) {
  Sim sim(Flavour::kLegacy,
          {"+set", "rconpassword", "pw", "+set", "sim_players", "1", "+map", "oasis"});
  EXPECT_THAT(sim.Rcon("pw", "cvarlist"), Not(HasSubstr("sim_")));
  EXPECT_THAT(sim.Query("getstatus")[0], Not(HasSubstr("sim_")));
  // Hidden from the lists, a knob can still be read by its exact name.
  EXPECT_EQ(sim.Rcon("pw", "sim_players"), "\"sim_players\" is: \"1^7\" default:\"0^7\"\n");
}

}  // namespace
}  // namespace etsim
