// The monitor through the real ET: Legacy game client, against a UDP peer
// on loopback that answers as the engine does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "etproto/game_client.h"
#include "etproto/testing/udp_peer.h"
#include "monitor/monitor.h"

namespace zarvo::monitor {
namespace {

using etproto::testing::UdpPeer;

// The two occupied codes in `\P\2-1` are slot 0 (allies) and slot 2 (axis), with slot 1 free. They
// must agree with the rows of kTable, because the expected teams are joined to those rows by slot
// number.
constexpr char kStatus[] =
    "statusResponse\n"
    R"(\sv_hostname\^1Big ^7Server\mapname\oasis\gamename\legacy\g_gametype\4)"
    R"(\sv_maxclients\20\omnibot_playing\1\P\2-1)"
    "\n0 0 \"[BOT]Fritz\"\n5 48 \"^1Big ^2Bad Wolf\"\n";

// The status table of etlded, split over two datagrams as the engine does.
const std::vector<std::string> kTable = {
    "print\nmap                   : oasis\n\n"
    "num score ping name                                lastmsg address               "
    "qport rate  lastConnectTime\n"
    "--- ----- ---- ----------------------------------- ------- --------------------- "
    "----- ----- ---------------\n"
    "  0     0    0 ",
    "print\n[BOT]Fritz^7                                0 bot                       0 16384 "
    "600000\n"
    "  2     5   48 ^1Big ^2Bad Wolf^7                             50 10.0.0.6:27960         "
    "1234 25000 300000\n\n",
};

TEST(MonitorOverUDP, JoinsTheLegacyTableWithTheConsoleGUIDs) {
  // The peer answers by the kind of request: one datagram for the status question, two for the
  // remote console, and an empty list for anything else.
  UdpPeer game([](std::string_view request) {
    std::vector<std::string> answer;
    if (size_t at = request.find("getstatus "); at != std::string_view::npos) {
      // The engine repeats the request's challenge at the end of its info string.
      std::string status = kStatus;
      // The challenge starts 10 characters after `at`, the length of "getstatus ". It goes in
      // front of "\n0 0", so it closes the info line and stays out of the player rows. The first
      // player row of kStatus must therefore keep starting with "0 0", or find() returns npos and
      // insert() throws.
      status.insert(status.find("\n0 0"), "\\challenge\\" + std::string(request.substr(at + 10)));
      answer.push_back(UdpPeer::oob(status));
    }
    if (request.ends_with("rcon secret status")) {
      // The cut falls inside the row of slot 0, after its ping, so that row parses only if the
      // client drops the second "print" header and joins the parts.
      for (const std::string& part : kTable) answer.push_back(UdpPeer::oob(part));
    }
    return answer;
  });
  // Declared before cfg and mon so that it is destroyed after them: GameClientQueries keeps only a
  // reference to it.
  etproto::ETLegacyClient client;
  Config cfg;
  cfg.Client = std::make_shared<GameClientQueries>(client);
  cfg.Addr = game.address();
  cfg.RconPassword = [] { return std::string("secret"); };
  Monitor mon(std::move(cfg));
  // The Userinfo line carries the GUID but no slot. Only the lines around it name client 2, so
  // their order matters for the GUID expected on slot 2 below.
  for (std::string_view line : {"   96750 ClientConnect: 2",
                                R"(   96750 Userinfo: \cl_guid\FFFFB6EDC1DC3836D80C\name\Wolf)",
                                "   96750 ClientUserinfoChanged: 2 n\\^1Big ^2Bad Wolf\\t\\1"}) {
    mon.ConsoleLine(client.ConsoleLine(line));
  }

  mon.Poll(Context::background());
  Result<Stats> stats = mon.Stats();
  ASSERT_TRUE(stats) << mon.Snapshot().Error;
  EXPECT_EQ(stats->hostname, "Big Server");
  EXPECT_EQ(stats->mod.name, "ET: Legacy");
  // Two player rows less the one bot of `omnibot_playing`.
  EXPECT_EQ(stats->players.humans, 1);

  Result<std::vector<Player>> players = mon.Players(Context::background());
  ASSERT_TRUE(players);
  ASSERT_EQ(players->size(), 2u);
  EXPECT_EQ((*players)[0], (Player{0, "[BOT]Fritz", "[BOT]Fritz", 0, 0, etproto::Team::kAllies,
                                   true, "", "", ""}));
  // The team comes from the status answer, the address from the table and the GUID from the
  // console lines, all meeting on slot 2.
  EXPECT_EQ((*players)[1],
            (Player{2, "Big Bad Wolf", "^1Big ^2Bad Wolf", 5, 48, etproto::Team::kAxis, false, "",
                    "10.0.0.6:27960", "FFFFB6EDC1DC3836D80C"}));
}

}  // namespace
}  // namespace zarvo::monitor
