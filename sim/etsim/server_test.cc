/*
 * Drives a simulated server the way a real one is driven, through command line, configuration
 * files, standard input, datagrams and signals, and checks what comes out. Results are read back
 * from the cvar table, the client list, the console text and what the host recorded, such as sent
 * datagrams and the exit status. Because the host only records an exit, a test can go on
 * inspecting the server after it quits. Console text gathers across steps, so several tests take
 * and drop it before the step whose output they check. Where the stock and Legacy engines differ,
 * one test runs both with the same arguments and expects different results.
 */
#include "server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include "testing/sim_fixture.h"

namespace etsim {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The two values pin the order from both sides: the file's sv_hostname beats the +set before
// +exec, and the +set after it beats the file's g_motd. The hostname line also shows that a
// trailing // remark stays out of the value.
TEST(StartTest, CommandLineRunsInOrderAfterTheConfigFiles) {
  for (Flavour flavour : {Flavour::kStock, Flavour::kLegacy}) {
    Sim sim(
        flavour, {"+set", "sv_hostname", "FromArgs", "+exec", "test.cfg", "+set", "g_motd", "late"},
        {{"home/etmain/test.cfg", "set sv_hostname \"From Cfg\" // the name\nset g_motd early\n"},
         {"home/etmain/autoexec.cfg", "set from_autoexec 1\n"}});
    EXPECT_EQ(sim.server->cvars().Value("sv_hostname"), "From Cfg");
    EXPECT_EQ(sim.server->cvars().Value("g_motd"), "late");
    EXPECT_EQ(sim.server->cvars().Value("from_autoexec"), "1");
    EXPECT_THAT(sim.TakeConsole(), HasSubstr("execing test.cfg\n"));
  }
}

// All three server.cfg files set the same cvar, so its value names the file that ran. base/nq wins
// even over home/etmain: the mod folder outranks the home path. The name without an extension is
// looked up, and reported, with .cfg added.
TEST(StartTest, ExecSearchesTheModFoldersFirst) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "nq", "+exec", "server.cfg", "+exec", "missing"},
          {{"base/etmain/server.cfg", "set where base_etmain\n"},
           {"home/etmain/server.cfg", "set where home_etmain\n"},
           {"base/nq/server.cfg", "set where base_nq\n"}});
  EXPECT_EQ(sim.server->cvars().Value("where"), "base_nq");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("couldn't exec missing.cfg\n"));
}

TEST(StartTest, BusyPortMovesToTheNextOne) {
  // The ports have to be marked busy before Start opens the socket. The host is declared before
  // the server because the server keeps a reference to it and must be destroyed first.
  FakeHost host;
  host.busy_ports = {27960, 27961};
  Server server(Flavour::kStock, host, {"+set", "net_port", "27960", "+set", "ttycon", "0"}, "/x");
  server.Start();
  EXPECT_THAT(host.err, HasSubstr("Opening IP socket: localhost:27960\n"
                                  "WARNING: UDP_OpenSocket: bind: Address already in use\n"
                                  "Opening IP socket: localhost:27961\n"));
  // Ports 27960 and 27961 are refused, so the third try gets 27962, and net_port has to report the
  // port really bound rather than the one asked for.
  EXPECT_EQ(server.cvars().Value("net_port"), "27962");
  EXPECT_THAT(host.err, HasSubstr("--- Common Initialization Complete ---\n"));
}

TEST(ConsoleInputTest, ReadsLikeANonTerminalStdin) {
  Sim sim(Flavour::kStock, {});
  // The last byte of each read is dropped, newline or not.
  sim.server->ConsoleInput("set a nonewline");
  // The first read held no newline, yet its command must not run into this one, or a would not end
  // at "nonewlin". Here the dropped byte is the final newline, so the value of c stays whole.
  sim.server->ConsoleInput("set b 1\nset c 2\n");
  sim.Frames(1);
  EXPECT_EQ(sim.server->cvars().Value("a"), "nonewlin");
  EXPECT_EQ(sim.server->cvars().Value("b"), "1");
  EXPECT_EQ(sim.server->cvars().Value("c"), "2");
  // End of input stops the reading, not the server.
  sim.server->ConsoleInput("");
  EXPECT_FALSE(sim.server->ReadingConsole());
  EXPECT_FALSE(sim.host.exit_status);
}

TEST(ConsoleInputTest, QuitExitsWithZeroUnlessIgnored) {
  Sim sim(Flavour::kLegacy, {"+set", "sim_ignore_quit", "1", "+map", "oasis"});
  sim.Input("quit");
  EXPECT_FALSE(sim.host.exit_status);
  sim.Input("sim_ignore_quit 0");
  // Drops the output so far, so that the shutdown lines checked below belong to the second quit.
  sim.TakeConsole();
  sim.Input("quit");
  // An empty optional never equals 0, so this checks both that the server exited and the code it
  // gave.
  EXPECT_EQ(sim.host.exit_status, 0);
  std::string console = sim.TakeConsole();
  EXPECT_THAT(console, HasSubstr("----- Server Shutdown (Server quit) -----\n"));
  EXPECT_THAT(console, HasSubstr("Network shutdown\n"));
}

TEST(MapTest, LoadsKnownMapsOnlyAndAnswersOnlyWithAMap) {
  Sim sim(Flavour::kLegacy, {"+map", "nosuchmap"});
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("Can't find map maps/nosuchmap.bsp\n"));
  EXPECT_FALSE(sim.server->MapRunning());
  EXPECT_TRUE(sim.Query("getstatus").empty());
  EXPECT_TRUE(sim.Query("rcon x status").empty());

  // A map inside a pk3 of the search path counts as installed.
  std::string zip_entry = "maps/te_escape2.bsp";
  // A zip central directory record: 4 signature bytes and 24 zeros put the name length at offset
  // 28, and 17 more zeros complete the 46-byte header before the name. The length is written as
  // one byte, which is enough for this 19-character name.
  std::string central = std::string("PK\x01\x02", 4) + std::string(24, '\0') +
                        std::string(1, static_cast<char>(zip_entry.size())) +
                        std::string(17, '\0') + zip_entry;
  // The 22-byte end record: one entry on this disk and in total, the directory's size (46 + 19 =
  // 65), then a zero offset, as the directory is the first thing in the file. The explicit lengths
  // keep the embedded NUL bytes, which would otherwise end the strings.
  std::string end = std::string("PK\x05\x06", 4) + std::string(4, '\0') +
                    std::string("\x01\0\x01\0", 4) +
                    std::string(1, static_cast<char>(central.size())) + std::string(3, '\0') +
                    std::string(6, '\0');
  // The archive appears while the server is already running, so the map command has to find it
  // without a restart. It has a directory but no file data, so the lookup can rely on the listed
  // names alone.
  sim.Write("base/etmain/z_maps.pk3", central + end);
  sim.Input("map te_escape2");
  EXPECT_TRUE(sim.server->MapRunning());
  EXPECT_EQ(sim.server->cvars().Value("mapname"), "te_escape2");
  EXPECT_EQ(sim.Query("getinfo x").size(), 1u);
}

TEST(SignalTest, EachEngineEndsItsOwnWay) {
  Sim stock(Flavour::kStock, {"+map", "oasis"});
  stock.server->Signal(SIGTERM);
  // The stock engine's message is the whole of standard output, whereas Legacy's is looked for in
  // its console text and comes with exit status 1.
  EXPECT_EQ(stock.host.out, "Received signal 15, exiting...\n");
  EXPECT_EQ(stock.host.exit_status, 0);

  Sim legacy(Flavour::kLegacy, {"+map", "oasis"});
  legacy.TakeConsole();
  legacy.server->Signal(SIGTERM);
  EXPECT_EQ(legacy.host.exit_status, 1);
  EXPECT_THAT(legacy.TakeConsole(), HasSubstr("Received signal 15, exiting...\n"));
}

TEST(ArchiveTest, ArchivedCvarsSurviveARestart) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  sim.Input("set g_banIPs \"1.2.3.4 \"");
  sim.Input("quit");
  ASSERT_EQ(sim.host.exit_status, 0);
  auto saved = ReadTextFile(sim.root() + "/home/legacy/etconfig_server.cfg");
  ASSERT_TRUE(saved);
  // The trailing space is part of the value and must survive both the writing here and the reading
  // after the restart.
  EXPECT_THAT(*saved, HasSubstr("seta g_banIPs \"1.2.3.4 \"\n"));
  EXPECT_THAT(*saved, Not(HasSubstr("sim_")));
  sim.Restart();
  EXPECT_EQ(sim.server->cvars().Value("g_banIPs"), "1.2.3.4 ");
}

// The legacy mod's default configuration sets a few cvars at every map
// start, undoing what was set before; the other mods have their own cvars.
TEST(MapTest, LegacyModConfigurationRunsAtEveryMapStart) {
  Sim sim(Flavour::kLegacy, {"+set", "fs_game", "legacy", "+map", "oasis"});
  sim.Frames(1);
  sim.Input("set g_gravity 400");
  sim.Input("set g_friendlyFire 0");
  EXPECT_EQ(sim.server->cvars().Value("g_gravity"), "400");
  sim.Input("map_restart 0");
  sim.Frames(1);
  EXPECT_EQ(sim.server->cvars().Value("g_gravity"), "800");
  EXPECT_EQ(sim.server->cvars().Value("g_friendlyFire"), "1");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("Loading config: defaultpublic\n"));

  sim.Input("set g_customConfig \"\"");
  sim.Input("set g_gravity 400");
  sim.Input("map_restart 0");
  sim.Frames(1);
  EXPECT_EQ(sim.server->cvars().Value("g_gravity"), "400");

  // Nothing here sets these cvars, so 1.4 and 320 come from the nq mod itself. Its gravity of 400
  // outlives the same restart that put the legacy mod back to 800.
  Sim nq(Flavour::kLegacy, {"+set", "fs_game", "nq", "+map", "oasis"});
  EXPECT_EQ(nq.server->cvars().Value("g_doubleJumpHeight"), "1.4");
  EXPECT_EQ(nq.server->cvars().Value("g_speed"), "320");
  nq.Input("set g_gravity 400");
  nq.Input("map_restart 0");
  nq.Frames(1);
  EXPECT_EQ(nq.server->cvars().Value("g_gravity"), "400");
}

TEST(MapTest, RotationFollowsNextmapAfterTheTimeLimit) {
  Sim sim(Flavour::kStock, {"+exec", "server.cfg"},
          {{"home/etmain/server.cfg",
            "set timelimit 0.01\n"
            "set d1 \"map oasis ; set nextmap vstr d2\"\n"
            "set d2 \"map battery ; set nextmap vstr d1\"\n"
            "vstr d1\n"}});
  EXPECT_EQ(sim.server->cvars().Value("mapname"), "oasis");
  // A timelimit of 0.01 minutes is 600 ms, or 12 frames of 50 ms, so 13 frames are just past it.
  sim.Frames(13);
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("Exit: Timelimit hit.\n"));
  // Leaves time for the intermission to end and nextmap to run. Battery has the same short limit,
  // so many more frames could rotate the server back to oasis.
  sim.Frames(200);
  EXPECT_EQ(sim.server->cvars().Value("mapname"), "battery");
  // Shows that d2 ran to its end: its quoted text is kept whole by set, and the part after the
  // semicolon runs only when vstr executes it.
  EXPECT_EQ(sim.server->cvars().Value("nextmap"), "vstr d1");
}

TEST(MapTest, KillserverStopsAnswering) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  EXPECT_EQ(sim.Query("getstatus").size(), 1u);
  sim.Input("killserver");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("----- Server Shutdown (killserver) -----\n"));
  EXPECT_TRUE(sim.Query("getstatus").empty());
  sim.Input("status");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("Server is not running.\n"));
}

TEST(HeartbeatTest, MastersGetHeartbeatsWhenDedicatedIs2) {
  std::vector<std::string> args = {"+set",       "dedicated",      "2",    "+set",
                                   "sv_master1", "10.0.0.9:27999", "+set", "sv_master2",
                                   "",           "+map",           "oasis"};
  Sim stock(Flavour::kStock, args);
  stock.Frames(1);
  // Stops the test here if nothing was sent, since the next lines index the first datagram.
  ASSERT_EQ(stock.host.sent.size(), 1u);
  EXPECT_EQ(stock.host.sent[0].to.ToString(), "10.0.0.9:27950");  // the port is ignored
  EXPECT_EQ(stock.host.sent[0].bytes, "\xff\xff\xff\xffheartbeat EnemyTerritory-1\n");

  Sim legacy(Flavour::kLegacy, args);
  legacy.Frames(1);
  ASSERT_EQ(legacy.host.sent.size(), 1u);
  EXPECT_EQ(legacy.host.sent[0].to.ToString(), "10.0.0.9:27999");
  legacy.Input("quit");
  EXPECT_EQ(legacy.host.sent.back().bytes, "\xff\xff\xff\xffheartbeat ETFlatline-1\n");
}

}  // namespace
}  // namespace etsim

namespace etsim {
namespace {

// Counts each slot in use, so a client still connecting counts too. The address must match with
// its port; 0 means the player was turned away.
int Connected(const Server& server, const std::string& address) {
  int n = 0;
  for (const Client& c : server.clients()) {
    if (c.state != ClientState::kFree && c.address == address) ++n;
  }
  return n;
}

TEST(IPFilterTest, AnswersLikeTheLegacyMod) {
  Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  struct Case {
    std::string command, answer;
  } cases[] = {
      {"addip 1.2.3", ""},
      {"addip 999.1.1.1", ""},
      {"addip 10.1.2.3", ""},
      {"addip 10.1.2.3", ""},
      {"removeip 10.1.2.3", "Removed\n"},
      {"removeip abc", "Bad filter address: abc\n"},
      {"removeip 10.9.9.9", "Didn't find 10.9.9.9\n"},
      {"listip", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(sim.Rcon("pw", c.command), c.answer) << c.command;
  // A missing last part becomes a wildcard, and 999 wraps to a byte: 999 - 3 * 256 = 231.
  EXPECT_EQ(sim.server->cvars().Value("g_banIPs"), "1.2.3.* 231.1.1.1 10.1.2.3 ");
  sim.TakeConsole();
  // The answer to listip over rcon does not carry the list; its text reaches the console only when
  // the next frame runs.
  sim.Frames(1);
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("\"g_banIPs\" is: \"1.2.3.* 231.1.1.1 10.1.2.3 ^7\""));
}

// The cvar has room for 17 addresses of 14 characters; the 18th stays in
// the filter until the next map, which rebuilds the filter from the cvar.
TEST(IPFilterTest, OverflowingEntriesLastUntilTheNextMap) {
  Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  // Adds .211 to .227. Each entry takes 14 characters and a space, so 17 of them fill 17 * 15 =
  // 255 characters, and one more would need 270.
  for (int i = 1; i <= 17; ++i) {
    ASSERT_EQ(sim.Rcon("pw", "addip 198.51.100.2" + std::to_string(10 + i)), "") << i;
  }
  EXPECT_EQ(sim.server->cvars().Value("g_banIPs").size(), 255u);
  EXPECT_EQ(sim.Rcon("pw", "addip 198.51.100.228"),
            "g_banIPs overflowed at MAX_CVAR_VALUE_STRING\n");
  EXPECT_EQ(sim.server->cvars().Value("g_banIPs").size(), 255u);

  // .228 is only in the filter in memory and .211 is also in the cvar. Both are refused now; after
  // the map command only the one in the cvar still is.
  sim.Rcon("pw", "sim_addplayer Cheat 198.51.100.228:27960");
  sim.Rcon("pw", "sim_addplayer Other 198.51.100.211:27960");
  sim.Frames(1);
  EXPECT_EQ(Connected(*sim.server, "198.51.100.228:27960"), 0) << "the filter in memory has it";
  EXPECT_EQ(Connected(*sim.server, "198.51.100.211:27960"), 0);

  sim.Rcon("pw", "map oasis");
  sim.Rcon("pw", "sim_addplayer Cheat 198.51.100.228:27960");
  sim.Rcon("pw", "sim_addplayer Other 198.51.100.211:27960");
  sim.Frames(1);
  EXPECT_EQ(Connected(*sim.server, "198.51.100.228:27960"), 1) << "gone with the new map";
  EXPECT_EQ(Connected(*sim.server, "198.51.100.211:27960"), 0);
}

}  // namespace
}  // namespace etsim
