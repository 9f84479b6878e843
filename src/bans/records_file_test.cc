/*
 * Pins down the JSON text of the ban records in both directions. One test compares the encoder's
 * output byte for byte and feeds it back to the decoder, so the two must agree on keys, times and
 * defaults. The second gives the decoder looser input than the encoder writes, and the third gives
 * it broken input and compares the error messages whole. The tests work on strings alone and touch
 * no file.
 */
#include "bans/records_file.h"

#include <gtest/gtest.h>

#include <chrono>

namespace zarvo::bans {
namespace {

using namespace std::chrono_literals;

// A sys_seconds value cannot hold part of a second, so the fraction comes in separately: kMay1 +
// 12h + 3s with 500ms is encoded as "2024-05-01T12:00:03.5Z".
Time at(std::chrono::sys_seconds s, std::chrono::nanoseconds extra = 0ns) {
  return Time(Time::Clock::time_point(s) + extra);
}

// Midnight UTC, so adding 36h + 3s lands on 2 May at 12:00:03.
constexpr auto kMay1 = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1);

TEST(RecordsFileTest, EncodesInAddressOrderWithTheFormatsKeys) {
  std::map<IP, Record> records;
  Record full{.IP = *parseIP("10.0.0.2"),
              .GUID = "ABCDEF",
              .Name = "^1Pl<a>yer",
              .Reason = "aim",
              .By = "alice",
              .At = at(kMay1 + 12h + 3s, 500ms),
              .Until = at(kMay1 + 36h + 3s),
              .InGame = true,
              .Mods = {"nq", "etpub"}};
  // With nothing but an address set, the text keeps "ip", "at" and "in_game" and leaves out the
  // empty fields. The default time is written as the start of year 1.
  Record bare{.IP = *parseIP("::1")};
  Record nine{.IP = *parseIP("9.0.0.1"), .Name = "nine"};
  for (const Record& r : {full, bare, nine}) records[r.IP] = r;
  std::map<IP, Lifted> lifted{{*parseIP("5.6.7.8"), {*parseIP("5.6.7.8"), {"jaymod"}}}};

  // The < and > of the name must come out unescaped, and the empty relay_unbans must leave no key.
  EXPECT_EQ(encodeTables(Tables{.records = records, .lifted = lifted, .relay_unbans = {}}), R"({
  "bans": [
    {
      "ip": "9.0.0.1",
      "name": "nine",
      "at": "0001-01-01T00:00:00Z",
      "in_game": false
    },
    {
      "ip": "10.0.0.2",
      "guid": "ABCDEF",
      "name": "^1Pl<a>yer",
      "reason": "aim",
      "by": "alice",
      "at": "2024-05-01T12:00:03.5Z",
      "until": "2024-05-02T12:00:03Z",
      "in_game": true,
      "mods": [
        "nq",
        "etpub"
      ]
    },
    {
      "ip": "::1",
      "at": "0001-01-01T00:00:00Z",
      "in_game": false
    }
  ],
  "lifted": [
    {
      "ip": "5.6.7.8",
      "mods": [
        "jaymod"
      ]
    }
  ]
})");
  EXPECT_EQ(encodeTables(Tables{}), "{\n  \"bans\": [],\n  \"lifted\": []\n}");

  // The round trip also shows that fields left out of the text come back as their defaults, so the
  // bare record compares equal.
  Result<Tables> back =
      decodeTables(encodeTables(Tables{.records = records, .lifted = lifted, .relay_unbans = {}}));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->records,
            (std::map<IP, Record>{{full.IP, full}, {bare.IP, bare}, {nine.IP, nine}}));
  EXPECT_EQ(back->lifted, lifted);

  // A player's name is bytes from the game: the file must still load.
  IP addr = *parseIP("1.1.1.1");
  // The byte 0xFF occurs in no valid UTF-8. This name does not survive unchanged: one bad byte
  // comes back as the three bytes of U+FFFD.
  Result<Tables> odd =
      decodeTables(encodeTables(Tables{.records = {{addr, Record{.IP = addr, .Name = "bad\xff"}}},
                                       .lifted = {},
                                       .relay_unbans = {}}));
  ASSERT_TRUE(odd) << odd.error().message();
  EXPECT_EQ(odd->records.at(addr).Name, "bad\xEF\xBF\xBD");
}

TEST(RecordsFileTest, DecodesLeniently) {
  // The second address is the IPv4-mapped form of the first, so both elements share one key and
  // the later reason wins: three elements give two records. The time 14:00:03+02:00 is the instant
  // 12:00:03 UTC.
  Result<Tables> got = decodeTables(R"({
    "version": 3,
    "bans": [
      {"ip": "1.2.3.4", "reason": "first", "extra": {"x": 1}},
      {"ip": "::ffff:1.2.3.4", "reason": "second", "guid": null, "until": null, "mods": null},
      {"ip": "fe80::1", "in_game": true, "mods": ["nq"], "at": "2024-05-01T14:00:03+02:00"}
    ],
    "lifted": [
      {"ip": "5.6.7.8", "mods": ["nq"]},
      {"ip": "6.7.8.9", "mods": []},
      {"ip": "7.8.9.10"}
    ]
  })");
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->records.size(), 2u);
  EXPECT_EQ(got->records.at(*parseIP("1.2.3.4")).Reason, "second");
  EXPECT_EQ(
      got->records.at(*parseIP("fe80::1")),
      (Record{
          .IP = *parseIP("fe80::1"), .At = at(kMay1 + 12h + 3s), .InGame = true, .Mods = {"nq"}}));
  // Of the three lifted entries, the one with an empty list and the one without "mods" are
  // dropped.
  ASSERT_EQ(got->lifted.size(), 1u);
  EXPECT_EQ(got->lifted.begin()->second.Mods, std::vector<std::string>{"nq"});

  for (const char* empty : {"{}", R"({"bans": null, "lifted": null})"}) {
    Result<Tables> none = decodeTables(empty);
    ASSERT_TRUE(none) << empty;
    EXPECT_TRUE(none->records.empty() && none->lifted.empty()) << empty;
  }
}

TEST(RecordsFileTest, RefusesWhatIsNotTheFormat) {
  // The messages are compared whole, the parser's own wording included, so a change in that
  // wording breaks the syntax cases. The element number in a place counts from 0: a bad name in
  // the second ban is "bans[1].name".
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
       "of input; expected '[', '{', or a literal"},
      {R"({"bans": [})",
       "parse error at line 1, column 11: syntax error while parsing value - "
       "unexpected '}'; expected '[', '{', or a literal"},
      {"{} {}",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected "
       "'{'; expected end of input"},
      {"null", "want a JSON object"},
      {"[]", "want a JSON object"},
      {R"({"bans": {}})", "bans: want an array"},
      {R"({"lifted": "x"})", "lifted: want an array"},
      {R"({"bans": [1]})", "bans[0]: want an object"},
      {R"({"bans": [{"guid": "x"}]})", "bans[0].ip: missing"},
      {R"({"bans": [{"ip": null}]})", "bans[0].ip: missing"},
      {R"({"bans": [{"ip": 1234}]})", "bans[0].ip: want a string"},
      {R"({"bans": [{"ip": "1.2.3"}]})", "bans[0].ip: want an IP address, got \"1.2.3\""},
      {R"({"bans": [{"ip": "1.2.3.4:27960"}]})",
       "bans[0].ip: want an IP address, got \"1.2.3.4:27960\""},
      {R"({"bans": [{"ip": "1.2.3.4"}, {"ip": "1.2.3.5", "name": 7}]})",
       "bans[1].name: want a string"},
      {R"({"bans": [{"ip": "1.2.3.4", "in_game": "yes"}]})", "bans[0].in_game: want true or false"},
      {R"({"bans": [{"ip": "1.2.3.4", "at": 1714564803}]})", "bans[0].at: want a quoted time"},
      {R"({"bans": [{"ip": "1.2.3.4", "until": "tomorrow"}]})",
       "bans[0].until: bad time \"tomorrow\""},
      {R"({"bans": [{"ip": "1.2.3.4", "mods": "nq"}]})", "bans[0].mods: want an array of strings"},
      {R"({"bans": [{"ip": "1.2.3.4", "mods": ["nq", 2]}]})",
       "bans[0].mods: want an array of strings"},
      {R"({"lifted": [{"mods": ["nq"]}]})", "lifted[0].ip: missing"},
      {"{\"bans\": [{\"ip\": \"1.2.3.4\", \"name\": \"\xff\"}]}",
       "parse error at line 1, column 38: syntax error while parsing value - invalid string: "
       "ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    Result<Tables> got = decodeTables(c.text);
    // A text that is wrongly accepted ends the test here, since there is no error to read; a wrong
    // message lets the remaining cases run.
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zarvo::bans
