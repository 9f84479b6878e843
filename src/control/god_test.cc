/*
 * Runs the god-mode and Lua-module calls of Control against a fake console and a fake keeper, and
 * checks both ends: the record left in the keeper and the commands the game received. A case fills
 * keeper_ or configured_ where it needs them, calls start() with a mod and the game's cvars, then
 * calls control() and compares. The configured cvars and the game's cvars are separate inputs: the
 * kept lists are worked out from the first, the commands sent from the second. Reads of the cvars
 * don't show in sent(), so an empty sent() means that nothing was changed in the game.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin/errors.h"
#include "control/control.h"
#include "control/lua_module.h"
#include "control/testing/fixture.h"

namespace zarvo::control {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Cvars = std::map<std::string, std::string>;

// Each case starts a game of its own; the console keeps every command, so
// the commands of the current game are those after the mark.
class GodTest : public testing::ControlTest {
 protected:
  // The mark is taken before game() runs, so a command sent while the game is set up would count
  // as the new game's.
  void start(std::string mod, Cvars cvars, bool with_keeper = true) {
    mark_ = ControlTest::sent().size();
    game(std::move(mod), std::move(cvars), with_keeper);
  }
  // Hides the base method of the same name and drops its first mark_ entries: with three commands
  // from earlier cases and one since, mark_ is 3 and the result holds one.
  std::vector<std::string> sent() const {
    std::vector<std::string> all = ControlTest::sent();
    return {all.begin() + static_cast<long>(mark_), all.end()};
  }

 private:
  size_t mark_ = 0;
};

// Already in the form godGUID returns, 32 characters in upper case, so kept and sent GUIDs compare
// with it directly.
const std::string kGUID = "0123456789ABCDEF0123456789ABCDEF";

// A GUID that differs from kGUID in its last character.
std::string guid(char last) { return kGUID.substr(0, 31) + last; }

// The cvars of a No Quarter game that runs zarvo.lua on its current map.
Cvars running() {
  // The module counts as running because zarvo_god_loaded equals sv_serverid. Both lists are
  // already as the control wants them, so a case that changes nothing here expects no list
  // command.
  return {{"lua_modules", "other.lua zarvo.lua"},
          {"lua_allowedModules", ""},
          {"zarvo_god_loaded", "42"},
          {"sv_serverid", "42"},
          {"mapname", "oasis"}};
}

// State, SetGod and Unstuck are asked in each case, because all three depend on the same
// conditions: a mod with god mode, a keeper, the module listed, and the module loaded on this map.
TEST_F(GodTest, GodModeNeedsTheModuleRunningOnTheMap) {
  struct Case {
    std::string label, mod;
    bool keeper;
    Cvars change;
    std::string missing;  // empty: god mode works
    bool listed = true;
  };
  // Also serves below to pick the two cases in which the modules list is empty.
  const std::string no_mod = "no god mode with this mod";
  const std::string off =
      "lua_modules doesn't list zarvo.lua: the god mode's module is turned off (Game page)";
  const std::string not_run =
      "the game doesn't run zarvo.lua: it takes a No Quarter built with Lua and a map loaded "
      "since the config lists it";
  // The conditions are tested in a fixed order and the first that fails gives the message. A list
  // entry must equal the file name apart from case, so "x/zarvo.lua" doesn't count as listed.
  const Case cases[] = {
      {"runs", "nq", true, {}, ""},
      {"listed in upper case", "nq", true, {{"lua_modules", "ZARVO.LUA"}}, ""},
      {"another mod", "jaymod", true, {}, no_mod},
      {"no kept file", "nq", false, {}, no_mod},
      {"not listed", "nq", true, {{"lua_modules", "other.lua"}}, off, false},
      {"listed in a folder", "nq", true, {{"lua_modules", "x/zarvo.lua"}}, off, false},
      {"never loaded", "nq", true, {{"zarvo_god_loaded", ""}}, not_run},
      {"loaded on an older map", "nq", true, {{"zarvo_god_loaded", "41"}}, not_run},
  };
  for (const Case& c : cases) {
    Cvars cvars = running();
    for (const auto& [k, v] : c.change) cvars[k] = v;
    // A new keeper for each case, since SetGod adds a second GUID to the record when god mode
    // works.
    keeper_ = std::make_shared<testing::FakeKeeper>(Kept{.Gods = {kGUID}});
    start(c.mod, cvars, c.keeper);

    // Read before SetGod, so the state shows just the one god the keeper started with.
    Result<State> state = control().State(ctx);
    ASSERT_TRUE(state) << c.label;
    Status set = control().SetGod(ctx, guid('1'), true);
    Status unstuck = control().Unstuck(ctx, 3);
    if (c.missing.empty()) {
      ASSERT_TRUE(state->god.has_value()) << c.label;
      EXPECT_EQ(*state->god, (God{.players = {kGUID}, .max = 7})) << c.label;
      EXPECT_TRUE(set) << c.label << ": " << errorText(set);
      continue;
    }
    EXPECT_FALSE(state->god.has_value()) << c.label;
    for (const Status& s : {set, unstuck}) {
      ASSERT_FALSE(s) << c.label;
      EXPECT_TRUE(is(s.error(), ErrNotAvailable)) << c.label;
      EXPECT_EQ(s.error().message(), "not available with this mod: " + c.missing) << c.label;
    }
    // The conditions are checked before the record is changed or a command is sent.
    EXPECT_THAT(sent(), IsEmpty()) << c.label;
    // Without the mod or the keeper there is no module to show. In the other cases it is shown as
    // enabled, because ModulesOff is empty, but not loaded, which takes both the listing and a
    // matching server id.
    if (c.missing == no_mod) {
      EXPECT_THAT(state->modules, IsEmpty()) << c.label;
    } else {
      EXPECT_THAT(
          state->modules,
          ElementsAre(Module{.id = "god", .file = "zarvo.lua", .enabled = true, .loaded = false}))
          << c.label;
    }
  }
}

TEST_F(GodTest, SetGodKeepsTheGUIDThenSendsTheList) {
  start("nq", running());
  // Blanks around the GUID and lower-case letters are accepted; what is kept and sent is the
  // trimmed, upper-case form.
  ASSERT_TRUE(control().SetGod(ctx, "  " + std::string("0123456789abcdef0123456789abcdef "), true));
  // The GUID is removed before it is added again, so it stays single. The list is sent all the
  // same, which is why the first two expected commands are equal.
  ASSERT_TRUE(control().SetGod(ctx, kGUID, true));  // listed once
  ASSERT_TRUE(control().SetGod(ctx, guid('2'), true));
  ASSERT_TRUE(control().SetGod(ctx, kGUID, false));
  EXPECT_EQ(keeper_->kept().Gods, std::vector{guid('2')});
  EXPECT_THAT(sent(),
              ElementsAre("set zarvo_gods \"" + kGUID + "\"", "set zarvo_gods \"" + kGUID + "\"",
                          "set zarvo_gods \"" + kGUID + " " + guid('2') + "\"",
                          "set zarvo_gods \"" + guid('2') + "\""));

  // In order: 31 characters, 33, 32 with a hyphen, and 32 with a quote and a semicolon. The last
  // two have the right length, so only the check of each character refuses them.
  for (std::string bad :
       {kGUID.substr(1), kGUID + "0", kGUID.substr(1) + "-", kGUID.substr(2) + "\";"}) {
    Status s = control().SetGod(ctx, bad, true);
    ASSERT_FALSE(s) << bad;
    EXPECT_TRUE(is(s.error(), ErrBadValue)) << bad;
    EXPECT_EQ(s.error().message(), "bad value: a GUID is 32 letters and digits");
  }
  // Still the four commands from above: a malformed GUID is refused before anything is sent.
  EXPECT_EQ(sent().size(), 4u);
}

TEST_F(GodTest, SevenGodsAtMost) {
  std::vector<std::string> seven;
  // The GUIDs end in 1 to 7, so one ending in 8 is new to the list.
  for (char c : std::string("1234567")) seven.push_back(guid(c));
  keeper_ = std::make_shared<testing::FakeKeeper>(Kept{.Gods = seven});
  start("nq", running());

  Status s = control().SetGod(ctx, guid('8'), true);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrBadValue));
  EXPECT_EQ(s.error().message(), "bad value: 7 gods at most");
  EXPECT_EQ(keeper_->kept().Gods, seven);
  EXPECT_THAT(sent(), IsEmpty());

  // The limit is tested after the GUID's own entry is taken out: six remain, so adding it back
  // fits. It returns to the end of the list, where it was, so the order is unchanged.
  ASSERT_TRUE(control().SetGod(ctx, guid('7'), true));  // already a god
  ASSERT_TRUE(control().SetGod(ctx, guid('1'), false));
  EXPECT_EQ(keeper_->kept().Gods, std::vector(seven.begin() + 1, seven.end()));
}

// The record is saved before the command is sent and isn't rolled back when the send fails, so the
// choice still applies at the next launch.
TEST_F(GodTest, SetGodKeepsTheGodWhenTheGameFails) {
  start("nq", running());
  // The answer is given for the start of the command; the list that follows it need not be
  // repeated.
  console_.answer("set zarvo_gods", fail(Error("no answer")));
  Status s = control().SetGod(ctx, kGUID, true);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "no answer");
  EXPECT_EQ(keeper_->kept().Gods, std::vector{kGUID});
}

TEST_F(GodTest, UnstuckReadsTheModulesAnswer) {
  struct Case {
    std::string label, answer;
    std::string refusal{};
    const ErrorKind* error = nullptr;
  };
  // A line that starts with "zarvo_unstuck: " once trimmed is a refusal, on whichever line it
  // stands. The engine's "Unknown command" names the command without that prefix, so it is neither
  // refusal nor success and ends as not available.
  const Case cases[] = {
      {"done", "zarvo: unstuck\n"},
      {"refused", " zarvo_unstuck: not a god \n", "not a god"},
      {"refused in the second line",
       "Unknown command\nzarvo_unstuck: no spawn seen on this map yet",
       "no spawn seen on this map yet"},
      {"no module answering", "Unknown command \"zarvo_unstuck\"\n", "", &ErrNotAvailable},
  };
  for (const Case& c : cases) {
    start("nq", running());
    console_.answer("zarvo_unstuck", c.answer);
    Status s = control().Unstuck(ctx, 5);
    EXPECT_THAT(sent(), ElementsAre("zarvo_unstuck 5")) << c.label;
    if (c.refusal.empty() && c.error == nullptr) {
      EXPECT_TRUE(s) << c.label << ": " << errorText(s);
      continue;
    }
    ASSERT_FALSE(s) << c.label;
    if (c.error != nullptr) {
      EXPECT_TRUE(is(s.error(), *c.error)) << c.label;
      EXPECT_EQ(s.error().message(), "not available with this mod: the game doesn't run zarvo.lua");
    } else {
      // A refusal is a CommandError that carries only the module's words after the prefix,
      // trimmed.
      const admin::CommandError* refused = as<admin::CommandError>(s.error());
      ASSERT_NE(refused, nullptr) << c.label;
      EXPECT_EQ(refused->Command, "unstuck");
      EXPECT_EQ(refused->Message, c.refusal);
    }
  }

  start("nq", running());
  // 64 is the first slot above the range; a bad slot is refused before the game is asked.
  for (int slot : {-1, 64, 70}) {
    Status s = control().Unstuck(ctx, slot);
    ASSERT_FALSE(s) << slot;
    EXPECT_TRUE(is(s.error(), ErrBadValue)) << slot;
  }
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(GodTest, KeepModulesOverridesTheConfigurationOnlyWhereNeeded) {
  const std::string own = moduleSignature();
  struct Case {
    std::string label, mod;
    Cvars configured;
    std::vector<std::string> off;
    Kept want;
  };
  // A list is kept only if it differs from the configured one after blanks are reduced, so "
  // zarvo.lua " needs no override. Turned off with only zarvo.lua configured, the wanted list is
  // empty, and LuaKept is what tells this from nothing kept. The allowed list is left alone while
  // the module is off.
  const Case cases[] = {
      {"nothing configured", "nq", {}, {}, Kept{.LuaModules = "zarvo.lua", .LuaKept = true}},
      {"configured as needed",
       "nq",
       {{"lua_modules", " zarvo.lua "}, {"lua_allowedmodules", "AB " + own}},
       {},
       Kept{}},
      {"other modules configured",
       "nq",
       {{"lua_modules", "a.lua  b.lua"}, {"lua_allowedmodules", "AB"}},
       {},
       Kept{.LuaModules = "a.lua b.lua zarvo.lua", .LuaKept = true, .LuaAllowed = "AB " + own}},
      {"turned off",
       "nq",
       {{"lua_modules", "zarvo.lua a.lua"}, {"lua_allowedmodules", "AB"}},
       {"GOD"},
       Kept{.LuaModules = "a.lua", .LuaKept = true}},
      {"turned off, only zarvo.lua configured",
       "nq",
       {{"lua_modules", "zarvo.lua"}},
       {"god"},
       Kept{.LuaModules = "", .LuaKept = true}},
      {"another mod", "jaymod", {{"lua_modules", "a.lua"}}, {}, Kept{}},
  };
  for (const Case& c : cases) {
    // Starts with stale lists, so that each case also shows they are cleared, even for a mod
    // without god mode.
    keeper_ = std::make_shared<testing::FakeKeeper>(
        Kept{.LuaModules = "old.lua", .LuaKept = true, .ModulesOff = c.off, .LuaAllowed = "OLD"});
    configured_ = c.configured;
    start(c.mod, running());
    ASSERT_TRUE(control().KeepModules()) << c.label;
    Kept want = c.want;
    // KeepModules reads ModulesOff but doesn't rewrite it: "GOD" stays in upper case.
    want.ModulesOff = c.off;
    EXPECT_EQ(keeper_->kept(), want) << c.label;
    EXPECT_THAT(sent(), IsEmpty()) << c.label;
  }

  start("nq", running(), /*with_keeper=*/false);
  EXPECT_TRUE(control().KeepModules());
}

TEST_F(GodTest, SetModuleKeepsTheChoiceAndListsTheModule) {
  // Differs from the game's "other.lua zarvo.lua", to show that the record follows the
  // configuration and the command follows the game.
  configured_ = {{"lua_modules", "a.lua zarvo.lua"}};
  Cvars game_cvars = running();
  game_cvars["lua_allowedModules"] = "AB";
  start("nq", game_cvars);

  ASSERT_TRUE(control().SetModule(ctx, "god", false));
  EXPECT_EQ(keeper_->kept(), (Kept{.LuaModules = "a.lua", .LuaKept = true, .ModulesOff = {"god"}}));
  ASSERT_TRUE(control().SetModule(ctx, "god", false));  // once in the list
  EXPECT_EQ(keeper_->kept().ModulesOff, std::vector<std::string>{"god"});
  // The fake game's cvars don't change with a set, so the second call finds zarvo.lua listed again
  // and repeats the command.
  EXPECT_THAT(sent(),
              ElementsAre("set lua_modules \"other.lua\"", "set lua_modules \"other.lua\""));

  ASSERT_TRUE(control().SetModule(ctx, "god", true));
  EXPECT_EQ(keeper_->kept(), Kept{});  // the configuration lists it
  // The allowed list goes out before lua_modules; being last here, it shows that lua_modules
  // needed no command.
  EXPECT_EQ(sent().back(), "set lua_allowedModules \"AB " + moduleSignature() + "\"");

  struct Case {
    std::string mod, id;
    const ErrorKind* error;
  };
  // The id must match exactly, unlike the entries of ModulesOff, so "GOD" is unknown.
  for (const Case& c : {Case{"nq", "GOD", &ErrUnknown}, Case{"nq", "spree", &ErrUnknown},
                        Case{"jaymod", "god", &ErrNotAvailable}}) {
    start(c.mod, running());
    Status s = control().SetModule(ctx, c.id, true);
    ASSERT_FALSE(s) << c.mod << " " << c.id;
    EXPECT_TRUE(is(s.error(), *c.error)) << c.mod << " " << c.id;
  }
  start("nq", running(), /*with_keeper=*/false);
  Status s = control().SetModule(ctx, "god", true);
  EXPECT_EQ(errorText(s), "not available with this mod: no Lua module with this mod");
}

TEST_F(GodTest, SyncModulesSendsOnlyWhatChanges) {
  struct Case {
    std::string label;
    Cvars change;
    std::vector<std::string> off;
    std::vector<std::string> want;
  };
  const std::string own = moduleSignature();
  // When the module is turned off, the allowed list isn't touched even if it lacks the signature.
  // A list with a semicolon is skipped without an error.
  const Case cases[] = {
      {"listed already", {}, {}, {}},
      {"not listed", {{"lua_modules", "a.lua"}}, {}, {"set lua_modules \"a.lua zarvo.lua\""}},
      {"allowed list lacks it",
       {{"lua_allowedModules", "AB"}},
       {},
       {"set lua_allowedModules \"AB " + own + "\""}},
      {"turned off", {{"lua_allowedModules", "AB"}}, {"god"}, {"set lua_modules \"other.lua\""}},
      {"a list that would split the command", {{"lua_modules", "a.lua;quit"}}, {}, {}},
  };
  for (const Case& c : cases) {
    Cvars cvars = running();
    for (const auto& [k, v] : c.change) cvars[k] = v;
    keeper_ = std::make_shared<testing::FakeKeeper>(Kept{.ModulesOff = c.off});
    start("nq", cvars);
    ASSERT_TRUE(control().SyncModules(ctx)) << c.label;
    EXPECT_EQ(sent(), c.want) << c.label;
  }

  keeper_->failLoad(Error("damaged"));
  start("nq", running());
  EXPECT_EQ(errorText(control().SyncModules(ctx)), "damaged");
  start("etmain", running());
  // Counts the console's raw commands, because sent() would not show a read of the cvars.
  size_t before = console_.commands().size();
  EXPECT_TRUE(control().SyncModules(ctx));
  EXPECT_EQ(console_.commands().size(), before);  // not even cvarlist
}

}  // namespace
}  // namespace zarvo::control
