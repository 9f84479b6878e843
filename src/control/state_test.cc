/*
 * Feeds raw "cvarlist" answers, one in each engine's layout, through the scripted console and a
 * ListingConsole into Control, and compares the State that comes out with the listing, the kept
 * record and the configured cvars. Other tests compare the State's JSON, one of them from a State
 * built by hand to reach the optional records, and the last one checks which error is returned.
 * The console has to be scripted before State is called.
 */
#include "control/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "control/control.h"
#include "control/testing/fixture.h"

namespace zarvo::control {
namespace {

using nlohmann::ordered_json;
using ::testing::ElementsAre;

// Adds only a suite name; GoogleTest builds a new fixture for each test, so answers and kept
// records do not carry over.
class StateTest : public testing::ControlTest {};

// A stock engine's answer: seven flag columns, the name, the quoted value.
constexpr std::string_view kStockListing =
    "S   A   sv_hostname \"^1Test ^7Server\"\n"
    "S    L  g_gametype \"2\"\n"
    "S R     version \"ET 2.60b linux-i386 May  8 2006\"\n"
    "S       mapname \"Oasis\"\n"
    "    A   g_gravity \"800\"\n"
    "S       g_speed \"320\"\n"
    "        g_knockback \"1000\"\n"
    "S   A   g_friendlyFire \"1\"\n"
    "S   A   timelimit \"30\"\n"
    "    A   g_doubleJump \"1\"\n"
    "    A   g_doubleJumpHeight \"1.400000\"\n"
    "\n"
    "11 total cvars\n"
    "11 cvar indexes\n";

// ET: Legacy's: twelve flag columns, the padded name, the value, "-" or
// "^3!" and the default; one engine cvar whose name no pattern takes.
constexpr std::string_view kLegacyListing =
    "S    A       sv_hostname                         \"^1Test ^7Server\" ^3! \"ETLHost\"\n"
    "   R    P    //trap_GetValue                     \"700\" - \"700\"\n"
    "S  R         version                             \"ET 2.60b linux-x86_64 May  8 2006\" - "
    "\"ET 2.60b linux-x86_64 May  8 2006\"\n"
    "S     L      mapname                             \"radar\" - \"nomap\"\n"
    "     A       g_gravity                           \"800\" - \"800\"\n"
    "S            g_speed                             \"400\" ^3! \"320\"\n"
    "             g_knockback                         \"1000\" - \"1000\"\n"
    "S    A       g_friendlyFire                      \"0\" ^3! \"1\"\n"
    "S    A       timelimit                           \"0\" - \"0\"\n"
    "     A     N g_misc                              \"7\" ^3! \"0\"\n"
    "\n"
    "359 total cvars, 1 selected cvars\n"
    "359 cvar indexes\n";

// Puts another console into a copy of `base`, so a test can choose the listing's form; the
// fixture's game() is tied to the stock engine's.
Control controlOver(const Config& base, std::shared_ptr<const Console> console) {
  Config config = base;
  config.Console = std::move(console);
  return Control(std::move(config));
}

TEST_F(StateTest, ReadsTheStockEnginesListing) {
  maps_ = {"OASIS", "supply", "Adlernest"};  // OASIS is the stock oasis
  configured_ = {{"g_doublejumpheight", "1.5"}};
  game("nq", std::map<std::string, std::string>{});
  std::string changed(kStockListing);
  // The quotes are part of the match, so the five characters replaced are g_gravity's whole value.
  // The first answer then has 800 and later ones 900, as if the Set below had taken effect.
  changed.replace(changed.find("\"800\""), 5, "\"900\"");
  console_.script("cvarlist", {std::string(kStockListing), changed});
  ASSERT_TRUE(control().Set(ctx, "gravity", "900"));
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state) << state.error().message();

  EXPECT_EQ(state->name, (Name{.value = "^1Test ^7Server", .kept = false}));
  EXPECT_EQ(state->map.current, "oasis");  // the installed spelling
  // Six of these names appear even when maps_ is empty, as the JSON test shows; supply and
  // Adlernest make eight, and OASIS adds no second entry beside oasis.
  EXPECT_THAT(state->map.installed, ElementsAre("Adlernest", "battery", "fueldump", "goldrush",
                                                "oasis", "radar", "railgun", "supply"));
  std::vector<std::string> rows;
  for (const Setting& s : state->settings) {
    rows.push_back(s.ID + "=" + s.Value + "<-" + s.Initial + (s.Kept ? " kept" : ""));
  }
  // The listing's 1.400000 is expected as 1.4. The initial 1.5 comes from configured_, whose key
  // is in lower case although the game spells g_doubleJumpHeight.
  EXPECT_THAT(rows, ElementsAre("gravity=900<-800", "speed=320<-320", "knockback=1000<-1000",
                                "friendly_fire=1<-1", "timelimit=30<-0",  // the defaults
                                "double_jump=1<-0 kept",                  // its default
                                "double_jump_height=1.4<-1.5 kept"));     // the config's
}

// Needs its own Control for the ET: Legacy pattern. Maps, Launch and Configured stay unset, and
// State has to succeed without them.
TEST_F(StateTest, ReadsETLegacysListing) {
  keeper_->Save(Kept{.Name = "Kept name"}).value();
  Config config{.Mod = "jaymod", .Kept = keeper_};
  Control control = controlOver(
      config, std::make_shared<ListingConsole>(console_, etproto::CvarPattern::kETLDed));
  console_.answer("cvarlist", std::string(kLegacyListing));
  Result<State> state = control.State(ctx);
  ASSERT_TRUE(state) << state.error().message();

  // The value is the running game's and not the record's "Kept name"; the record shows in the
  // flag.
  EXPECT_EQ(state->name, (Name{.value = "^1Test ^7Server", .kept = true}));
  EXPECT_EQ(state->map.current, "radar");
  std::vector<std::string> rows;
  for (const Setting& s : state->settings) rows.push_back(s.ID + "=" + s.Value);
  // Values come from the first quoted field, not from the default after it: speed is 400 and not
  // 320, friendly_fire 0 and not 1. double_jump is 1 though the listing has g_misc 7 and no
  // g_doubleJump.
  EXPECT_THAT(rows, ElementsAre("gravity=800", "speed=400", "knockback=1000", "friendly_fire=0",
                                "timelimit=0", "double_jump=1"));
}

// Compares the exact text, so left-out fields count too: this game lists no sv_hostname, and no
// "name" is written. Of the cvars missing from the listing, the numbers get an empty value and the
// bool gets "0".
TEST_F(StateTest, WritesTheAPIsJSON) {
  game("etmain", {{"mapname", "goldrush"}, {"g_gravity", "800"}}, /*with_keeper=*/false);
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state);
  // ordered_json keeps the order in which fields are written; the plain json type would sort the
  // keys and the text would not match.
  ordered_json j = *state;
  EXPECT_EQ(j.dump(), R"({"features":{"war":false,"teams":false,"commands":false,"popup":false,)"
                      R"("actions":["restart","next"],"player_actions":[]},)"
                      R"("map":{"current":"goldrush","installed":["battery","fueldump",)"
                      R"("goldrush","oasis","radar","railgun"]},"settings":[)"
                      R"({"id":"gravity","cvar":"g_gravity","kind":"number","max":5000,)"
                      R"("value":"800","initial":"800"},)"
                      R"({"id":"speed","cvar":"g_speed","kind":"number","max":2000,)"
                      R"("value":"","initial":"320"},)"
                      R"({"id":"knockback","cvar":"g_knockback","kind":"number","max":100000,)"
                      R"("value":"","initial":"1000"},)"
                      R"({"id":"friendly_fire","cvar":"g_friendlyFire","kind":"bool",)"
                      R"("value":"0","initial":"1"},)"
                      R"({"id":"timelimit","cvar":"timelimit","kind":"number","max":300,)"
                      R"("value":"","initial":"0"}]})");
}

TEST_F(StateTest, WritesOptionalRecordsInOrder) {
  State state;
  state.name = Name{.value = "x", .kept = true};
  state.map = MapState{.current = "oasis", .next = "radar"};
  // bit and def are set here, yet the JSON expected below has neither: they must stay out of the
  // API.
  state.settings = {Setting{.ID = "double_jump_height",
                            .Cvar = "g_doubleJumpHeight",
                            .Kind = "number",
                            .Min = 1,
                            .Max = 3,
                            .Decimals = 2,
                            .Value = "1.4",
                            .Initial = "1.4",
                            .Kept = true,
                            .bit = 0,
                            .def = "1.4"}};
  state.god = God{};
  state.modules = {Module{.id = "god", .file = "zarvo.lua", .enabled = true}};
  ordered_json j = state;
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_THAT(keys, ElementsAre("features", "name", "map", "settings", "god", "modules"));
  // An empty list of maps is still written, as [], whereas an unset optional record leaves no key.
  EXPECT_EQ(j["map"].dump(), R"({"current":"oasis","next":"radar","installed":[]})");
  EXPECT_EQ(j["settings"][0].dump(),
            R"({"id":"double_jump_height","cvar":"g_doubleJumpHeight","kind":"number",)"
            R"("min":1,"max":3,"decimals":2,"value":"1.4","initial":"1.4","kept":true})");
  EXPECT_EQ(j["god"].dump(), R"({"players":[],"max":7})");
}

TEST_F(StateTest, FailsWithTheConsoleOrTheKeptRecord) {
  game("nq", std::map<std::string, std::string>{});
  // Stays in force for both calls. A record that cannot be loaded fails the whole State instead of
  // passing for an empty one.
  keeper_->failLoad(Error("damaged"));
  Result<State> state = control().State(ctx);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "damaged");
  // Now both sources fail, and the console's error is the one that must come back.
  console_.answer("cvarlist", fail(Error("no answer")));
  state = control().State(ctx);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "no answer");
}

}  // namespace
}  // namespace zarvo::control
