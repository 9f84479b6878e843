/*
 * Runs the control layer against a scripted game and checks two things: which commands reach the
 * console, and what error the caller gets. A test first sets the mod and its cvars with game() or
 * changingGame(), and where needed the console's answers, the configuration and the keeper. It
 * then calls control() and compares sent(). sent() adds up over a test, so the table tests note
 * its size before the call and compare just what came after, through expectOutcome.
 */
#include "control/control.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "admin/errors.h"
#include "control/testing/fixture.h"

namespace zarvo::control {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Cvars = std::map<std::string, std::string>;

class ControlTest : public testing::ControlTest {};

// The cvars of a No Quarter or Jaymod game as the settings tables see them.
Cvars gameCvars() {
  // g_misc 6 is binary 110: its lowest bit is clear, so switching that bit on gives 7 and leaves
  // the other two alone. The height has six decimals, as the game shows it, while a value sent has
  // no trailing zeros.
  return {{"g_gravity", "800"},
          {"g_speed", "320"},
          {"g_knockback", "1000"},
          {"g_friendlyFire", "1"},
          {"timelimit", "30"},
          {"g_doubleJump", "0"},
          {"g_doubleJumpHeight", "1.400000"},
          {"g_misc", "6"},
          {"mapname", "oasis"},
          {"sv_hostname", "^1My ^7Server"}};
}

// An expected failure: its kind, or the text of an admin::CommandError.
struct Want {
  // Empty means that nothing may be sent, which is how the cases show that bad input is stopped
  // before it reaches the console.
  std::string command{};             // the one command sent
  // Takes precedence over refusal when both are set; a case with neither expects success.
  const ErrorKind* error = nullptr;  // the error's kind
  // Can stand beside a command, since a refusal is read from the game's answer and so comes after
  // the command went out.
  std::string refusal{};             // or the refusal's message
};

// The ASSERT lines leave this function, not the calling test, so a failed case skips its own
// remaining checks and the table goes on with the next one. The label is what tells the cases
// apart in the output.
void expectOutcome(const Status& s, const std::vector<std::string>& sent, const Want& want,
                   const std::string& label) {
  if (want.error != nullptr) {
    ASSERT_FALSE(s) << label;
    EXPECT_TRUE(is(s.error(), *want.error)) << label << ": " << s.error().message();
  } else if (!want.refusal.empty()) {
    ASSERT_FALSE(s) << label;
    // An error of another type gives null here, so the pointer is checked before Message is read.
    const admin::CommandError* refused = as<admin::CommandError>(s.error());
    ASSERT_NE(refused, nullptr) << label << ": " << s.error().message();
    EXPECT_EQ(refused->Message, want.refusal) << label;
  } else {
    EXPECT_TRUE(s) << label << ": " << errorText(s);
  }
  if (want.command.empty()) {
    EXPECT_THAT(sent, IsEmpty()) << label;
  } else {
    EXPECT_THAT(sent, ElementsAre(want.command)) << label;
  }
}

TEST_F(ControlTest, SetChecksTheValueAndSendsIt) {
  struct Case {
    std::string mod, id, value;
    Want want;
  };
  // 2.50 goes out as 2.5, while 2.555, with a third decimal, and 3.01 are refused. gameCvars() has
  // g_doubleJump for etmain too, so ErrNotAvailable there comes from the mod and not from a
  // missing cvar; an id like dance gives ErrUnknown instead.
  const Case cases[] = {
      {"etmain", "gravity", "400", {"set g_gravity \"400\""}},
      {"legacy", "gravity", "800", {"set g_gravity \"800\""}},  // sent even when unchanged
      {"nq", "friendly_fire", "0", {"set g_friendlyFire \"0\""}},
      {"nq", "double_jump_height", "2.50", {"set g_doubleJumpHeight \"2.5\""}},
      {"jaymod", "double_jump", "1", {"set g_misc \"7\""}},  // bit 1 of g_misc 6
      {"nq", "double_jump_height", "2.555", {.error = &ErrBadValue}},
      {"nq", "double_jump_height", "3.01", {.error = &ErrBadValue}},
      {"nq", "friendly_fire", "2", {.error = &ErrBadValue}},
      {"nq", "friendly_fire", "true", {.error = &ErrBadValue}},
      {"nq", "gravity", "5001", {.error = &ErrBadValue}},
      {"nq", "gravity", "400;quit", {.error = &ErrBadValue}},
      {"etmain", "double_jump", "1", {.error = &ErrNotAvailable}},
      {"nq", "dance", "1", {.error = &ErrUnknown}},
  };
  for (const Case& c : cases) {
    game(c.mod, gameCvars());
    size_t before = sent().size();
    Status s = control().Set(ctx, c.id, c.value);
    // One copy, so that both iterators below belong to the same vector.
    std::vector<std::string> now = sent();
    expectOutcome(s, {now.begin() + static_cast<long>(before), now.end()}, c.want,
                  c.mod + " " + c.id + "=" + c.value);
  }
}

TEST_F(ControlTest, SettingOfACvarTheGameLacksIsUnknown) {
  Cvars cvars = gameCvars();
  // The setting id is still valid for nq, so the error has to come from looking at the game's
  // cvars. Its message names the cvar, g_knockback, and not the id the caller gave.
  cvars.erase("g_knockback");
  game("nq", cvars);
  Status s = control().Set(ctx, "knockback", "10");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrUnknown));
  EXPECT_EQ(s.error().message(), "g_knockback: unknown");
  EXPECT_THAT(sent(), IsEmpty());
}

// The engine brings back archived cvars of the last launch from its own
// file: the value seen first in a launch may be this program's own change.
TEST_F(ControlTest, ResetGoesToTheConfigurationElseTheDefault) {
  Cvars restored = gameCvars();
  restored["g_gravity"] = "400";  // set before the last launch, saved by the engine
  restored["timelimit"] = "45";
  game("etmain", restored);
  ASSERT_TRUE(control().Reset(ctx, "gravity"));  // no configuration: the default
  // Assigned after game(), so this passes only if Reset looks the configuration up when it is
  // called. The game's 45 then goes to 20, the configured value, and not to a default.
  configured_ = {{"timelimit", "20"}};
  ASSERT_TRUE(control().Reset(ctx, "timelimit"));
  EXPECT_THAT(sent(), ElementsAre("set g_gravity \"800\"", "set timelimit \"20\""));
}

// A mod's configuration sets some cvars at every map start; what this
// program set in this launch, and what it keeps, goes back in.
TEST_F(ControlTest, ReapplySendsWhatTheGameChangedBack) {
  Cvars changed = gameCvars(), undone = gameCvars();
  changed["g_gravity"] = "400";
  changed["g_doubleJumpHeight"] = "2.000000";
  // The kept names are in lower case, and Reapply sends them that way, while Set uses the spelling
  // g_doubleJumpHeight. The kept g_doublejump 0 equals what the game shows, so it is not sent.
  keeper_ = std::make_shared<testing::FakeKeeper>(
      Kept{.Settings = {{"g_doublejumpheight", "2"}, {"g_doublejump", "0"}}});
  changingGame("nq", {gameCvars(), changed, undone, changed, gameCvars()});
  ASSERT_TRUE(control().Set(ctx, "gravity", "400"));
  // The game shows 2.000000 where 2 is kept, so values must compare as numbers: comparing text
  // would send the height again at each call. The 9 stands for a failed call, which could
  // otherwise pass for a count.
  EXPECT_EQ(control().Reapply(ctx).value_or(9), 0u);  // nothing changed back
  // Gravity is back at 800 and the height at 1.400000, so both differ from what is wanted. The
  // kept height goes out before the gravity set in this launch.
  EXPECT_EQ(control().Reapply(ctx).value_or(9), 2u);  // the map start undid both
  EXPECT_THAT(sent(), ElementsAre("set g_gravity \"400\"", "set g_doublejumpheight \"2\"",
                                  "set g_gravity \"400\""));

  // Reset, or a new launch, ends what this program set.
  ASSERT_TRUE(control().Reset(ctx, "gravity"));
  launch_ = Time(launch_.timePoint() + std::chrono::seconds(30));
  ASSERT_TRUE(control().Set(ctx, "speed", "100"));
  // A later launch time is what marks a new launch. Speed 100 belongs to the one before and the
  // game still shows 320, so it would be sent below if it were remembered. The kept height
  // outlives launches and is sent.
  launch_ = Time(launch_.timePoint() + std::chrono::seconds(30));
  size_t before = sent().size();
  ASSERT_TRUE(control().Reapply(ctx));
  std::vector<std::string> after = sent();
  EXPECT_THAT(std::vector(after.begin() + static_cast<long>(before), after.end()),
              ElementsAre("set g_doublejumpheight \"2\""));
}

TEST_F(ControlTest, KeptSettingsAreKeptAndResetToTheConfiguration) {
  Cvars at7 = gameCvars();
  at7["g_misc"] = "7";
  // Differs from the game's value in the higher bits too, which shows that Reset takes over just
  // the setting's own bit: 7 with the lowest bit cleared is 6, not the configured 0.
  configured_ = {{"g_misc", "0"}};
  changingGame("jaymod", {gameCvars(), at7});
  ASSERT_TRUE(control().Set(ctx, "double_jump", "1"));
  // What is kept is the whole cvar under its own name, not the setting's id with the value 1.
  EXPECT_EQ(keeper_->kept().Settings, (Cvars{{"g_misc", "7"}}));
  ASSERT_TRUE(control().Reset(ctx, "double_jump"));  // the config's bit: clear
  EXPECT_THAT(keeper_->kept().Settings, IsEmpty());
  EXPECT_THAT(sent(), ElementsAre("set g_misc \"7\"", "set g_misc \"6\""));
}

// A change the game has not read yet is on its way: it is kept, and set
// again after a map start, as one done; the caller learns it is pending.
TEST_F(ControlTest, APendingChangeIsKeptAndReported) {
  Cvars undone = gameCvars();
  changingGame("jaymod", {gameCvars(), gameCvars(), undone});
  // The kind is wrapped around a cause, so callers must test it with is() and not by comparing
  // messages. Unlike other console errors, this one does not stop Set from keeping the value.
  console_.answer("set g_misc", fail(withCause(ErrPending, Error("12 bytes unread after 2s"))));
  Status set = control().Set(ctx, "double_jump", "1");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is(set.error(), ErrPending)) << set.error().message();
  EXPECT_EQ(keeper_->kept().Settings, (Cvars{{"g_misc", "7"}}));
  EXPECT_EQ(control().Reapply(ctx).value_or(9), 1u) << "the game still shows the old value";
}

TEST_F(ControlTest, KeptSettingWithoutConfigResetsToItsDefault) {
  Cvars at2 = gameCvars();
  at2["g_doubleJumpHeight"] = "2.000000";
  // The 2 was kept by an earlier launch, so it is also the first value seen in this one. Going
  // back to that would change nothing, hence the default 1.4.
  keeper_ = std::make_shared<testing::FakeKeeper>(
      Kept{.Name = "Kept", .Settings = {{"g_doublejumpheight", "2"}}});
  game("nq", at2);
  ASSERT_TRUE(control().Reset(ctx, "double_jump_height"));
  EXPECT_THAT(sent(), ElementsAre("set g_doubleJumpHeight \"1.4\""));
  EXPECT_EQ(keeper_->kept(), Kept{.Name = "Kept"});  // the other kept fields stay
}

TEST_F(ControlTest, WithoutKeeperSettingsAreNeverKept) {
  Cvars at1 = gameCvars();
  at1["g_doubleJump"] = "1";
  changingGame("nq", {gameCvars(), at1}, /*with_keeper=*/false);
  ASSERT_TRUE(control().Set(ctx, "double_jump", "1"));
  ASSERT_TRUE(control().Reset(ctx, "double_jump"));  // back to the launch's value
  EXPECT_THAT(sent(), ElementsAre("set g_doubleJump \"1\"", "set g_doubleJump \"0\""));
  // The fixture's keeper exists but was not handed over, so its count shows that nothing reached
  // it.
  EXPECT_EQ(keeper_->saves(), 0);
}

TEST_F(ControlTest, KeptFileFailuresComeAfterTheGameChanged) {
  game("nq", gameCvars());
  // Set sends first, then loads what is kept, then saves it with the change. A failed load ends it
  // before the save, so a damaged file is not written over.
  keeper_->failLoad(Error("damaged"));
  Status s = control().Set(ctx, "double_jump", "1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "read what is kept: damaged");
  // Clears the load failure so that the second Set gets as far as saving.
  keeper_->failLoad(std::nullopt);
  keeper_->failSave(Error("disk full"));
  s = control().Set(ctx, "double_jump", "1");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "keep it for the next launches: disk full");
  // Both commands are there although both calls failed: an error from Set does not mean that the
  // game is unchanged.
  EXPECT_THAT(sent(), ElementsAre("set g_doubleJump \"1\"", "set g_doubleJump \"1\""));
  EXPECT_EQ(keeper_->saves(), 0);
}

// A reset sends a value the game or the configuration held: one that would
// end the quoted value is refused rather than sent.
TEST_F(ControlTest, ResetRefusesAValueThatWouldSplitTheCommand) {
  // The quote after the 1 would close the value in the set command and leave quit as a command of
  // its own. The key is in lower case although the cvar is sent as g_doubleJump.
  configured_ = {{"g_doublejump", "1\";quit"}};
  game("nq", gameCvars());
  Status s = control().Reset(ctx, "double_jump");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrBadValue));
  EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(ControlTest, ConsoleErrorsPassUnchanged) {
  game("nq", gameCvars());
  console_.answer("", fail(admin::ErrNotRunning));
  const std::pair<std::string, std::function<Status()>> ops[] = {
      {"Set", [&] { return control().Set(ctx, "gravity", "10"); }},
      {"Reset", [&] { return control().Reset(ctx, "gravity"); }},
      {"Action", [&] { return control().Action(ctx, "shuffle"); }},
      {"PlayerAction", [&] { return control().PlayerAction(ctx, 1, "slap", ""); }},
      {"Announce", [&] { return control().Announce(ctx, "chat", "hi"); }},
      {"State",
       [&]() -> Status {
         // State returns a Result, so its error is moved into a Status to fit the table with the
         // other operations.
         Result<State> state = control().State(ctx);
         if (!state) return fail(state.error());
         return {};
       }},
  };
  for (const auto& [name, op] : ops) {
    Status s = op();
    ASSERT_FALSE(s) << name;
    EXPECT_TRUE(is(s.error(), admin::ErrNotRunning)) << name;
    EXPECT_EQ(s.error().message(), "server not running") << name;
  }
  EXPECT_EQ(keeper_->saves(), 0);
}

TEST_F(ControlTest, ActionsSendTheirCommandAndMapRefusals) {
  struct Case {
    std::string mod, id, answer;
    Want want;
  };
  // What counts as a refusal depends on the mod. No Quarter's "shuffle: text" is one, with colour
  // codes removed, and so is "lock usage: text"; Jaymod needs "pause error: text", so its "pause:
  // done" is a success. The answer is matched by the command's name, lock, and not by the id
  // lock_teams.
  const Case cases[] = {
      {"etmain", "restart", "", {"map_restart 0"}},
      {"etmain", "next", "", {"vstr nextmap"}},
      {"etmain", "restart", "map_restart: whatever", {"map_restart 0"}},  // no markers
      {"nq", "lock_teams", "", {"!lock all"}},
      {"nq",
       "shuffle",
       "^3shuffle: ^7not enough players",
       {"!shuffle", nullptr, "not enough players"}},
      {"nq",
       "lock_teams",
       "lock usage: !lock <r|b|all>",
       {"!lock all", nullptr, "!lock <r|b|all>"}},
      {"jaymod", "pause", "pause error: already paused", {"!pause", nullptr, "already paused"}},
      {"jaymod", "pause", "pause: done", {"!pause"}},  // not Jaymod's refusal
      {"etmain", "shuffle", "", {.error = &ErrNotAvailable}},
      {"etmain", "dance", "", {.error = &ErrUnknown}},
  };
  for (const Case& c : cases) {
    game(c.mod, gameCvars());
    // Answers are chosen by how a command begins: this covers the mods' commands, and the next
    // line the engine's restart.
    console_.answer("!", c.answer);
    console_.answer("map_restart", c.answer);
    size_t before = sent().size();
    Status s = control().Action(ctx, c.id);
    std::vector<std::string> now = sent();
    expectOutcome(s, {now.begin() + static_cast<long>(before), now.end()}, c.want,
                  c.mod + " " + c.id);
  }
}

TEST_F(ControlTest, PlayerActions) {
  struct Case {
    std::string mod;
    int slot;
    std::string id, reason, answer;
    Want want;
  };
  // Slots 0 and 63 are accepted, -1 and 64 refused. The same id can give another command per mod,
  // such as !put and !putteam. A reason is used by warn and dropped by slap; quotes, semicolons
  // and line breaks are taken out of it so that it stays one command, and if no text is left the
  // call is refused.
  const Case cases[] = {
      {"nq", 5, "put_axis", "", "", {"!put 5 r"}},
      {"jaymod", 5, "put_axis", "", "", {"!putteam 5 r"}},
      {"jaymod", 0, "grenades", "", "", {"!lol 0"}},
      {"nq", 2, "slap", "ignored", "", {"!slap 2"}},
      {"nq", 3, "warn", "stop \"camping\"", "", {"!warn 3 stop camping"}},
      {"nq", 3, "warn", "a\nquit", "", {"!warn 3 a quit"}},
      {"nq", 63, "mute", "", "mute: no such player", {"!mute 63", nullptr, "no such player"}},
      {"nq", 64, "slap", "", "", {.error = &ErrBadValue}},
      {"nq", -1, "slap", "", "", {.error = &ErrBadValue}},
      {"nq", 3, "warn", " ; ;  ", "", {.error = &ErrBadValue}},
      {"nq", 3, "chicken", "", "", {.error = &ErrNotAvailable}},
      {"jaymod", 3, "warn", "x", "", {.error = &ErrNotAvailable}},
      {"etmain", 3, "put_axis", "", "", {.error = &ErrNotAvailable}},
      {"nq", 3, "dance", "", "", {.error = &ErrUnknown}},
  };
  for (const Case& c : cases) {
    game(c.mod, gameCvars());
    console_.answer("!", c.answer);
    size_t before = sent().size();
    Status s = control().PlayerAction(ctx, c.slot, c.id, c.reason);
    std::vector<std::string> now = sent();
    expectOutcome(s, {now.begin() + static_cast<long>(before), now.end()}, c.want,
                  c.mod + " " + c.id + " " + std::to_string(c.slot));
  }
}

TEST_F(ControlTest, Announcements) {
  struct Case {
    std::string mod, kind, text;
    Want want;
  };
  // Text is cleaned like a warning's reason: hi";quit becomes hi quit, and runs of blanks shrink
  // to one. The kind picks the command per mod, so chat is say in etmain and qsay in nq.
  const Case cases[] = {
      {"etmain", "chat", "hello", {"say hello"}},
      {"nq", "chat", "hello", {"qsay hello"}},
      {"nq", "chat", "hi\";quit", {"qsay hi quit"}},
      {"nq", "popup", "hello", {"cpm hello"}},
      {"jaymod", "center", "  hello   all ", {"cp hello all"}},
      {"etmain", "popup", "hello", {.error = &ErrNotAvailable}},
      {"jaymod", "popup", "hello", {.error = &ErrNotAvailable}},
      {"nq", "shout", "hello", {.error = &ErrUnknown}},
      {"nq", "chat", " ; ", {.error = &ErrBadValue}},
      {"nq", "shout", "", {.error = &ErrBadValue}},  // the text is checked first
  };
  for (const Case& c : cases) {
    game(c.mod, gameCvars());
    console_.answer("", "qsay: refused");  // announcements do not read the answer
    size_t before = sent().size();
    Status s = control().Announce(ctx, c.kind, c.text);
    std::vector<std::string> now = sent();
    expectOutcome(s, {now.begin() + static_cast<long>(before), now.end()}, c.want,
                  c.mod + " " + c.kind + " " + c.text);
  }
}

TEST_F(ControlTest, CustomCommands) {
  // The number is how many arguments a command needs, so Gib2 without one is refused. The third
  // entry is still listed by Commands, but RunCommand treats it as unknown because its name would
  // split the command.
  std::vector<admin::Command> file = {{"Spec999", "moves lagging players", 0},
                                      {"Gib2", "gibs a player", 1},
                                      {"evil;quit", "not one clean word", 0}};
  commands_ = [&] { return Result<std::vector<admin::Command>>(file); };
  struct Case {
    std::string name;
    std::vector<std::string> args;
    Want want;
  };
  // An argument must come down to exactly one word: a quoted 3 becomes 3, while "two words" and
  // "a;quit" are refused, since Gib2 would get more than its one argument.
  const Case cases[] = {
      {"spec999", {}, {"!Spec999"}},  // the file's spelling
      {"GIB2", {"\"3\""}, {"!Gib2 3"}},
      {"gib2", {"3"}, {"!Gib2 3", nullptr, "no such player"}},
      {"gib2", {}, {.error = &ErrBadValue}},
      {"gib2", {"two words"}, {.error = &ErrBadValue}},
      {"gib2", {"a;quit"}, {.error = &ErrBadValue}},
      {"gib2", {" ; "}, {.error = &ErrBadValue}},
      {"nope", {}, {.error = &ErrUnknown}},
      {"evil;quit", {}, {.error = &ErrUnknown}},
  };
  for (const Case& c : cases) {
    game("nq", gameCvars());
    // The same command is accepted in one case and refused in another, so the answer follows from
    // what the case expects.
    console_.answer("!Gib2 3", c.want.refusal.empty() ? "" : "Gib2: no such player");
    size_t before = sent().size();
    Status s = control().RunCommand(ctx, c.name, c.args);
    std::vector<std::string> now = sent();
    expectOutcome(s, {now.begin() + static_cast<long>(before), now.end()}, c.want, c.name);
  }
  Result<std::vector<admin::Command>> listed = control().Commands();
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, file);
}

TEST_F(ControlTest, CustomCommandsOnlyWhereTheModOffersThem) {
  // A source that fails shows where it matters: jaymod still gives an empty list and ErrUnknown,
  // while nq passes the read error on to the caller.
  commands_ = [] { return Result<std::vector<admin::Command>>(fail(Error("unreadable"))); };
  game("jaymod", gameCvars());
  ASSERT_TRUE(control().Commands());
  EXPECT_THAT(*control().Commands(), IsEmpty());
  EXPECT_TRUE(is(control().RunCommand(ctx, "x", {}).error(), ErrUnknown));
  EXPECT_FALSE(control().Features().commands);

  game("nq", gameCvars());
  // True although the list cannot be read: the flag tells that the mod has custom commands and a
  // source is set, not that reading works.
  EXPECT_TRUE(control().Features().commands);
  Status s = control().RunCommand(ctx, "x", {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "unreadable");

  commands_ = nullptr;
  game("nq", gameCvars());
  EXPECT_FALSE(control().Features().commands);
  EXPECT_THAT(*control().Commands(), IsEmpty());
}

TEST_F(ControlTest, FeaturesFollowTheModTable) {
  game("etmain", gameCvars());
  Features etmain = control().Features();
  // Compares the whole struct, so a feature not named here must keep its default value.
  EXPECT_EQ(etmain, (Features{.actions = {"restart", "next"}}));

  commands_ = [] { return Result<std::vector<admin::Command>>(std::vector<admin::Command>{}); };
  game("nq", gameCvars());
  Features nq = control().Features();
  EXPECT_TRUE(nq.war && nq.teams && nq.commands && nq.popup);
  EXPECT_THAT(nq.actions, ElementsAre("restart", "next", "shuffle", "swap", "lock_teams",
                                      "unlock_teams", "pause", "unpause"));
  // Counts the player actions offered for nq, so adding or removing one there means changing this
  // number; jaymod has its own below.
  EXPECT_EQ(nq.player_actions.size(), 20u);

  game("jaymod", gameCvars());
  Features jaymod = control().Features();
  EXPECT_TRUE(jaymod.war && jaymod.teams);
  EXPECT_FALSE(jaymod.commands || jaymod.popup);
  EXPECT_EQ(jaymod.player_actions.size(), 21u);
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_THAT(console_.commands(), IsEmpty());  // no console access at all
}

}  // namespace
}  // namespace zarvo::control
