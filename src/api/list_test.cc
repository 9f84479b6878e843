/*
 * Checks how the API sorts, cuts and prints its lists. Most tests build a few players with live
 * and absent, pass them to ordered with an ordering string and a column table, and read the result
 * back through names, so one list of names shows both the order and any error. The orderings cover
 * missing values, ties, letter case and refused input; the FirstOf test then uses ordered as the
 * reference for the bounded selection. The last tests compare JSON as dumped text, so the order of
 * keys counts too.
 */
#include "api/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;

// The ping is 50 for each player made here and the level is left unset, so a test varies just the
// fields it passes in.
Player live(std::string name, int slot, std::string team, int score) {
  return {.guid = "",
          .name = std::move(name),
          .name_raw = "",
          .level = std::nullopt,
          .bot = false,
          .connected = true,
          .session = Session{slot, std::move(team), score, 50, "", ""},
          .last_seen = std::nullopt};
}

// Sets the name alone. Without a session there is no score, slot or team to compare, which makes
// this the missing value of the sorting tests.
Player absent(std::string name) {
  Player p;
  p.name = std::move(name);
  return p;
}

// A failed list is reported with its message and comes back empty, so the caller's comparison
// fails without reading a value that is not there. A plain vector converts to Result, which lets
// the FirstOf test pass its lists directly.
std::vector<std::string> names(const Result<std::vector<Player>>& list) {
  std::vector<std::string> out;
  if (!list) {
    ADD_FAILURE() << list.error().message();
    return out;
  }
  for (const Player& p : *list) out.push_back(p.name);
  return out;
}

using Names = std::vector<std::string>;

// An empty ordering means no keys and is accepted, unlike the empty key after the comma in
// "name,", which is an unknown column.
TEST(Ordered, WithoutOrderingKeepsTheGivenOrder) {
  std::vector<Player> list = {live("b", 1, "", 5), absent("a"), live("c", 0, "", 1)};
  EXPECT_EQ(names(ordered("", list, allPlayerColumns())), (Names{"b", "a", "c"}));
}

// The scores are a 5, b 9 and c 1. Reversing the direction turns c, a, b into b, a, c, but x and y
// neither move to the front nor change places: a missing value is placed apart from the direction,
// and ties keep the given order.
TEST(Ordered, MissingValuesGoLastInBothDirections) {
  std::vector<Player> list = {absent("x"), live("a", 1, "", 5), absent("y"), live("b", 2, "", 9),
                              live("c", 3, "", 1)};
  EXPECT_EQ(names(ordered("score", list, allPlayerColumns())), (Names{"c", "a", "b", "x", "y"}));
  EXPECT_EQ(names(ordered("-score", list, allPlayerColumns())), (Names{"b", "a", "c", "x", "y"}));
}

// Teams sort by rank, not by spelling, which would put allies before axis. The input is the exact
// reverse of the wanted order, so a sort that finds the teams equal cannot pass.
TEST(Ordered, TeamsRankAxisAlliesSpectatorConnectingOther) {
  std::vector<Player> list = {live("none", 0, "", 0), live("con", 1, "connecting", 0),
                              live("spec", 2, "spectator", 0), live("allies", 3, "allies", 0),
                              live("axis", 4, "axis", 0)};
  EXPECT_EQ(names(ordered("team", list, livePlayerColumns())),
            (Names{"axis", "allies", "spec", "con", "none"}));
}

// Level 0 is a real level, so cy comes first instead of joining the players without one. At level
// 2, "al" precedes "Bob" only because case is ignored; by bytes the capital B is smaller. Two
// missing levels are a tie, so the name key puts amy before zed.
TEST(Ordered, LevelThenNameWithUnlevelledPlayersLastByName) {
  auto levelled = [](std::string name, std::optional<int> level) {
    Player p = absent(std::move(name));
    p.level = level;
    return p;
  };
  std::vector<Player> list = {levelled("zed", std::nullopt), levelled("Bob", 2),
                              levelled("amy", std::nullopt), levelled("al", 2), levelled("cy", 0)};
  EXPECT_EQ(names(ordered("level,name", list, allPlayerColumns())),
            (Names{"cy", "al", "Bob", "amy", "zed"}));
}

TEST(Ordered, NamesCompareWithoutColoursAndCase) {
  std::vector<Player> list = {live("^1Zed", 0, "", 0), live("\xc3\x84rger", 1, "", 0),
                              live("\xc3\xa4pfel", 2, "", 0), live("adam", 3, "", 0)};
  // "ärger" and "äpfel" both sort after "zed" by their bytes, in lower case.
  EXPECT_EQ(names(ordered("name", list, livePlayerColumns())),
            (Names{"adam", "^1Zed", "\xc3\xa4pfel", "\xc3\x84rger"}));
  // Spaces around a key are dropped before the minus is read. A space after the minus stays part
  // of the name, as the refused "- name" below shows.
  EXPECT_EQ(names(ordered(" -name ", list, livePlayerColumns())),
            (Names{"\xc3\x84rger", "\xc3\xa4pfel", "^1Zed", "adam"}));
}

// In upper case the GUIDs read AA, AB and BB, which gives a, c, b. The player without a GUID
// counts as missing and follows them.
TEST(Ordered, GUIDsCompareInUpperCaseAndEmptyOnesGoLast) {
  auto guided = [](std::string name, std::string guid) {
    Player p = absent(std::move(name));
    p.guid = std::move(guid);
    return p;
  };
  std::vector<Player> list = {guided("none", ""), guided("b", "bb"), guided("a", "AA"),
                              guided("c", "Ab")};
  EXPECT_EQ(names(ordered("guid", list, allPlayerColumns())), (Names{"a", "c", "b", "none"}));
}

// The message lists the columns of the table passed in, so "level" is known for all players and
// refused for live ones. Column names are case-sensitive, and the refused name is quoted with
// escapes: a quote becomes \" and the byte 1 becomes \x01.
TEST(Ordered, UnknownColumnsNameTheTable) {
  std::vector<Player> list = {absent("a")};
  struct Case {
    std::string ordering;
    std::span<const Column<Player>> columns;
    std::string want;
  } cases[] = {
      {"foo", allPlayerColumns(),
       "ordering: unknown column \"foo\", want one of bot, connected, guid, level, name, ping, "
       "score, slot, team"},
      {"level", livePlayerColumns(),
       "ordering: unknown column \"level\", want one of bot, name, ping, score, slot, team"},
      {"- name", livePlayerColumns(),
       "ordering: unknown column \" name\", want one of bot, name, ping, score, slot, team"},
      {"name,", livePlayerColumns(),
       "ordering: unknown column \"\", want one of bot, name, ping, score, slot, team"},
      {"Name", livePlayerColumns(),
       "ordering: unknown column \"Name\", want one of bot, name, ping, score, slot, team"},
      {"a\"b\x01", livePlayerColumns(),
       "ordering: unknown column \"a\\\"b\\x01\", want one of bot, name, ping, score, slot, team"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Player>> r = ordered(c.ordering, list, c.columns);
    ASSERT_FALSE(r) << c.ordering;
    EXPECT_EQ(r.error().message(), c.want);
  }
  // The ordering is checked even when the list is empty, so a bad column is an error whether or
  // not there is anything to sort.
  Result<std::vector<masters::Server>> servers =
      ordered("x", std::vector<masters::Server>{}, serverColumns());
  ASSERT_FALSE(servers);
  EXPECT_EQ(servers.error().message(),
            "ordering: unknown column \"x\", want one of address, humans, map, masters, "
            "max_players, mod, name, online, password, players");
}

// Four keys are accepted and five refused. The limit comes before the look at the names: five
// times "x" reports too many keys, not an unknown or repeated column. Direction does not make a
// column different, so "ping, -ping" is a repeat.
TEST(Ordered, RefusesTooManyKeysAndColumnsNamedTwice) {
  std::vector<Player> list = {absent("a")};
  std::string flood = "name";
  // Makes 8001 keys in 40004 characters.
  for (int i = 0; i < 8000; ++i) flood += ",name";
  struct Case {
    std::string ordering;
    std::string want;  // empty: accepted
  } cases[] = {
      {"name,bot,slot,team", ""},
      {"name,bot,slot,team,score", "ordering: at most 4 keys"},
      {"x,x,x,x,x", "ordering: at most 4 keys"},
      {flood, "ordering: at most 4 keys"},
      {"name,name", "ordering: column \"name\" given twice"},
      {"-score,bot,score", "ordering: column \"score\" given twice"},
      {"ping, -ping", "ordering: column \"ping\" given twice"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Player>> r = ordered(c.ordering, list, livePlayerColumns());
    if (c.want.empty()) {
      EXPECT_TRUE(r) << c.ordering;
      continue;
    }
    // Cuts the printed ordering, since the long case would flood the failure output.
    ASSERT_FALSE(r) << c.ordering.substr(0, 40);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

// Server 3 leads with 9 players. Servers 5 and 2 tie at 3, and the name key puts "Alpha" before
// "beta". Servers 1 and 4 are equal under both keys and stay as given.
TEST(Ordered, ServersByPlayersThenNameWithOfflineLastInTheirOrder) {
  auto server = [](std::string address, bool online, int players, std::string name) {
    masters::Server s;
    s.Address = std::move(address);
    s.Online = online;
    s.Players = players;
    s.Name = std::move(name);
    return s;
  };
  std::vector<masters::Server> list = {server("1", false, 0, ""), server("2", true, 3, "beta"),
                                       server("3", true, 9, "zulu"), server("4", false, 0, ""),
                                       server("5", true, 3, "Alpha")};
  Result<std::vector<masters::Server>> r = ordered("-players,name", list, serverColumns());
  ASSERT_TRUE(r);
  std::vector<std::string> addresses;
  for (const masters::Server& s : *r) addresses.push_back(s.Address);
  EXPECT_EQ(addresses, (Names{"3", "5", "2", "1", "4"}));
}

// The bounded heap gives what the whole sort gives, cut: for every ordering,
// every number kept, with ties (equal scores, missing levels) in the order
// given, or its reverse for the newest first.
TEST(FirstOf, KeepsTheFirstEntriesOfTheWholeOrder) {
  std::vector<Player> list;
  for (int i = 0; i < 40; ++i) {
    // The scores run 0, 2, 4, 1, 3 and repeat, so each value is shared by eight of the 40 players
    // and ties are plentiful.
    Player p = live("p" + std::to_string(i), i, i % 3 == 0 ? "axis" : "allies", (i * 7) % 5);
    // Every fourth player has no level, which leaves ten missing values; the others have levels 0
    // to 2.
    if (i % 4 != 0) p.level = i % 3;
    list.push_back(std::move(p));
  }
  std::vector<std::string_view> names_of = columnNames(allPlayerColumns());
  for (std::string_view ordering : {"", "score", "-score", "team,-score", "-level,name", "level"}) {
    std::vector<SortKey> keys;
    if (!ordering.empty()) keys = *parseOrdering(ordering, names_of);
    for (bool latest_first : {false, true}) {
      std::vector<Player> given = list;
      // The reference reverses the input before a stable sort, so equal entries come out newest
      // first. FirstOf is fed the unreversed list in both cases and has to turn the ties round
      // itself.
      if (latest_first) std::reverse(given.begin(), given.end());
      Result<std::vector<Player>> whole = ordered(ordering, given, allPlayerColumns());
      ASSERT_TRUE(whole);
      // Covers keeping nothing, one entry, a part, exactly the 40 players, and more than there
      // are.
      for (size_t keep : {size_t{0}, size_t{1}, size_t{7}, size_t{40}, size_t{100}}) {
        FirstOf<Player> top(keep, keys, allPlayerColumns(), latest_first);
        for (const Player& p : list) top.Add(p);
        // The minimum keeps the end iterator inside the list when 100 entries are asked of 40.
        std::vector<Player> want(
            whole->begin(),
            whole->begin() + static_cast<std::ptrdiff_t>(std::min(keep, whole->size())));
        EXPECT_EQ(names(std::move(top).Take()), names(want))
            << ordering << " keep " << keep << " latest first " << latest_first;
      }
    }
  }
}

TEST(LivePlayer, MarksBotsAndHoldsTheSession) {
  monitor::Player m;
  m.slot = 4;
  m.name = "Wolf";
  m.name_raw = "^1Wolf";
  m.score = 12;
  m.ping = 48;
  m.team = etproto::Team::kAllies;
  m.state = "";
  m.address = "1.2.3.4:27960";
  m.guid = "ABCDEF";
  Player p = livePlayer(m);
  EXPECT_FALSE(p.bot);
  EXPECT_EQ(Json(p).dump(), R"({"guid":"ABCDEF","name":"Wolf","name_raw":"^1Wolf","bot":false,)"
                            R"("connected":true,"session":{"slot":4,"team":"allies","score":12,)"
                            R"("ping":48,"address":"1.2.3.4:27960"}})");

  // The GUID marks a bot in upper case only. The last step keeps the lower-case GUID, so its true
  // can come only from the monitor's own flag.
  m.guid = "OMNIBOT01";
  EXPECT_TRUE(livePlayer(m).bot);
  m.guid = "omnibot01";
  EXPECT_FALSE(livePlayer(m).bot);
  m.bot = true;
  EXPECT_TRUE(livePlayer(m).bot);
}

// The unset GUID, raw name, level and session have no key at all, while bot and connected are
// written even when false. The time is printed in UTC to the second.
TEST(PlayerJson, LeavesOutWhatIsEmpty) {
  Player p = absent("gone");
  p.last_seen = LastSeen{"5.6.7.8", Time(std::chrono::system_clock::from_time_t(1714564803))};
  EXPECT_EQ(Json(p).dump(), R"({"name":"gone","bot":false,"connected":false,)"
                            R"("last_seen":{"address":"5.6.7.8","at":"2024-05-01T12:00:03Z"}})");
}

// The count is the number of results, and meta appears after them only when it is given.
TEST(Page, WrapsResultsWithNullLinks) {
  EXPECT_EQ(page(Json::array()).dump(), R"({"count":0,"next":null,"previous":null,"results":[]})");
  Json meta = {{"current", "nq"}};
  EXPECT_EQ(page(Json::array({"a"}), meta).dump(),
            R"({"count":1,"next":null,"previous":null,"results":["a"],"meta":{"current":"nq"}})");
}

TEST(UnicodeCase, FollowsUnicodeMappings) {
  EXPECT_EQ(unicodeLower("\xc3\x84\xce\x94Z"), "\xc3\xa4\xce\xb4z");
  EXPECT_EQ(unicodeUpper("abc\xc3\xa9"), "ABC\xc3\x89");
  // The byte 0xff never occurs in valid UTF-8; it passes through unchanged and the letters around
  // it are still mapped. The literal is split because a hex escape would otherwise take in the B
  // as another digit.
  EXPECT_EQ(unicodeLower("A\xff"
                         "B"),
            "a\xff"
            "b");
}

}  // namespace
}  // namespace zarvo::api
