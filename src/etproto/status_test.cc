/*
 * Feeds the parsers of info strings, status answers, server info and master lists with captured
 * and hand-made payloads. The captured answers show that a whole real datagram is read; the tables
 * then go through the edge cases of blanks, quotes, encoding and broken records. Error texts are
 * compared in full, so a change of wording in the parsers shows up here.
 */
#include "etproto/status.h"

#include <gtest/gtest.h>

namespace zarvo::etproto {
namespace {

using namespace std::string_literals;

// An ET: Legacy 2.85 answer to "getstatus chal42", as received (two clients
// still connecting).
const std::string kLegacyStatusResponse =
    "statusResponse\n\\mod_url\\www.etlegacy.com\\mod_version\\2.85-dirty\\P\\00\\g_axismaxlives\\0"
    "\\g_alliedmaxlives\\0\\voteFlags\\4224\\g_balancedteams\\1\\g_oss\\0\\gamename\\legacy"
    "\\g_needpass\\0\\sv_maxRate\\0\\sv_privateClients\\0\\mapname\\tiny\\protocol\\84"
    "\\sv_maxclients\\20\\timelimit\\0\\sv_hostname\\^1Test ^7Server\\g_gametype\\2"
    "\\challenge\\chal42\\version\\ET Legacy 2.85-dirty linux-x86_64 Dec 15 2026\n"
    "0 999 \"^1Big ^2Bad Wolf\"\n0 999 \"Player2\"\n";

// The same engine's answer to "getinfo xxx": no trailing newline.
const std::string kLegacyInfo =
    "infoResponse\n\\challenge\\xxx\\version\\ET Legacy 2.85-dirty linux-x86_64 Dec 15 2026"
    "\\protocol\\84\\hostname\\^1Test ^7Server\\serverload\\-1\\mapname\\tiny\\clients\\2"
    "\\humans\\2\\sv_maxclients\\20\\gametype\\2\\pure\\0\\game\\legacy\\gamename\\et";

TEST(ParseInfoStringTest, TakesPairsAndDropsALoneLastKey) {
  struct Case {
    std::string text;
    InfoMap want;
  };
  // Keys differ by case, so "a" and "A" both stay, while a repeated "a" keeps its last value. In
  // the last case one leading backslash is dropped and the next ends an empty key, which gets the
  // value "x".
  const Case cases[] = {
      {"\\sv_hostname\\Wolf\\g_gametype\\2\\lone", {{"sv_hostname", "Wolf"}, {"g_gametype", "2"}}},
      {"a\\1\\A\\2", {{"a", "1"}, {"A", "2"}}},
      {"\\a\\1\\a\\2", {{"a", "2"}}},
      {"\\a\\\\b\\", {{"a", ""}, {"b", ""}}},
      {"", {}},
      {"\\", {}},
      {"\\\\x", {{"", "x"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseInfoString(c.text), c.want) << c.text;
}

TEST(ParseStatusTest, ReadsTheEnginesAnswer) {
  Result<Status> st = ParseStatus(kLegacyStatusResponse);
  // An ASSERT, since the lines below read the value, which a failed result does not have.
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->cvars.at("sv_hostname"), "^1Test ^7Server");
  EXPECT_EQ(st->cvars.at("P"), "00");
  // The last value of the info string: it runs through its blanks up to the newline, where the
  // player lines begin.
  EXPECT_EQ(st->cvars.at("version"), "ET Legacy 2.85-dirty linux-x86_64 Dec 15 2026");
  EXPECT_EQ(st->cvars.size(), 20u);
  std::vector<StatusPlayer> want{{0, 999, "^1Big ^2Bad Wolf"}, {0, 999, "Player2"}};
  EXPECT_EQ(st->players, want);
}

TEST(ParseStatusTest, PlayerLines) {
  struct Case {
    std::string lines;
    std::vector<StatusPlayer> want;
  };
  // Quotes are trimmed only at the two ends of the name, however many there are, so those around b
  // survive. In the last case the lone byte C2 is not valid UTF-8 and the text is read as Latin-1;
  // the closing quote is then no longer at the end and stays in the name.
  const Case cases[] = {
      {"", {}},
      {"\n\n  \r\n", {}},
      {"5 48 \"Wolf\"\n\n\n", {{5, 48, "Wolf"}}},
      {"  -3 +20 \"x\"  \r\n", {{-3, 20, "x"}}},
      {"1 2 \"a \"b\" c\"", {{1, 2, "a \"b\" c"}}},
      {"1 2 \"\"\"q\"\"", {{1, 2, "q"}}},
      {"1 2 unquoted name", {{1, 2, "unquoted name"}}},
      {"1 2 \"\"", {{1, 2, ""}}},
      {"\u00a01 2 \"nbsp\"\u3000\u00a0", {{1, 2, "nbsp"}}},  // Unicode blanks trimmed too
      {"1 2 \"x\"\xc2", {{1, 2, "x\"\u00c2"}}},              // Latin-1 tail after decoding
  };
  for (const Case& c : cases) {
    // The header and an info line come first, so each case needs to hold player lines only.
    Result<Status> st = ParseStatus("statusResponse\n\\mapname\\oasis\n" + c.lines);
    ASSERT_TRUE(st) << c.lines << ": " << st.error().message();
    EXPECT_EQ(st->players, c.want) << c.lines;
  }
}

TEST(ParseStatusTest, DecodesLatin1AsAWhole) {
  // The cvar and the player name each hold a Latin-1 byte, because the payload is decoded in one
  // go before it is split into lines.
  Result<Status> st = ParseStatus("statusResponse\n\\sv_hostname\\Caf\xe9\n1 2 \"J\xfcrgen\"\n");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->cvars.at("sv_hostname"), "Caf\u00e9");
  EXPECT_EQ(st->players.at(0).name, "J\u00fcrgen");
  // Valid UTF-8 stays as it is.
  st = ParseStatus("statusResponse\n\\sv_hostname\\Caf\u00e9\n");
  // Decoding these bytes as Latin-1 would turn the two bytes of the last letter into two
  // characters.
  EXPECT_EQ(st->cvars.at("sv_hostname"), "Caf\u00e9");
}

TEST(ParseStatusTest, Errors) {
  struct Case {
    std::string payload;
    std::string want;
  };
  // One bad line fails the whole answer, even after a good one. The message quotes the line after
  // trimming, so "  12  " appears as "12". In "1  2" the ping is the empty text between the two
  // blanks, and a tab does not separate fields, so "1\t2 3" has one blank too few.
  const Case cases[] = {
      {"infoResponse\n\\a\\b\n", "not a statusResponse"},
      {"statusResponse", "not a statusResponse"},
      {"statusResponse\n\\a\\b\n1 2 \"ok\"\n1 2\n",
       "player line \"1 2\": want <score> <ping> \"<name>\""},
      {"statusResponse\n\n  12  \n", "player line \"12\": want <score> <ping> \"<name>\""},
      {"statusResponse\n\nx y \"n\"\n",
       "player line \"x y \\\"n\\\"\": invalid integer \"x\"\ninvalid integer \"y\""},
      {"statusResponse\n\n1  2 \"n\"\n", "player line \"1  2 \\\"n\\\"\": invalid integer \"\""},
      {"statusResponse\n\n1 99999999999 \"n\"\n",
       "player line \"1 99999999999 \\\"n\\\"\": integer \"99999999999\" out of range"},
      {"statusResponse\n\n1\t2 3\n", "player line \"1\\t2 3\": want <score> <ping> \"<name>\""},
  };
  for (const Case& c : cases) {
    Result<Status> st = ParseStatus(c.payload);
    ASSERT_FALSE(st) << c.payload;
    EXPECT_EQ(st.error().message(), c.want);
  }
}

TEST(ParseInfoTest, ReadsTheEnginesAnswer) {
  Result<InfoMap> info = ParseInfo(kLegacyInfo);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->at("hostname"), "^1Test ^7Server");
  EXPECT_EQ(info->at("gamename"), "et");
  EXPECT_EQ(info->at("serverload"), "-1");

  // The s suffix keeps the NUL bytes, at the first of which a plain literal would end. Were the
  // tail not stripped, it would become part of the value of "clients".
  info = ParseInfo("infoResponse\n\\hostname\\Caf\xe9\\clients\\3\n\0\n\0"s);
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->at("hostname"), "Caf\u00e9");
  EXPECT_EQ(info->at("clients"), "3");

  // The newline belongs to the header, so the bare word is refused.
  EXPECT_EQ(ParseInfo("infoResponse").error().message(), "not an infoResponse");
  EXPECT_EQ(ParseInfo("statusResponse\n\\a\\b").error().message(), "not an infoResponse");
}

TEST(ParseServersTest, ReadsRecordsUntilTheEnd) {
  const std::string header = "getserversResponse";
  // The port is big-endian: 0x6d38 is 109 * 256 + 56 = 27960.
  const std::string one = "\\\x7f\x00\x00\x01\x6d\x38"s;  // 127.0.0.1:27960
  // The byte 5c is 92 in the address. It starts no new record because the parser steps over all
  // seven bytes of a record at once.
  const std::string two = "\\\x0a\x5c\x00\xff\x6d\x39"s;  // a backslash inside: 10.92.0.255:27961
  // Shares its first three bytes with the end marker but has no three NUL bytes after them, so it
  // must be kept.
  const std::string eot_named = "\\EOT\x07\x6d\x38"s;     // a server, 69.79.84.7:27960
  struct Case {
    std::string payload;
    std::vector<std::string> want;
  };
  // A bare "\EOT" ends the list because fewer than six bytes follow the backslash, as does the
  // record of five bytes. What comes after the full marker is ignored, stray bytes between records
  // are skipped, and a payload with another header gives an empty list.
  const Case cases[] = {
      {header + one + "\\EOT", {"127.0.0.1:27960"}},
      {header + one + "\\EOT\0\0\0"s + two, {"127.0.0.1:27960"}},
      {header + one + two + "\\EOT\0\0\0"s, {"127.0.0.1:27960", "10.92.0.255:27961"}},
      {header + one + "\\\x01\x02\x03\x04\x05", {"127.0.0.1:27960"}},
      {header + "xx" + one + "y" + two, {"127.0.0.1:27960", "10.92.0.255:27961"}},
      {header + eot_named + one, {"69.79.84.7:27960", "127.0.0.1:27960"}},
      {header, {}},
      {"getserversExtResponse" + one, {}},
      {"statusResponse\n" + one, {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseServers(c.payload), c.want);
}

}  // namespace
}  // namespace zarvo::etproto
