/*
 * Tests the rotation code in two layers. The plain tests call the functions that build and follow
 * scripts directly, with hand-made cvars. The fixture tests set up a game with chosen cvars, call
 * Control, and then look at the commands sent to the console and at the kept record. Sent commands
 * pile up during a test, and the console just records an exec without running it, so cvars change
 * only when a test sets them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "control/control.h"
#include "control/rotation.h"
#include "control/testing/fixture.h"

namespace zarvo::control {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class MapsTest : public testing::ControlTest {};

TEST(Rotation, LinesForEachGameType) {
  const std::vector<std::string> two = {"oasis", "battery"};
  const std::vector<std::string> three = {"oasis", "battery", "radar"};
  struct Case {
    // The rows cover a plain ring, a ring of one map that points to itself, stopwatch with its
    // extra restart scripts, and the campaign, which takes no maps from the caller.
    std::string id;
    int value;
    std::vector<std::string> maps;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"objective",
       2,
       two,
       {R"(set d1 "set g_gametype 2 ; map oasis ; set nextmap vstr d2")",
        R"(set d2 "set g_gametype 2 ; map battery ; set nextmap vstr d1")", "vstr d1"}},
      {"lms",
       5,
       {"radar"},
       {R"(set d1 "set g_gametype 5 ; map radar ; set nextmap vstr d1")", "vstr d1"}},
      {"stopwatch",
       3,
       three,
       {R"(set d1 "set g_gametype 3 ; map oasis ; set nextmap vstr d1r")",
        R"(set d1r "map_restart 0 ; set nextmap vstr d2")",
        R"(set d2 "set g_gametype 3 ; map battery ; set nextmap vstr d2r")",
        R"(set d2r "map_restart 0 ; set nextmap vstr d3")",
        R"(set d3 "set g_gametype 3 ; map radar ; set nextmap vstr d3r")",
        R"(set d3r "map_restart 0 ; set nextmap vstr d1")", "vstr d1"}},
      {"campaign",
       4,
       three,  // ignored
       {R"(set d1 "campaign cmpgn_northafrica ; set nextcampaign vstr d2")",
        R"(set d2 "campaign cmpgn_centraleurope ; set nextcampaign vstr d1")",
        R"(set d_initial "set g_gametype 4 ; map oasis ; set nextcampaign vstr d2")",
        "vstr d_initial"}},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(rotation(c.id, c.value, c.maps), ElementsAreArray(c.lines)) << c.id;
  }
}

TEST(Rotation, ReadsTheChainOfScripts) {
  // From d1 the walk takes oasis, then Battery from d2, then radar from d3, which D3 also reaches.
  // In d4, oasis is a repeat, a\b and 'x' hold characters that are not allowed, and a"b splits
  // into two words after map.
  const Cvars game = {
      {"nextmap", "vstr d3"},
      {"d1", "set g_gametype 2 ; map oasis ; set nextmap vstr d2"},
      {"d2", "map \"Battery\"; set nextmap vstr D3"},
      {"d3", "set g_gametype 2 ; map radar ; set nextmap vstr d4"},
      {"d4", "map oasis ; map a\\b ; map a\"b ; map 'x' ; set nextmap vstr d1"},
  };
  EXPECT_EQ(nextMap(game), "radar");
  // Each map once; the loop back to d1 ends the walk; no name that could
  // split a command.
  EXPECT_THAT(followRotation(game, " D1 "), ElementsAre("oasis", "Battery", "radar"));
  EXPECT_THAT(followRotation(game, "missing"), IsEmpty());

  Cvars restart = game;
  restart["nextmap"] = "map_restart 0";
  EXPECT_EQ(nextMap(restart), "");
  Cvars nested = game;
  nested["d3"] = "vstr d1";
  EXPECT_EQ(nextMap(nested), "");  // a vstr inside the script is not followed

  // Each of the 300 scripts names a new map and a new next script, so nothing but the limit of 256
  // scripts can end the walk, after m255.
  Cvars endless;
  for (int i = 0; i < 300; ++i) {
    endless["s" + std::to_string(i)] =
        "map m" + std::to_string(i) + " ; set nextmap vstr s" + std::to_string(i + 1);
  }
  EXPECT_EQ(followRotation(endless, "s0").size(), 256u);
}

TEST_F(MapsTest, InstalledMapsTakeOnlyPlainNamesFromPackages) {
  // "OASIS" repeats a stock map in another case, and three names are empty or hold characters that
  // could change a command. That leaves two additions to the six stock maps.
  maps_ = {"OASIS", "supply", "a b;quit", "x\"y", "", "te_valhalla"};
  game("etmain", {{"mapname", "SUPPLY"}});
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_THAT(state->map.installed, ElementsAre("battery", "fueldump", "goldrush", "oasis", "radar",
                                                "railgun", "supply", "te_valhalla"));
  // The game reports "SUPPLY", but the state shows the spelling of the installed list.
  EXPECT_EQ(state->map.current, "supply");
  EXPECT_TRUE(is(control().ChangeMap(ctx, "a b;quit").error(), ErrUnknown));
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(MapsTest, ChangeMapSendsTheInstalledSpellingAndKeepsTheRotationGoing) {
  struct Case {
    std::string nextmap;
    std::vector<std::string> sent;
  };
  // A nextmap is put back only when it survives being quoted and is not a restart: the quote in
  // the last row would end the value early.
  const Case cases[] = {
      {"vstr d4", {"map goldrush", R"(set nextmap "vstr d4")"}},
      {"", {"map goldrush"}},
      {"map_restart 0", {"map goldrush"}},
      {"vstr \"d4", {"map goldrush"}},
  };
  for (const Case& c : cases) {
    game("etmain", {{"mapname", "oasis"}, {"nextmap", c.nextmap}});
    // Commands from earlier rows are still in the list, so the old count marks where this row's
    // begin.
    size_t before = sent().size();
    ASSERT_TRUE(control().ChangeMap(ctx, "GoldRush")) << c.nextmap;
    std::vector<std::string> now = sent();
    now.erase(now.begin(), now.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_THAT(now, ElementsAreArray(c.sent)) << c.nextmap;
  }
}

TEST_F(MapsTest, SetGameTypeKeepsARotationFromTheCurrentMapAndRunsIt) {
  game("etmain", {{"mapname", "radar"}, {"g_gametype", "4"}});  // no rotation: the default
  ASSERT_TRUE(control().SetGameType(ctx, "lms"));
  std::vector<std::string> rotation = keeper_->kept().Rotation;
  // Six maps of the default rotation and the final "vstr d1". Turned to begin at radar, the order
  // is radar, railgun, fueldump, oasis, battery, goldrush, which puts fueldump in d3 and oasis in
  // d4.
  ASSERT_EQ(rotation.size(), 7u);
  EXPECT_EQ(rotation[0], R"(set d1 "set g_gametype 5 ; map radar ; set nextmap vstr d2")");
  EXPECT_EQ(rotation[2], R"(set d3 "set g_gametype 5 ; map fueldump ; set nextmap vstr d4")");
  EXPECT_EQ(rotation[3], R"(set d4 "set g_gametype 5 ; map oasis ; set nextmap vstr d5")");
  EXPECT_THAT(sent(), ElementsAre("exec zarvo.cfg"));

  // The configuration's rotation when the game has none.
  configured_ = {{"d1", "map battery ; set nextmap vstr d2"}, {"d2", "map oasis"}};
  // supply is not in the configured rotation, so the order stays battery, oasis.
  game("etmain", {{"mapname", "supply"}, {"g_gametype", "5"}});
  ASSERT_TRUE(control().SetGameType(ctx, "objective"));
  EXPECT_THAT(
      keeper_->kept().Rotation,
      ElementsAre(R"(set d1 "set g_gametype 2 ; map battery ; set nextmap vstr d2")",
                  R"(set d2 "set g_gametype 2 ; map oasis ; set nextmap vstr d1")", "vstr d1"));

  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state);
  ASSERT_TRUE(state->type);
  // The current type comes from the game's g_gametype, still 5 here, and not from the kept
  // rotation, which is already for objective.
  EXPECT_EQ(state->type->current, "lms");
  EXPECT_TRUE(state->type->kept);
  EXPECT_THAT(state->type->available, ElementsAre("objective", "stopwatch", "campaign", "lms"));

  ASSERT_TRUE(control().ResetGameType());
  EXPECT_THAT(keeper_->kept().Rotation, IsEmpty());
}

TEST_F(MapsTest, GameTypeErrors) {
  // No type in the list has the value 6, so the state below shows an empty current type rather
  // than an error.
  game("etmain", {{"g_gametype", "6"}});
  EXPECT_TRUE(is(control().SetGameType(ctx, "ctf").error(), ErrUnknown));
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state && state->type);
  EXPECT_EQ(state->type->current, "");

  // The kept rotation stays when the game does not take it.
  console_.answer("exec", fail(Error("no answer")));
  EXPECT_FALSE(control().SetGameType(ctx, "objective"));
  EXPECT_FALSE(keeper_->kept().Rotation.empty());

  // Without a keeper both calls are refused, even for the valid "lms", and the state leaves the
  // game type out altogether.
  game("etmain", {{"g_gametype", "2"}}, /*with_keeper=*/false);
  EXPECT_TRUE(is(control().SetGameType(ctx, "lms").error(), ErrNotAvailable));
  EXPECT_TRUE(is(control().ResetGameType().error(), ErrNotAvailable));
  state = control().State(ctx);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->type);
}

}  // namespace
}  // namespace zarvo::control
