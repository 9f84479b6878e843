/*
 * Checks the two ways of building the player list, the JSON form and the bot test on small
 * hand-made inputs. Status answers go through the real parser by way of statusOf, while console
 * rows are filled in directly, so no table text is parsed here. Whole records are compared where
 * possible, which also catches a field that was set but should have stayed empty.
 */
#include "monitor/player.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "monitor/testing/fake_game.h"

namespace zarvo::monitor {
namespace {

using etproto::Team;
using testing::statusOf;

// The score is derived from the slot (slot 3 scores 30), so a row joined to the wrong slot shows
// up in the comparison as well.
etproto::RconPlayer row(int slot, int ping, std::string state, std::string name,
                        std::string address) {
  etproto::RconPlayer p;
  p.slot = slot;
  p.score = slot * 10;
  p.ping = ping;
  p.state = std::move(state);
  p.name = std::move(name);
  p.address = std::move(address);
  return p;
}

// In "-13" slot 0 is free, so the two players take slots 1 and 2. The player's index would give 0
// and 1, which is the mistake this input can tell apart.
TEST(PlayersFromStatus, TakesSlotsFromTeamCodesOnlyWhenTheCountsAgree) {
  etproto::Status agree = statusOf(R"(\P\-13)", {R"(5 40 "^1Red")", R"(7 60 "Blue")"});
  std::vector<Player> players = playersFromStatus(agree);
  ASSERT_EQ(players.size(), 2u);
  EXPECT_EQ(players[0], (Player{1, "Red", "^1Red", 5, 40, Team::kAxis, {}, "", "", ""}));
  EXPECT_EQ(players[1], (Player{2, "Blue", "Blue", 7, 60, Team::kSpectator, {}, "", "", ""}));

  // One slot for two players, three slots for two players, and no `P` at all. None can be paired
  // by position, so no slot or team may be guessed, not even for the first player.
  for (std::string_view info : {R"(\P\-1)", R"(\P\123)", R"(\x\y)"}) {
    etproto::Status differ = statusOf(info, {R"(5 40 "^1Red")", R"(7 60 "Blue")"});
    for (const Player& p : playersFromStatus(differ)) {
      EXPECT_EQ(p.slot, -1) << info;
      EXPECT_EQ(p.team, Team::kNone) << info;
    }
  }
}

// The codes "21-0" cover slots 0 to 3 with slot 2 free, while the rows use slots 0, 1, 3 and 7.
// Row index and slot part ways from the third row on, so a join by index would fail.
TEST(PlayersFromTable, JoinsTeamsAndGUIDsBySlot) {
  etproto::Status status = statusOf(R"(\P\21-0)", {});
  etproto::RconStatus table;
  table.players = {
      row(0, 48, "", "^1Big ^2Wolf", "10.0.0.5:27960"),
      row(1, 0, "", "[BOT]Ada", "bot"),
      row(3, -1, "CNCT", "newcomer", "10.0.0.9:27960"),
      row(7, 20, "", "ghost", "10.0.0.7:27960"),
  };
  // Slot 5 has a GUID but no row, so it must not add a player. Slot 3 has a row but no GUID and
  // keeps an empty one.
  GUIDs guids{{0, "AAAA"}, {1, "BBBB"}, {5, "FFFF"}};

  std::vector<Player> players = playersFromTable(status, table, guids);
  ASSERT_EQ(players.size(), 4u);
  EXPECT_EQ(players[0], (Player{0, "Big Wolf", "^1Big ^2Wolf", 0, 48, Team::kAllies, false, "",
                                "10.0.0.5:27960", "AAAA"}));
  EXPECT_EQ(players[1],
            (Player{1, "[BOT]Ada", "[BOT]Ada", 10, 0, Team::kAxis, true, "", "", "BBBB"}))
      << "a bot has no address";
  EXPECT_EQ(players[2], (Player{3, "newcomer", "newcomer", 30, -1, Team::kConnecting, false, "CNCT",
                                "10.0.0.9:27960", ""}));
  // Slot 7 lies beyond the four codes, so the row stays in the list without a team.
  EXPECT_EQ(players[3].team, Team::kNone);
}

TEST(PlayerJSON, LeavesOutEmptyFieldsAndKeepsAKnownFalseBot) {
  // Ping -1 and bot false are real values here and must be written, unlike the empty strings of
  // the next record.
  Player full{3, "Wolf", "^1Wolf", 5, -1, Team::kAllies, false, "ZMBI", "1.2.3.4:27960", "AB"};
  EXPECT_EQ(nlohmann::ordered_json(full).dump(),
            R"({"slot":3,"name":"Wolf","name_raw":"^1Wolf","score":5,"ping":-1,"team":"allies",)"
            R"("bot":false,"state":"ZMBI","address":"1.2.3.4:27960","guid":"AB"})");

  // Slot -1 is written even though it means unknown: slot, names, score and ping are unconditional
  // keys.
  Player bare{-1, "Wolf", "Wolf", 0, 30, Team::kNone, std::nullopt, "", "", ""};
  EXPECT_EQ(nlohmann::ordered_json(bare).dump(),
            R"({"slot":-1,"name":"Wolf","name_raw":"Wolf","score":0,"ping":30})");
}

TEST(IsBot, TableMarkThenBotGUIDThenPingZero) {
  struct Case {
    std::optional<bool> table_bot;
    std::string guid;
    int ping;
    bool bot;
  };
  const Case cases[] = {
      {true, "", 0, true},             // the table's "bot" address
      {false, "", 0, false},           // the table knows a human on ping 0
      {false, "OMNIBOTA1", 40, true},  // an admin system's bot GUID
      {std::nullopt, "OMNIBOT", 50, true},
      {std::nullopt, "", 0, true},       // status answer alone: bots ping 0
      {std::nullopt, "", 999, false},    // connecting
      {std::nullopt, "ABCD", 0, false},  // a GUID from the console: a client
      {std::nullopt, "", 35, false},
  };
  for (const Case& c : cases) {
    Player p;
    p.bot = c.table_bot;
    p.guid = c.guid;
    p.ping = c.ping;
    EXPECT_EQ(isBot(p), c.bot) << c.table_bot.value_or(false) << " " << c.guid << " " << c.ping;
  }
  EXPECT_FALSE(isBotGUID(""));
  EXPECT_FALSE(isBotGUID("omnibot"));
}

}  // namespace
}  // namespace zarvo::monitor
