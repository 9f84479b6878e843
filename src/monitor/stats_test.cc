/*
 * Checks the statistics from raw info string to JSON text. Status answers are built with statusOf,
 * so the parser runs too, and tables of cases cover the values where known, unknown and zero must
 * stay apart. Most cases pass a default Time and an empty bot version, because only the first test
 * looks at those two.
 */
#include "monitor/stats.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "monitor/testing/fake_game.h"

namespace zarvo::monitor {
namespace {

using testing::statusOf;

// Takes whole seconds since the Unix epoch, so expected times do not depend on the clock of the
// machine.
Time at(int64_t unix_seconds) {
  return Time(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

// Compares the dumped text instead of single keys, because the order of the keys is part of what
// is checked.
TEST(Stats, WritesEveryFieldInOrder) {
  etproto::Status status =
      statusOf(R"(\sv_hostname\^1Big ^2Bad Server\mapname\oasis\g_gametype\2\gamename\legacy)"
               R"(\mod_version\2.83\version\ET Legacy 2.83\protocol\84\timelimit\30.5)"
               R"(\g_needpass\1\sv_punkbuster\0\omnibot_playing\1\sv_maxclients\24)"
               R"(\sv_privateClients\4\P\1-23)",
               {R"(10 50 "^1Wolf")", R"(0 0 "[BOT]Ada")", R"(3 80 "Spec")"});
  // 1714564803 is 12:00:03 UTC on 1 May 2024, the `updated_at` expected below. The version "0.81"
  // is passed in because it comes from the console, not from the status answer.
  Stats stats = statsOf(status, at(1714564803), "0.81");

  nlohmann::ordered_json j = stats;
  EXPECT_EQ(j.dump(), R"({"hostname":"Big Bad Server","hostname_raw":"^1Big ^2Bad Server",)"
                      R"("map":"oasis","gametype":{"id":2,"name":"objective"},)"
                      R"("mod":{"id":"legacy","name":"ET: Legacy","version":"2.83"},)"
                      R"("version":"ET Legacy 2.83","protocol":"84","timelimit":"30.5",)"
                      R"("password":true,"punkbuster":false,)"
                      R"("omnibot":{"enabled":true,"version":"0.81"},)"
                      R"("players":{"total":3,"humans":2,"bots":1,"max":24,"private":4},)"
                      R"("teams":{"axis":1,"allies":1,"spectators":1,"connecting":0},)"
                      R"("updated_at":"2024-05-01T12:00:03Z"})");
}

TEST(Stats, LeavesOutWhatIsUnknown) {
  // "many" is no integer, so max falls back to 0. With no bot cvars, humans and bots must be null
  // although the total is a known 0.
  Stats stats = statsOf(statusOf(R"(\sv_hostname\x\sv_maxclients\many)", {}), Time(), "");

  nlohmann::ordered_json j = stats;
  EXPECT_FALSE(j.contains("teams"));
  EXPECT_EQ(j["omnibot"].dump(), R"({"enabled":false})");
  EXPECT_EQ(j["players"].dump(), R"({"total":0,"humans":null,"bots":null,"max":0,"private":0})");
  // A default Time is written as null, so a record that was never given a time does not show a
  // false date.
  EXPECT_TRUE(j["updated_at"].is_null());
  EXPECT_EQ(j["mod"].dump(), R"({"id":"etmain","name":"Vanilla ET"})");
}

// The third case holds "11" and a "1" with a space before it. Both would pass a prefix or trimmed
// comparison, and both must read as false.
TEST(Stats, FlagsAreExactlyOne) {
  struct Case {
    std::string info;
    bool password;
    bool punkbuster;
  } cases[] = {
      {R"(\g_needpass\1\sv_punkbuster\1)", true, true},
      {R"(\g_needpass\0\sv_punkbuster\0)", false, false},
      {R"(\g_needpass\11\sv_punkbuster\ 1)", false, false},
      {R"(\other\1)", false, false},
  };
  for (const Case& c : cases) {
    Stats stats = statsOf(statusOf(c.info, {}), Time(), "");
    EXPECT_EQ(stats.password, c.password) << c.info;
    EXPECT_EQ(stats.punkbuster, c.punkbuster) << c.info;
  }
}

// Each case runs with the same five players. Three bots leave 2 humans, and seven bots leave 0
// because the difference is held at zero. The cases "-1" and "three" give no usable count, yet the
// bot system still reads as enabled because the cvar is not empty.
TEST(Stats, SplitsHumansAndBotsOnlyWhenTheModCountsBots) {
  struct Case {
    std::string info;
    std::optional<int> humans;
    std::optional<int> bots;
    bool enabled;
  } cases[] = {
      {R"(\omnibot_playing\3)", 2, 3, true},
      {R"(\omnibot_playing\7)", 0, 7, true},
      {R"(\omnibot_playing\0\omnibot_enable\0)", 5, 0, true},
      {R"(\omnibot_enable\1)", std::nullopt, std::nullopt, true},
      {R"(\omnibot_enable\0)", std::nullopt, std::nullopt, false},
      {R"(\omnibot_playing\-1)", std::nullopt, std::nullopt, true},
      {R"(\omnibot_playing\three)", std::nullopt, std::nullopt, true},
  };
  for (const Case& c : cases) {
    etproto::Status status =
        statusOf(c.info, {"0 0 \"a\"", "0 0 \"b\"", "0 0 \"c\"", "0 0 \"d\"", "0 0 \"e\""});
    Stats stats = statsOf(status, Time(), "");
    EXPECT_EQ(stats.players.total, 5) << c.info;
    EXPECT_EQ(stats.players.humans, c.humans) << c.info;
    EXPECT_EQ(stats.players.bots, c.bots) << c.info;
    EXPECT_EQ(stats.omnibot.enabled, c.enabled) << c.info;
  }
}

// The expected numbers are axis, allies, spectators and connecting, in that order. In "0123x3" the
// two 3s are spectators, and the 0 and the unknown x share the last count.
TEST(Stats, CountsTeamsFromTheSlotCodes) {
  struct Case {
    std::string p;
    std::optional<Teams> teams;
  } cases[] = {
      {"", std::nullopt},
      {"---", std::nullopt},
      {"-1-2", Teams{1, 1, 0, 0}},
      {"0123x3", Teams{1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(teamsOf(c.p), c.teams) << c.p;
  }
  // The same rule through statsOf: "---" leaves teams unset, and "13" gives one axis player and
  // one spectator with no player rows at all, since the codes are not checked against the rows.
  EXPECT_EQ(statsOf(statusOf(R"(\P\---)", {}), Time(), "").teams, std::nullopt);
  EXPECT_EQ(statsOf(statusOf(R"(\P\13)", {}), Time(), "").teams, (Teams{1, 0, 1, 0}));
}

}  // namespace
}  // namespace zarvo::monitor
