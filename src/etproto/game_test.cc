/*
 * Checks how the codes of a status info string become mods, game types and slot teams, and how
 * these are written as JSON. The first two tests run tables of cases through ModOf and GametypeOf,
 * and the rest compare single results directly.
 */
#include "etproto/game.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zarvo::etproto {
namespace {

TEST(ModOfTest, NamesKnownAndUnknownMods) {
  struct Case {
    InfoMap info;
    Mod want;
  };
  // The lookup uses the lower-case id, so "NQ" finds "No Quarter". "NoQuarter" is no known id: its
  // id is lowered to "noquarter" while the name stays as written.
  const Case cases[] = {
      {{}, {"etmain", "Vanilla ET", "", ""}},
      {{{"gamename", "ET"}}, {"etmain", "Vanilla ET", "", ""}},
      {{{"gamename", "etmain"}}, {"etmain", "Vanilla ET", "", ""}},
      {{{"gamename", "legacy"}, {"mod_version", "2.85"}, {"mod_url", "www.etlegacy.com"}},
       {"legacy", "ET: Legacy", "2.85", "www.etlegacy.com"}},
      {{{"gamename", "NoQuarter"}}, {"noquarter", "NoQuarter", "", ""}},
      {{{"gamename", "NQ"}}, {"nq", "No Quarter", "", ""}},
      {{{"gamename", "silEnT"}}, {"silent", "silEnT", "", ""}},
      {{{"gamename", "nitmod"}}, {"nitmod", "N!tmod", "", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(ModOf(c.info), c.want) << c.want.id;
  EXPECT_EQ(KnownMods().size(), 9u);
}

TEST(GametypeOfTest, NamesTheCode) {
  struct Case {
    const char* value;  // nullptr: missing
    Gametype want;
  };
  // A sign is accepted, so "+4" is 4 and "-2" gives "gametype_-2", but a leading blank makes " 2"
  // no integer.
  const Case cases[] = {
      {"0", {0, "single_player"}}, {"2", {2, "objective"}},     {"5", {5, "last_man_standing"}},
      {"7", {7, "gametype_7"}},    {"-2", {-2, "gametype_-2"}}, {"+4", {4, "campaign"}},
      {nullptr, {-1, "unknown"}},  {"", {-1, "unknown"}},       {" 2", {-1, "unknown"}},
      {"two", {-1, "unknown"}},
  };
  for (const Case& c : cases) {
    InfoMap info;
    // Leaves the key out for nullptr, so that a missing cvar and an empty one are tested apart.
    if (c.value != nullptr) info["g_gametype"] = c.value;
    EXPECT_EQ(GametypeOf(info), c.want) << (c.value ? c.value : "missing");
  }
}

TEST(SlotTeamsTest, OneEntryPerUsedSlot) {
  using T = Team;
  // The "-" characters give no entry but still count as offsets, hence slots 1 and 3.
  EXPECT_EQ(SlotTeams("-1-2"), (std::vector<SlotTeam>{{1, T::kAxis}, {3, T::kAllies}}));
  EXPECT_EQ(
      SlotTeams("0123x"),
      (std::vector<SlotTeam>{
          {0, T::kConnecting}, {1, T::kAxis}, {2, T::kAllies}, {3, T::kSpectator}, {4, T::kNone}}));
  EXPECT_EQ(SlotTeams("\u00e91"), (std::vector<SlotTeam>{{0, T::kNone}, {2, T::kAxis}}))
      << "a two-byte character is one entry; slots are byte offsets";
  EXPECT_TRUE(SlotTeams("").empty());
  EXPECT_TRUE(SlotTeams("---").empty());
}

TEST(GameJsonTest, WritesTheApiForms) {
  // ordered_json keeps the order in which to_json sets the keys, so the dump checks that order
  // too. The empty url must not appear.
  nlohmann::ordered_json mod = Mod{"legacy", "ET: Legacy", "2.85", ""};
  EXPECT_EQ(mod.dump(), R"({"id":"legacy","name":"ET: Legacy","version":"2.85"})");
  nlohmann::ordered_json full = Mod{"nq", "No Quarter", "1.2.9", "http://nq"};
  EXPECT_EQ(full.dump(), R"({"id":"nq","name":"No Quarter","version":"1.2.9","url":"http://nq"})");
  nlohmann::json gametype = Gametype{2, "objective"};
  EXPECT_EQ(gametype.dump(), R"({"id":2,"name":"objective"})");
  // A braced list of values that are not key and value pairs becomes a JSON array.
  nlohmann::json teams = {Team::kAxis, Team::kAllies, Team::kSpectator, Team::kConnecting,
                          Team::kNone};
  EXPECT_EQ(teams.dump(), R"(["axis","allies","spectator","connecting",""])");
}

}  // namespace
}  // namespace zarvo::etproto
