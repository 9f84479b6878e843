/*
 * Drives Control's setters and resets for the server's texts, the bots and the war modes against
 * the scripted console, and checks three things: the exact commands sent, the kept record and the
 * kind of error. The console does not apply the commands it receives; its listings change only
 * when a test scripts new ones. A test therefore has to start its game before the calls, and later
 * calls still see the values first listed. BotsTest adds a real bot file on disk.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "admin/errors.h"
#include "control/bots.h"
#include "control/control.h"
#include "control/testing/fixture.h"

namespace zarvo::control {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class TextsTest : public testing::ControlTest {
 protected:
  // The commands sent since the last call.
  std::vector<std::string> sentNow() {
    // The console's record of commands runs on when a test starts another game, so the count in
    // seen_ remains a valid place to cut.
    std::vector<std::string> all = sent();
    std::vector<std::string> now(all.begin() + static_cast<std::ptrdiff_t>(seen_), all.end());
    seen_ = all.size();
    return now;
  }
  size_t seen_ = 0;
};

// Two lines of the message are filled and four empty, so tests can tell a changed line from one
// that already matches.
Cvars textCvars() {
  return {{"sv_hostname", "old"}, {"server_motd0", "hello"}, {"server_motd1", "world"},
          {"server_motd2", ""},   {"server_motd3", ""},      {"server_motd4", ""},
          {"server_motd5", ""},   {"sv_wwwBaseURL", ""},     {"sv_wwwDownload", "0"}};
}

TEST_F(TextsTest, NameIsCheckedSentAndKept) {
  game("etmain", textCvars());
  const std::string eighty(80, 'n');
  // The blanks around it are trimmed before counting, so exactly 80 characters remain, the most
  // allowed.
  ASSERT_TRUE(control().SetName(ctx, "  " + eighty + " "));
  EXPECT_THAT(sentNow(), ElementsAre("set sv_hostname \"" + eighty + "\""));
  EXPECT_EQ(keeper_->kept().Name, eighty);
  // In order: one character too many, a command separator, nothing left after trimming, a quote
  // and a backslash.
  for (const std::string& bad : {eighty + "n", std::string("a;quit"), std::string("   "),
                                 std::string("a\"b"), std::string("a\\b")}) {
    Status s = control().SetName(ctx, bad);
    ASSERT_FALSE(s) << bad;
    EXPECT_TRUE(is(s.error(), ErrBadValue)) << bad;
  }
  EXPECT_EQ(errorText(control().SetName(ctx, "a;b")),
            "bad value: 1 to 80 characters, without \" ; nor \\");
  // The refused names must not have reached the console.
  EXPECT_THAT(sentNow(), IsEmpty());

  configured_ = {{"sv_hostname", "From config"}};
  ASSERT_TRUE(control().ResetName(ctx));
  EXPECT_THAT(sentNow(), ElementsAre("set sv_hostname \"From config\""));
  EXPECT_EQ(keeper_->kept().Name, "");

  // A console failure keeps nothing.
  console_.answer("set", fail(Error("no answer")));
  EXPECT_FALSE(control().SetName(ctx, "new"));
  EXPECT_EQ(keeper_->kept().Name, "");
}

TEST_F(TextsTest, MotdSendsOnlyTheLinesThatChange) {
  game("etmain", textCvars());
  ASSERT_TRUE(control().SetMotd(ctx, std::vector<std::string>{"hello  ", "there"}));
  EXPECT_THAT(sentNow(), ElementsAre("set server_motd1 \"there\""));
  ASSERT_TRUE(keeper_->kept().Motd);
  EXPECT_THAT(*keeper_->kept().Motd, ElementsAre("hello", "there", "", "", "", ""));

  Status seven = control().SetMotd(ctx, std::vector<std::string>(7, "x"));
  EXPECT_EQ(errorText(seven), "bad value: 6 lines at most");
  EXPECT_TRUE(is(control().SetMotd(ctx, std::vector<std::string>{"a;b"}).error(), ErrBadValue));

  configured_ = {{"server_motd0", "hello"}, {"server_motd1", "Welcome"}};
  ASSERT_TRUE(control().ResetMotd(ctx));
  EXPECT_THAT(sentNow(),
              ElementsAre("set server_motd1 \"Welcome\"", "reset server_motd2",
                          "reset server_motd3", "reset server_motd4", "reset server_motd5"));
  EXPECT_FALSE(keeper_->kept().Motd);

  game("etmain", {{"sv_hostname", "x"}});  // a game without a message of the day
  // No lines at all is a valid message, so the refusal comes from the missing server_motd0.
  EXPECT_TRUE(is(control().SetMotd(ctx, {}).error(), ErrNotAvailable));
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->motd);
  EXPECT_FALSE(state->download);
}

TEST_F(TextsTest, DownloadAddressIsCleanedSentAndKept) {
  game("etmain", textCvars());
  // The blanks are trimmed first and then all three slashes.
  ASSERT_TRUE(control().SetDownload(ctx, " https://maps.example.org/et/// "));
  EXPECT_THAT(sentNow(), ElementsAre("set sv_wwwBaseURL \"https://maps.example.org/et\"",
                                     "set sv_wwwDownload \"1\""));
  EXPECT_EQ(keeper_->kept().Download, "https://maps.example.org/et");

  ASSERT_TRUE(control().SetDownload(ctx, ""));
  EXPECT_THAT(sentNow(), ElementsAre("set sv_wwwBaseURL \"\"", "set sv_wwwDownload \"0\""));
  EXPECT_EQ(keeper_->kept().Download, "");

  // In order: a wrong scheme, no host, no scheme, a blank in the host and a command separator.
  for (const char* bad : {"ftp://maps.example.org", "http://", "maps.example.org", "http://a b.org",
                          "http://x.org/;quit"}) {
    EXPECT_TRUE(is(control().SetDownload(ctx, bad).error(), ErrBadValue)) << bad;
  }
  EXPECT_THAT(sentNow(), IsEmpty());

  // These keys are in lower case because ResetDownload looks them up that way; the commands use
  // the game's spelling.
  configured_ = {{"sv_wwwbaseurl", "http://dl.example.org"}, {"sv_wwwdownload", "1"}};
  ASSERT_TRUE(control().ResetDownload(ctx));
  EXPECT_THAT(sentNow(), ElementsAre("set sv_wwwBaseURL \"http://dl.example.org\"",
                                     "set sv_wwwDownload \"1\""));
  EXPECT_FALSE(keeper_->kept().Download);

  // Without a keeper both calls are refused, even the empty address and the reset.
  game("etmain", textCvars(), /*with_keeper=*/false);
  EXPECT_TRUE(is(control().SetDownload(ctx, "").error(), ErrNotAvailable));
  EXPECT_TRUE(is(control().ResetName(ctx).error(), ErrNotAvailable));
}

class BotsTest : public TextsTest {
 protected:
  // The file is untidy on purpose: a pair before any section, blanks around a key and its value, a
  // header without its closing bracket and a line that is no pair. Reading has to get through all
  // of it.
  void SetUp() override {
    std::filesystem::create_directories(folder_ / "et" / "user");
    std::ofstream(folder_ / "et" / "user" / "omni-bot.cfg")
        << "top = level\n[ServerManager]\n MinBots = 5 \nMaxBots=10\nBalanceTeams=1\n"
           "[Difficulty]\nCurrentDifficulty=4\n[CombatMovement\nmoveskill=2\nnot a pair\n";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  Cvars botCvars(std::string enable = "1") {
    return {
        {"omnibot_enable", enable}, {"omnibot_path", folder_.string()}, {"sv_maxclients", "20"}};
  }

  // The test's name is part of the folder's, so tests run side by side in separate processes do
  // not delete each other's files.
  std::filesystem::path folder_ =
      std::filesystem::temp_directory_path() /
      ("zarvo-bots-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
       ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(BotsTest, SettingsComeFromTheBotFile) {
  BotSections sections = readBots(folder_.string());
  // A pair that comes before the first header is filed under the empty section name.
  EXPECT_EQ(sections[""]["top"], "level");
  EXPECT_EQ(sections["CombatMovement"]["moveskill"], "2");
  // A count of 1 and a value that is no number both fall back to 64.
  EXPECT_EQ(botSlots({{"sv_maxclients", "1"}}), 64);
  EXPECT_EQ(botSlots({{"sv_maxclients", "x"}}), 64);

  game("nq", botCvars());
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state && state->bots);
  std::vector<std::string> values;
  for (const BotSetting& s : state->bots->settings) values.push_back(s.id + "=" + s.value);
  EXPECT_THAT(values, ElementsAre("min_bots=5", "max_bots=10", "difficulty=4", "move_skill=2",
                                  "balance_teams=1"));
  // Index 1 is max_bots, whose bound is 19 with 20 client slots; index 2 is difficulty, which ends
  // at 6.
  EXPECT_EQ(state->bots->settings[1].max, 19);
  EXPECT_EQ(state->bots->settings[2].max, 6);

  // With omnibot_enable at 0 the bots are left out of the State and cannot be set, although the
  // file is still there.
  game("nq", botCvars("0"));
  state = control().State(ctx);
  ASSERT_TRUE(state);
  EXPECT_FALSE(state->bots);
  EXPECT_TRUE(is(control().SetBot(ctx, "max_bots", "3").error(), ErrNotAvailable));
}

TEST_F(BotsTest, SetBotChecksAndMovesTheOtherBound) {
  game("nq", botCvars());
  struct Case {
    std::string id, value;
    std::vector<std::string> sent;
    // Null means that the call has to succeed.
    const ErrorKind* error = nullptr;
  };
  // Each case starts from the file's 5 and 10, since the console does not write the file. A
  // maximum of 3 lies below 5, so the minimum moves down first; a minimum of 12 lies above 10, so
  // the maximum moves up first. In that order the minimum does not pass the maximum between the
  // two commands. 7 fits between them and needs one command.
  const Case cases[] = {
      {"max_bots", "40", {"bot maxbots 40"}},  // above the slots, within the table
      {"max_bots", "3", {"bot minbots 3", "bot maxbots 3"}},
      {"min_bots", "12", {"bot maxbots 12", "bot minbots 12"}},
      {"min_bots", "7", {"bot minbots 7"}},
      {"balance_teams", "0", {"bot balanceteams 0"}},
      {"difficulty", "7", {}, &ErrBadValue},
      {"move_skill", "-1", {}, &ErrBadValue},
      {"balance_teams", "2", {}, &ErrBadValue},
      {"max_bots", "3;quit", {}, &ErrBadValue},
      {"max_bots", "+3", {}, &ErrBadValue},
      {"skill", "1", {}, &ErrUnknown},
  };
  for (const Case& c : cases) {
    Status s = control().SetBot(ctx, c.id, c.value);
    if (c.error) {
      EXPECT_TRUE(!s && is(s.error(), *c.error)) << c.id << " " << c.value;
    } else {
      EXPECT_TRUE(s) << c.id << " " << c.value << ": " << errorText(s);
    }
    // Refused cases have an empty list, so this also checks that they sent nothing.
    EXPECT_EQ(sentNow(), c.sent) << c.id << " " << c.value;
  }
}

TEST_F(TextsTest, NoQuarterWarIsBitsOfOneCvar) {
  // 24 is 8 + 16: two modes are chosen, but the bit worth 1, which turns war on, is clear.
  game("nq", {{"nq_war", "24"}});
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state && state->war);
  EXPECT_THAT(state->war->modes, IsEmpty());  // bit 1 clear: war is off
  EXPECT_EQ(state->war->available.size(), 11u);
  EXPECT_FALSE(state->war->exclusive);

  // Panzers and snipers take the bits 8 and 16, and the switch adds 1, which gives 25. An empty
  // choice sends 0, so no mode bits are left behind.
  ASSERT_TRUE(control().SetWar(ctx, std::vector<std::string>{"panzers", "snipers"}));
  ASSERT_TRUE(control().SetWar(ctx, {}));
  EXPECT_THAT(sentNow(), ElementsAre("set nq_war \"25\"", "set nq_war \"0\""));
  EXPECT_TRUE(is(control().SetWar(ctx, std::vector<std::string>{"lasers"}).error(), ErrUnknown));

  // 4101 is 4096 + 4 + 1: the switch and two modes.
  game("nq", {{"nq_war", "4101"}});
  state = control().State(ctx);
  ASSERT_TRUE(state && state->war);
  EXPECT_THAT(state->war->modes, ElementsAre("knives", "pliers"));

  game("etmain", {});
  EXPECT_TRUE(is(control().SetWar(ctx, {}).error(), ErrNotAvailable));
}

TEST_F(TextsTest, JaymodWarsAreExclusive) {
  game("jaymod", {{"g_panzerwar", "1"}, {"g_sniperwar", "0"}});
  Result<State> state = control().State(ctx);
  ASSERT_TRUE(state && state->war);
  EXPECT_THAT(state->war->modes, ElementsAre("panzers"));
  EXPECT_TRUE(state->war->exclusive);

  // Each mode is known, but two at once are a bad value here, whereas No Quarter accepts the same
  // pair.
  Status both = control().SetWar(ctx, std::vector<std::string>{"panzers", "snipers"});
  EXPECT_TRUE(is(both.error(), ErrBadValue));
  ASSERT_TRUE(control().SetWar(ctx, std::vector<std::string>{"panzers"}));  // already on
  ASSERT_TRUE(control().SetWar(ctx, {}));
  EXPECT_THAT(sentNow(), ElementsAre("!panzerwar off"));

  // Jaymod turns the panzer war off a moment after the sniper war starts.
  changingGame("jaymod", {{{"g_panzerwar", "1"}, {"g_sniperwar", "0"}},
                          {{"g_panzerwar", "1"}, {"g_sniperwar", "1"}},
                          {{"g_panzerwar", "0"}, {"g_sniperwar", "1"}}});
  // The fixture's sent() leaves out "cvarlist", so the difference is the number of listings read
  // so far.
  size_t listings = console_.commands().size() - sent().size();
  ASSERT_TRUE(control().SetWar(ctx, std::vector<std::string>{"snipers"}));
  // No "!panzerwar off" is expected, since the game ends that war itself.
  EXPECT_THAT(sentNow(), ElementsAre("!sniperwar on"));
  // One read, then a read a round until one war is left.
  EXPECT_EQ(console_.commands().size() - sent().size() - listings, 3u);

  // The console does answer, but with a refusal in its text. The last listing still has the sniper
  // war on, so clearing the wars sends a "!sniperwar" command, and its answer must come back as a
  // CommandError.
  console_.answer("!sniperwar", "sniperwar error: not enough players");
  Status refused = control().SetWar(ctx, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(as<admin::CommandError>(refused.error()), nullptr);
}

}  // namespace
}  // namespace zarvo::control
