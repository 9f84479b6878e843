/*
 * Sends query and remote-console requests to a simulated server and compares the datagrams and
 * console text that come back, byte for byte where the format matters. Each case builds its own
 * Sim, types local commands with Input and sends requests with Query or Rcon. The clock is
 * sim.host.now, which a case moves by hand to get past a rate limit or to make a delayed answer
 * due. Several cases run both flavours, because they differ in wording, padding and limits.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "server.h"
#include "testing/sim_fixture.h"

namespace etsim {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::vector<std::string> Keys(const std::string& info) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : InfoPairs(info)) keys.push_back(key);
  return keys;
}

TEST(StatusTest, StatusResponseCarriesInfoAndPlayers) {
  Sim sim(Flavour::kLegacy, {"+map", "oasis"});
  sim.Input("sim_addplayer ^1Big^7Wolf 10.0.0.5:27960");
  sim.Input("sim_addplayer bot [BOT]Fritz");
  std::vector<std::string> answer = sim.Query("getstatus chal42");
  ASSERT_EQ(answer.size(), 1u);
  const std::string& text = answer[0];
  EXPECT_THAT(text, StartsWith("statusResponse\n\\"));
  EXPECT_THAT(text,
              HasSubstr("\\challenge\\chal42\\version\\" + std::string(kLegacyVersion) + "\n"));
  // Rows follow slot order. The human has not entered yet and shows the connecting ping of 999; a
  // bot is active at once, with ping 0.
  EXPECT_THAT(text, EndsWith("\n0 999 \"^1Big^7Wolf\"\n0 0 \"[BOT]Fritz\"\n"));
  // P holds one digit per slot: 0 for the client still connecting, then the bot's team, 1, since
  // PickTeam chooses axis when the teams are even.
  EXPECT_THAT(text, HasSubstr("\\P\\01\\"));
  EXPECT_EQ(text.find('\0'), std::string::npos);

  std::string plain = sim.Query("getstatus")[0];
  EXPECT_THAT(plain, Not(HasSubstr("\\challenge\\")));
  EXPECT_EQ(sim.Query("getstatus " + std::string(129, 'c')).size(), 0u);
}

TEST(StatusTest, StockKeepsItsVersionAndChecksTheChallenge) {
  Sim sim(Flavour::kStock, {"+map", "oasis"});
  std::string text = sim.Query("getstatus abc")[0];
  EXPECT_THAT(text, HasSubstr("\\version\\ET 2.60b linux-i386 May  8 2006\\"));
  EXPECT_THAT(text, EndsWith("\\challenge\\abc\n"));
  // The stock limit is 64 bytes, against 128 for Legacy, and a slash is among the characters it
  // refuses; both requests are dropped silently.
  EXPECT_EQ(sim.Query("getstatus " + std::string(65, 'c')).size(), 0u);
  EXPECT_EQ(sim.Query("getstatus a/b").size(), 0u);
}

TEST(InfoTest, InfoResponseKeysPerEngine) {
  Sim stock(Flavour::kStock, {"+set", "sv_privateClients", "2", "+map", "oasis"});
  std::string text = stock.Query("getinfo xxx")[0];
  ASSERT_THAT(text, StartsWith("infoResponse\n"));
  EXPECT_THAT(text, Not(EndsWith("\n")));
  EXPECT_THAT(Keys(text.substr(13)),
              ElementsAre("challenge", "protocol", "hostname", "serverload", "mapname", "clients",
                          "sv_maxclients", "gametype", "pure", "sv_allowAnonymous", "friendlyFire",
                          "maxlives", "needpass", "gamename", "g_antilag", "weaprestrict",
                          "balancedteams"));
  // The key counts public slots only: 20 less the 2 private ones.
  EXPECT_EQ(InfoGet(text.substr(13), "sv_maxclients"), "18");

  Sim legacy(Flavour::kLegacy, {"+map", "oasis"});
  text = legacy.Query("getinfo xxx")[0];
  EXPECT_THAT(Keys(text.substr(13)),
              ElementsAre("challenge", "version", "protocol", "hostname", "serverload", "mapname",
                          "clients", "humans", "sv_maxclients", "sv_privateclients", "gametype",
                          "pure", "game", "friendlyFire", "maxlives", "needpass", "gamename",
                          "g_antilag", "weaprestrict", "balancedteams", "oss"));
  EXPECT_EQ(InfoGet(text.substr(13), "gamename"), "et");
  EXPECT_EQ(InfoGet(text.substr(13), "game"), "legacy");
}

TEST(RconTest, PasswordAnswersPerEngine) {
  struct Case {
    Flavour flavour;
    const char* server_password;
    const char* request;
    const char* answer;
  };
  // An empty server password decides the answer whatever the request carries. A bare rcon has no
  // password and counts as a wrong one. The two blanks in the last request do not make an empty
  // password: tokenizing skips them, so "status" is compared with "secret".
  const Case cases[] = {
      {Flavour::kStock, "", "rcon secret status", "No rconpassword set on the server.\n"},
      {Flavour::kStock, "secret", "rcon wrong status", "Bad rconpassword.\n"},
      {Flavour::kStock, "secret", "rcon", "Bad rconpassword.\n"},
      {Flavour::kLegacy, "", "rcon secret status", "No rconpassword set on the server\n"},
      {Flavour::kLegacy, "secret", "rcon wrong status", "Bad rconpassword\n"},
      {Flavour::kLegacy, "secret", "rcon  status", "Bad rconpassword\n"},
  };
  for (const Case& c : cases) {
    // A fresh server for each case keeps the stock 500 ms pause and the Legacy buckets from
    // swallowing a later request.
    Sim sim(c.flavour, {"+set", "rconpassword", c.server_password, "+map", "oasis"});
    std::vector<std::string> answer = sim.Query(c.request);
    EXPECT_THAT(answer, ElementsAre(std::string("print\n") + c.answer)) << c.request;
  }
}

TEST(RconTest, ConsoleShowsWhoSentWhat) {
  Sim stock(Flavour::kStock, {"+set", "rconpassword", "pw", "+map", "oasis"});
  stock.TakeConsole();
  stock.Rcon("pw", "status");
  stock.Rcon("nope", "cvarlist sv_*");
  // Stock logs good and bad requests alike, but only the command's first word: "cvarlist sv_*"
  // becomes "cvarlist".
  EXPECT_EQ(stock.TakeConsole(),
            "Rcon from 127.0.0.1:50000:\nstatus\nBad rcon from 127.0.0.1:50000:\ncvarlist\n");

  Sim legacy(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  legacy.TakeConsole();
  legacy.Rcon("pw", "cvarlist  sv_*");
  legacy.Rcon("nope", "status");
  // Legacy logs only the accepted request, with its raw text and both blanks. Matching the end of
  // the console also proves that the refused one printed nothing after it.
  EXPECT_THAT(legacy.TakeConsole(), EndsWith(" Rcon from 127.0.0.1:50000: cvarlist  sv_*\n"));
}

// Two connecting clients: the datagrams split where the live ET: Legacy
// server split them, inside the first row.
TEST(RconTest, LegacyStatusSplitsLikeTheLiveServer) {
  Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  sim.Input("sim_addplayer \"^1Big ^2Bad Wolf\" 127.0.0.1:45590");
  sim.Input("sim_addplayer Player2 127.0.0.1:53273");
  sim.host.now += 600;
  std::vector<std::string> datagrams = sim.Query("rcon pw status");
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_THAT(datagrams[0], StartsWith("print\ncpu server utilization: 0 %\n"));
  EXPECT_THAT(datagrams[0], EndsWith("map                   : oasis\n\n"));
  EXPECT_THAT(datagrams[1], EndsWith("----- ---------------\n  0     0 CNCT "));
  int since = sim.server->ServerTime() - sim.server->clients()[0].connect_time;
  // Takes the first line after the 6-byte print header, line feed included. Colour codes do not
  // count towards the name column: "Big Bad Wolf" shows 12 characters, and 23 blanks fill it up to
  // 35.
  EXPECT_EQ(datagrams[2].substr(6, datagrams[2].find('\n', 6) - 5),
            "^1Big ^2Bad Wolf^7" + std::string(23, ' ') +
                Sprintf(" %7i %-21s %5i %5i %i\n", since, "127.0.0.1:45590",
                        sim.server->clients()[0].qport, 25000, since));
}

TEST(RconTest, StockStatusRowsFollowTheNameColumn) {
  Sim sim(Flavour::kStock, {"+set", "rconpassword", "pw", "+map", "oasis"});
  sim.Input("sim_addplayer bot [BOT]Fritz");
  sim.Input("sim_addplayer 16_bytes_long_nm 10.0.0.6:27960");
  sim.Frames(40);
  std::string text = sim.Rcon("pw", "status");
  const Client& human = sim.server->clients()[1];
  // The name column is 15 wide plus a blank. The 16-byte name uses up that blank, so the lastmsg
  // number follows it with no fixed separator.
  EXPECT_EQ(text,
            "map: oasis\n"
            "num score ping name            lastmsg address               qport rate\n"
            "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
            "  0     0    0 [BOT]Fritz            0 bot                       0 16384\n" +
                Sprintf("  1     0 %4i 16_bytes_long_nm%7i 10.0.0.6:27960        %5i 25000\n",
                        human.ping, sim.server->ServerTime() % 50, human.qport) +
                "\n");
}

// The patterns zarvo's parsers use for the two engines' cvar lists.
const std::regex kStockPattern(R"re(^[A-Za-z ]{8}(\w+) "(.*)"\r?$)re", std::regex::multiline);
// Flags fill exactly 13 columns here against 8 in the stock list, so a name starts where only its
// own engine's pattern looks for it. A "-" or "^3!" stands between the value and the default.
const std::regex kLegacyPattern(R"re(^[^"\r\n]{13}(\w+) +"(.*)" (?:-|\^3!) ".*"\r?$)re",
                                std::regex::multiline);

int Matches(const std::string& text, const std::regex& pattern) {
  return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), pattern),
                                        std::sregex_iterator()));
}

TEST(RconTest, CvarListsMatchEachEnginesPattern) {
  for (Flavour flavour : {Flavour::kStock, Flavour::kLegacy}) {
    Sim sim(flavour, {"+set", "rconpassword", "pw", "+set", "sv_hostname", "^1Test ^7Server",
                      "+map", "oasis"});
    sim.host.now += 600;
    std::vector<std::string> datagrams = sim.Query("rcon pw cvarlist");
    std::string text;
    for (const std::string& d : datagrams) {
      // 6 bytes of header and at most 239 of text. Joining the parts without the header restores
      // lines that were split between datagrams.
      EXPECT_LE(d.size(), 6u + 239u);
      text += d.substr(6);
    }
    int total = 0;
    std::smatch footer;
    ASSERT_TRUE(std::regex_search(text, footer, std::regex(R"(\n(\d+) total cvars)")));
    total = std::stoi(footer[1]);
    // Guards against a nearly empty list, for which the counts below would prove little.
    EXPECT_GT(total, 60);
    if (flavour == Flavour::kStock) {
      EXPECT_THAT(text, HasSubstr("S   A   sv_hostname \"^1Test ^7Server\"\n"));
      EXPECT_EQ(Matches(text, kStockPattern), total);
      EXPECT_EQ(Matches(text, kLegacyPattern), 0);
      EXPECT_THAT(text, EndsWith(Sprintf("\n%d total cvars\n%d cvar indexes\n", total, total)));
    } else {
      EXPECT_THAT(text, HasSubstr("S    A       sv_hostname                         "
                                  "\"^1Test ^7Server\" ^3! \"ETLHost\"\n"));
      // The slashes in this name are not word characters, so the Legacy pattern cannot match its
      // line: hence one match fewer than the total.
      EXPECT_THAT(
          text, HasSubstr("   R    P    //trap_GetValue                     \"700\" - \"700\"\n"));
      // Every line but //trap_GetValue's, as on the live server.
      EXPECT_EQ(Matches(text, kLegacyPattern), total - 1);
      EXPECT_EQ(Matches(text, kStockPattern), 0);
      EXPECT_THAT(text, EndsWith(Sprintf("\n%d total cvars, %d selected cvars\n%d cvar indexes\n",
                                         total, total, total)));
    }
  }
}

// A line longer than the answer buffer loses its end and its line feed:
// the next cvar's line runs on after it.
TEST(RconTest, LongCvarListLinesAreCut) {
  const std::string keywords(230, 'k');
  Sim sim(Flavour::kLegacy,
          {"+set", "rconpassword", "pw", "+set", "sv_keywords", keywords, "+map", "oasis"});
  sim.host.now += 600;
  std::string text;
  for (const std::string& d : sim.Query("rcon pw cvarlist")) text += d.substr(6);
  size_t at = text.find(" sv_keywords ");
  ASSERT_NE(at, std::string::npos);
  std::string line = text.substr(at, text.find('\n', at) - at);
  // The print with name and value is cut at 239 bytes. A blank, the 35-wide name, a blank and a
  // quote take 38, which leaves 201 of the 230 k's.
  EXPECT_EQ(line.substr(0, 239), Sprintf(" %-35s \"", "sv_keywords") + keywords.substr(0, 201));
  EXPECT_EQ(line.find(keywords), std::string::npos);
  EXPECT_GT(line.size(), 239u) << "the next line runs on";
}

TEST(RconTest, CvarQueryAnswersPerEngine) {
  Sim stock(Flavour::kStock,
            {"+set", "rconpassword", "pw", "+set", "sv_hostname", "Mine", "+map", "oasis"});
  EXPECT_EQ(stock.Rcon("pw", "sv_hostname"),
            "\"sv_hostname\" is:\"Mine^7\" default:\"ETHost^7\"\n");

  Sim legacy(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  EXPECT_EQ(legacy.Rcon("pw", "g_banIPs"), "\"g_banIPs\" is: \"^7\", the default\n");
  EXPECT_EQ(legacy.Rcon("pw", "version"),
            "\"version\" is: \"ET 2.60b linux-i386 May  8 2006^7\"\n");
  legacy.Rcon("pw", "g_gametype 2");
  EXPECT_EQ(legacy.Rcon("pw", "g_gametype"),
            "\"g_gametype\" is: \"4^7\", the default\nlatched: \"2\"\n");
  // A print too long for the answer buffer: what was buffered goes first
  // (here nothing, an empty datagram), then the print cut at 239 bytes.
  std::string bans;
  for (int i = 0; i < 30; ++i) bans += Sprintf("10.1.2.%d ", i);
  legacy.Rcon("pw", "set g_banIPs \"" + bans + "\"");
  legacy.host.now += 600;
  std::vector<std::string> datagrams = legacy.Query("rcon pw g_banIPs");
  ASSERT_EQ(datagrams.size(), 3u);
  EXPECT_EQ(datagrams[0], "print\n");
  // The text before the value is 16 bytes long, so 223 bytes of the 290-byte list fit. The rest,
  // with its closing quote, is lost and does not move to the next datagram.
  EXPECT_EQ(datagrams[1], "print\n\"g_banIPs\" is: \"" + bans.substr(0, 239 - 16));
  EXPECT_EQ(datagrams[2], "print\n default:\"^7\"\n");
}

TEST(RconTest, StockAcceptsOneRequestPer500Ms) {
  Sim sim(Flavour::kStock, {"+set", "rconpassword", "pw", "+map", "oasis"});
  sim.host.now += 1000;
  EXPECT_EQ(sim.Query("rcon pw status").size(), 1u);
  sim.host.now += 100;
  EXPECT_EQ(sim.Query("rcon wrong status").size(), 0u);  // dropped, bad or good
  // Now 450 ms after the accepted request. Dropped requests do not restart the pause; if they did,
  // the one at 550 ms would be refused as well.
  sim.host.now += 350;
  EXPECT_EQ(sim.Query("rcon pw status").size(), 0u);
  sim.host.now += 100;
  EXPECT_EQ(sim.Query("rcon wrong status").size(), 1u);  // 550 ms after the accepted one
}

TEST(RconTest, LegacyProtectionBucketPerAddress) {
  Sim sim(Flavour::kLegacy,
          {"+set", "rconpassword", "pw", "+set", "sv_protect", "1", "+map", "oasis"});
  int answered = 0;
  // The clock stands still, so the bucket fills at its burst of 10 and the last five requests get
  // nothing.
  for (int i = 0; i < 15; ++i) answered += sim.Query("rcon pw sv_hostname").empty() ? 0 : 1;
  EXPECT_EQ(answered, 10);
  EXPECT_TRUE(sim.Query("getstatus").empty());  // the same bucket
  EXPECT_FALSE(sim.Query("getstatus", Address{0x7f000002, 50000}).empty());
  sim.host.now += 2000;
  // Two periods of 1000 ms have passed, so the full bucket drops from 10 to 8 and takes requests
  // again.
  EXPECT_FALSE(sim.Query("getinfo x").empty());
}

TEST(RconTest, RunsTheRawCommandAtOnce) {
  Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"},
          {{"home/etmain/more.cfg", "set from_file 1\nstatus\n"}});
  // The command is not cut at ";": set takes the rest as its value.
  EXPECT_EQ(sim.Rcon("pw", "set a 1; set b 2"), "");
  EXPECT_EQ(sim.server->cvars().Value("a"), "1; set b 2");
  EXPECT_EQ(sim.server->cvars().Value("b"), "");
  // exec only queues the file: its output reaches the console, not the answer.
  EXPECT_EQ(sim.Rcon("pw", "exec more"), "execing more.cfg\n");
  sim.TakeConsole();
  // The frame runs the queued lines. The redirect ended with the answer, so status now prints on
  // the console.
  sim.Frames(1);
  EXPECT_EQ(sim.server->cvars().Value("from_file"), "1");
  EXPECT_THAT(sim.TakeConsole(), HasSubstr("cpu server utilization"));
  // A map change run from the remote console prints into the answer.
  std::string answer = sim.Rcon("pw", "map battery");
  EXPECT_THAT(answer, HasSubstr("Server: battery\n"));
  EXPECT_THAT(sim.TakeConsole(), Not(HasSubstr("Server: battery")));
  EXPECT_EQ(sim.Rcon("pw", "nosuchcommand"), "");
}

TEST(MisbehaviourTest, MuteDelayAndStrays) {
  Sim sim(Flavour::kLegacy, {"+set", "rconpassword", "pw", "+map", "oasis"});
  sim.Input("sim_mute 1");
  EXPECT_TRUE(sim.Query("getstatus").empty());
  sim.Input("sim_mute 0");
  sim.Input("sim_delay_ms 300");
  EXPECT_TRUE(sim.Query("getinfo x").empty());
  ASSERT_TRUE(sim.server->NextTimerMs());
  EXPECT_EQ(*sim.server->NextTimerMs(), sim.host.now + 300);
  sim.host.now += 300;
  sim.server->RunTimers();
  EXPECT_EQ(sim.host.Payloads().size(), 1u);

  sim.Input("sim_delay_ms 0");
  sim.Input("sim_stray 3");
  sim.host.sent.clear();
  sim.host.now += 600;
  sim.Query("rcon pw sv_hostname");
  // Three strays, one of each kind, are queued ahead of the real answer with the same due time,
  // and the queue keeps its order.
  ASSERT_EQ(sim.host.sent.size(), 4u);
  // rfind from position 0 can match only at the start, so this says that the first stray lacks the
  // prefix.
  EXPECT_EQ(sim.host.sent[0].bytes.rfind("\xff\xff\xff\xff", 0), std::string::npos);
  EXPECT_TRUE(sim.host.sent[1].stray);
  EXPECT_THAT(sim.host.sent[1].bytes, StartsWith("\xff\xff\xff\xffprint\n"));
  // The literal is split because "d" is a hex digit: in one piece, "\xffd" would be read as a
  // single escape.
  EXPECT_THAT(sim.host.sent[2].bytes, StartsWith("\xff\xff\xff\xff"
                                                 "disconnect"));
  EXPECT_THAT(sim.host.sent[3].bytes, StartsWith("\xff\xff\xff\xffprint\n\"sv_hostname\""));
}

}  // namespace
}  // namespace etsim
