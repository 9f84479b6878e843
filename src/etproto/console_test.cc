/*
 * Feeds fixed console texts to the parsers of the status table, the cvar listing, a single cvar's
 * answer and the remote-console echo, and compares what comes back with values written out by
 * hand. Both engines' forms are covered, which differ in the number of status columns and in the
 * width of the cvar flags. Tests with many inputs keep them in a local table of cases and print
 * the failing input. They share only constant texts and a helper that cuts lines, so their order
 * does not matter.
 */
#include "etproto/console.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace zarvo::etproto {
namespace {

// The stock engine's "status", laid out as its printf calls do.
const std::string kStockStatus =
    "map: oasis\n"
    "num score ping name            lastmsg address               qport rate\n"
    "--- ----- ---- --------------- ------- --------------------- ----- -----\n"
    "  1    12    0 [BOT]Fritz            0 bot                       0 16384\n"
    "  2     0 CNCT Player2             400 10.0.0.5:27960         4321 25000\n"
    "  3     5   48 ^1Big ^2Bad Wolf     50 10.0.0.6:27960         1234 25000\n"
    "\n";

// ET: Legacy's "status": the three datagrams of a live answer, joined. The
// second datagram ended inside a row.
const std::string kLegacyStatus =
    "cpu server utilization: 0 %\navg response time     : 0 ms\nserver time           : 100750\n"
    "internal time         : 100577\nmap                   : tiny\n\n"
    "num score ping name                                lastmsg address               qport rate  "
    "lastConnectTime\n"
    "--- ----- ---- ----------------------------------- ------- --------------------- ----- ----- "
    "---------------\n"
    "  0     0 CNCT "
    "^1Big ^2Bad Wolf^7                           4000 127.0.0.1:45590        1234 25000 4000\n"
    "  1     0 CNCT Player2^7                                2000 127.0.0.1:53273        4321 "
    "25000 "
    "2000\n\n";

TEST(ParseRconStatusTest, StockTable) {
  Result<RconStatus> st = parseRconStatus(kStockStatus, 4);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->map, "oasis");
  // The braces fill RconPlayer in field order: slot, score, ping, state, name, last_msg, address,
  // qport, rate. A new or moved field shifts all these lists. The CNCT row has ping -1 and a
  // state, while the bot's 0 is a real ping with an empty state.
  std::vector<RconPlayer> want{
      {1, 12, 0, "", "[BOT]Fritz", 0, "bot", 0, 16384},
      {2, 0, -1, "CNCT", "Player2", 400, "10.0.0.5:27960", 4321, 25000},
      {3, 5, 48, "", "^1Big ^2Bad Wolf", 50, "10.0.0.6:27960", 1234, 25000},
  };
  EXPECT_EQ(st->players, want);
  // The address column decides this, not the [BOT] in the name.
  EXPECT_TRUE(st->players[0].Bot());
  EXPECT_FALSE(st->players[1].Bot());
}

// Columns are counted from the right: in row 0 the last 4000 is read past, then come rate 25000,
// qport 1234, the address and lastmsg 4000. What is left after the ping is the name, blanks
// included.
TEST(ParseRconStatusTest, LegacyTableWithFiveColumns) {
  Result<RconStatus> st = parseRconStatus(kLegacyStatus, 5);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->map, "tiny");
  std::vector<RconPlayer> want{
      {0, 0, -1, "CNCT", "^1Big ^2Bad Wolf^7", 4000, "127.0.0.1:45590", 1234, 25000},
      {1, 0, -1, "CNCT", "Player2^7", 2000, "127.0.0.1:53273", 4321, 25000},
  };
  EXPECT_EQ(st->players, want);
  // With four columns the fifth would be read as the rate.
  EXPECT_FALSE(parseRconStatus(kLegacyStatus, 4)) << "lastmsg would be 127.0.0.1:45590";
}

TEST(ParseRconStatusTest, Rows) {
  const std::string head = "map: fueldump\r\n--- ----- ----\r\n";
  struct Case {
    std::string row;
    int columns;
    RconPlayer want;
  };
  // The first row's name ends in digits itself: of LongPlayerName161234567 exactly seven
  // characters, 1234567, go to lastmsg and the 16 stays in the name. The third row has the same
  // name with its lastmsg set apart, so nothing may be split off. The ZMBI row has no name at all,
  // and the last row keeps the two blanks inside "padded  name" but loses those around it.
  const Case cases[] = {
      // A name of 16 bytes or more runs into a lastmsg of 7 digits.
      {"  4     0   50 LongPlayerName161234567 10.0.0.7:27960         1111 25000",
       4,
       {4, 0, 50, "", "LongPlayerName16", 1234567, "10.0.0.7:27960", 1111, 25000}},
      {"  4     0   50 A Long Player Name1000000 10.0.0.7:27960         1111 25000",
       4,
       {4, 0, 50, "", "A Long Player Name", 1000000, "10.0.0.7:27960", 1111, 25000}},
      {"  4     0   50 LongPlayerName16      12 10.0.0.7:27960         1111 25000",
       4,
       {4, 0, 50, "", "LongPlayerName16", 12, "10.0.0.7:27960", 1111, 25000}},
      {"  5    -3 ZMBI                     9 10.0.0.8:27960            7 25000\r",
       4,
       {5, -3, -1, "ZMBI", "", 9, "10.0.0.8:27960", 7, 25000}},
      {"  6     1 DEMO Demo^7                          0 invalid                    0 25000 0",
       5,
       {6, 1, -1, "DEMO", "Demo^7", 0, "invalid", 0, 25000}},
      {" 63 99999  999    padded  name      1 [::1]:27960 65535 90000",
       4,
       {63, 99999, 999, "", "padded  name", 1, "[::1]:27960", 65535, 90000}},
  };
  for (const Case& c : cases) {
    // Each row stands alone in its table, with CR LF line ends and a blank line after it, so a
    // stray carriage return in the map or the last number, or a blank line taken for a row, would
    // show.
    Result<RconStatus> st = parseRconStatus(head + c.row + "\r\n\r\n", c.columns);
    ASSERT_TRUE(st) << c.row << ": " << st.error().message();
    EXPECT_EQ(st->map, "fueldump");
    ASSERT_EQ(st->players.size(), 1u) << c.row;
    EXPECT_EQ(st->players[0], c.want) << c.row;
  }
}

// The separator alone makes a valid, empty table, and a missing map line is no error. Without the
// separator even an empty text is an error, which tells an idle server from an answer that is no
// status at all.
TEST(ParseRconStatusTest, TablesWithoutRows) {
  Result<RconStatus> st = parseRconStatus("--- ----- ----\n", 4);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->map, "");
  EXPECT_TRUE(st->players.empty());

  EXPECT_EQ(parseRconStatus("Server is not running.\n", 4).error().message(),
            "rcon status: no player table");
  EXPECT_EQ(parseRconStatus("", 5).error().message(), "rcon status: no player table");
}

TEST(ParseRconStatusTest, Errors) {
  // A good row comes before the bad one, so the error has to name the second row, and one bad row
  // fails the whole answer.
  const std::string head = "map: oasis\n---\n  1    12    0 ok  0 bot 0 16384\n";
  struct Case {
    std::string row;
    std::string want;
  };
  // The row with x, abc and y shows that the failed conversions of a row are gathered, left to
  // right, one to a line. In LongPlayerName161234567x the last seven characters are "234567x", not
  // all digits, so the word is not split and counts as a missing column. The 12x after "Big Wolf"
  // stands as a word of its own and is reported as a bad number instead.
  const Case cases[] = {
      {"  1    12", "rcon status line \"  1    12\": want num score ping"},
      {"  1    12    0 ", "rcon status line \"  1    12    0 \": want 4 columns after the name"},
      {"  1 2 3 name 0 bot 16384",
       "rcon status line \"  1 2 3 name 0 bot 16384\": want 4 columns after the name"},
      {"  x    12  abc Name 1 bot 0 y",
       "rcon status line \"  x    12  abc Name 1 bot 0 y\": invalid integer \"x\"\n"
       "invalid integer \"abc\"\ninvalid integer \"y\""},
      {"  1    12    0 LongPlayerName161234567x bot 0 1",
       "rcon status line \"  1    12    0 LongPlayerName161234567x bot 0 1\": "
       "want 4 columns after the name"},
      {"  1    12    0 Big Wolf 12x bot 0 1",
       "rcon status line \"  1    12    0 Big Wolf 12x bot 0 1\": invalid integer \"12x\""},
  };
  for (const Case& c : cases) {
    Result<RconStatus> st = parseRconStatus(head + c.row + "\n", 4);
    // This must stop the test, since the next line reads the error of a result that has to have
    // failed.
    ASSERT_FALSE(st) << c.row;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST(ParseCvarsTest, StockListing) {
  const std::string listing =
      "S   A   sv_hostname \"^1Test ^7Server\"\n"
      "S    L  g_gametype \"2\"\r\n"
      "S R     version \"ET 2.60b linux-i386 May  8 2006\"\n"
      "        Quoted \"say \"hi\"\"\n"
      "    A   g_gametype \"5\"\n"
      "S   A   sv_hostname\t\"tab\"\n"
      "\n3 total cvars\n3 cvar indexes\n";
  // The second g_gametype line wins with 5. The tab line is no cvar line, as a blank must follow
  // the name, so sv_hostname keeps its first value. The value of Quoted runs to the last quote of
  // its line, which keeps the quotes around hi.
  InfoMap want{{"sv_hostname", "^1Test ^7Server"},
               {"g_gametype", "5"},
               {"version", "ET 2.60b linux-i386 May  8 2006"},
               {"quoted", "say \"hi\""}};
  EXPECT_EQ(parseCvars(listing, CvarPattern::kETDed), want);
  // Legacy's pattern wants a second quoted string, the default, which no stock line has.
  EXPECT_TRUE(parseCvars(listing, CvarPattern::kETLDed).empty());
}

TEST(ParseCvarsTest, LegacyListing) {
  const std::string listing =
      "S    A       sv_hostname                         \"^1Test ^7Server\" ^3! \"ETLHost\"\n"
      "     A       g_banIPs                            \"1.2.3.* 231.1.1.1 \" ^3! \"\"\n"
      "   R    P    //trap_GetValue                     \"700\" - \"700\"\n"
      "S  R         version                             \"ET 2.60b linux-x86_64 May  8 2006\" - "
      "\"ET 2.60b linux-x86_64 May  8 2006\"\n"
      "          ?  sv_master3                          \"\" - \"\"\r\n"
      "     A C   N cm_playerCurveClip                  \"1\" - \"1\"\n"
      "     A       G_Mixed                             \"v\" ^3! \"d\"\n"
      "\n359 total cvars, 1 selected cvars\n359 cvar indexes\n";
  // The //trap_GetValue line is left out because its name does not start with a word character. An
  // empty value still makes an entry, as for sv_master3, and the blank at the end of g_banIPs is
  // kept.
  InfoMap want{{"sv_hostname", "^1Test ^7Server"},
               {"g_banips", "1.2.3.* 231.1.1.1 "},
               {"version", "ET 2.60b linux-x86_64 May  8 2006"},
               {"sv_master3", ""},
               {"cm_playercurveclip", "1"},
               {"g_mixed", "v"}};
  EXPECT_EQ(parseCvars(listing, CvarPattern::kETLDed), want);
  EXPECT_TRUE(parseCvars(listing, CvarPattern::kETDed).empty());
}

// What the engines send for a line longer than one print can carry: the
// flag columns, then the rest of the line cut at 239 characters with its
// line end, the next line running on after it.
std::string cutLine(std::string_view flags, std::string rest) {
  // The flags do not count towards the cut. Callers pass them one blank short because that blank
  // opens the rest: 12 + 1 makes Legacy's 13 columns, 7 + 1 the stock engine's 8. A rest of 239
  // characters or fewer passes unchanged, line end included.
  return std::string(flags) + rest.substr(0, kConsolePrintCut);
}

TEST(ParseCvarsTest, CutLinesLeaveTheNextCvarWhole) {
  const std::string keywords(230, 'k');
  std::string legacy =
      cutLine("S    A      ", fmt::format(" {:<35} \"{}\" ^3! \"\"\n", "sv_keywords", keywords)) +
      "S    L       g_gametype                          \"4\" - \"4\"\n" +
      cutLine("     A      ",
              fmt::format(" {:<35} \"{}\" ^3! \"\"\n", "g_banIPs", std::string(300, '1'))) +
      cutLine("     A      ",
              fmt::format(" {:<35} \"{}\" ^3! \"\"\n", "g_motd", std::string(300, 'm'))) +
      "     A       timelimit                           \"20\" ^3! \"0\"\n";
  // The cut g_banIPs line is followed by g_motd, which is cut too, so the second of them starts in
  // the middle of a text line and must still be found, as must timelimit after it.
  CvarListing got = parseCvarListing(legacy, CvarPattern::kETLDed);
  EXPECT_EQ(got.cvars.at("g_gametype"), "4");
  EXPECT_EQ(got.cvars.at("timelimit"), "20");
  // Before the value stand 38 counted characters: a blank, the name padded to 35, a blank and the
  // quote. That leaves 239 - 38 = 201 of the 230 letters.
  EXPECT_EQ(got.cvars.at("sv_keywords"), keywords.substr(0, 239 - 38));
  EXPECT_EQ(got.cvars.at("g_banips"), std::string(239 - 38, '1'));
  // The names come in listing order and in lower case, like the keys of the map.
  EXPECT_EQ(got.cut, (std::vector<std::string>{"sv_keywords", "g_banips", "g_motd"}));

  std::string stock = cutLine("S   A  ", fmt::format(" {} \"{}\"\n", "sv_keywords", keywords)) +
                      "S    L  g_gametype \"5\"\n";
  // Here 14 characters precede the value, a blank, the 11 of sv_keywords, a blank and the quote,
  // so 225 of the 230 letters fit and the closing quote is lost.
  got = parseCvarListing(stock, CvarPattern::kETDed);
  EXPECT_EQ(got.cvars.at("g_gametype"), "5");
  EXPECT_EQ(got.cut, std::vector<std::string>{"sv_keywords"});

  // A line just short of the cut is whole.
  std::string whole = fmt::format("S   A   {} \"{}\"\n", "g_motd", std::string(228, 'x'));
  // Counted with the blank before the name, this is 1 + 6 + 2 + 228 + 2 = 239 characters, so the
  // line end is the last one that fits. One more x would lose it.
  got = parseCvarListing(whole, CvarPattern::kETDed);
  EXPECT_TRUE(got.cut.empty());
  EXPECT_EQ(got.cvars.at("g_motd").size(), 228u);
}

TEST(ParseCvarPrintTest, BothEnginesForms) {
  struct Case {
    std::string_view answer;
    std::optional<std::string> want;
  } cases[] = {
      {"\"g_motd\" is:\"hi ^1there^7\" default:\"^7\"\n", "hi ^1there"},
      {"\"g_motd\" is: \"hi^7\", the default\n", "hi"},
      {"\"G_MOTD\" is: \"a^7\"b^7\" default:\"x^7\"\nlatched: \"y\"\n", "a^7\"b"},
      {"\"g_motd\" is: \"cut short", std::nullopt},
      {"\"g_other\" is: \"x^7\"\n", std::nullopt},
      {"Cvar g_motd does not exist.\n", std::nullopt},
  };
  // The value ends at the ^7 and quote that close it, not at the first such pair: a^7"b^7" gives
  // a^7"b. The name matches in any case, and an answer cut inside the value gives nothing rather
  // than a part of it.
  for (const Case& c : cases) {
    EXPECT_EQ(parseCvarPrint(c.answer, "g_motd"), c.want) << c.answer;
  }
}

// Our own commands' echoes, in both engines' forms; nobody else's, and no
// line that only looks like one.
TEST(FindRconEchoTest, TellsOurEchoesInBothForms) {
  struct Case {
    std::string_view line;
    std::optional<bool> next;  // the command on the next line; nothing: no echo
  };
  const Case cases[] = {
      {"   96750 Rcon from 127.0.0.1:5000: status", false},
      {"Rcon from 127.0.0.1:5000: status", false},
      {"Rcon from 127.0.0.1:5000:", true},
      {"Rcon from 127.0.0.1:5000: say a:", false},
      {"Rcon from 127.0.0.1:50001: status", false},
      {"Rcon from 127.0.0.10:5000: status", std::nullopt},
      {"Rcon from 10.0.0.1:5000: status", std::nullopt},
      {"say: Wolf: Rcon from 127.0.0.1:5000: status", std::nullopt},
      {"   96750 status", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    std::optional<RconEcho> echo = findRconEcho(c.line, "127.0.0.1");
    EXPECT_EQ(echo.has_value(), c.next.has_value()) << c.line;
    // The check above does not stop the test on a mismatch, so both must hold a value before they
    // are read.
    if (echo && c.next) {
      EXPECT_EQ(echo->commandOnNextLine, *c.next) << c.line;
    }
  }
  // An empty address matches nothing, even where the text around it would fit.
  EXPECT_FALSE(findRconEcho("Rcon from :", ""));
}

}  // namespace
}  // namespace zarvo::etproto
