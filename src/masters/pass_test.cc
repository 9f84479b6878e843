/*
 * Checks the pure steps of a masters pass on hand-built values, without network or clock. One
 * fixture of three query results, two that arrived and one that failed, feeds both the per-master
 * states and the gathering of addresses. The other tests build their own input for server records,
 * sorting and counting, status details and integer parsing. Records are mostly compared whole with
 * their defaulted ==, so a field added to a record takes part in these checks too.
 */
#include "masters/pass.h"

#include <gtest/gtest.h>

#include "etproto/client.h"

namespace zarvo::masters::internal {
namespace {

using etproto::InfoMap;
using Strings = std::vector<std::string>;

std::vector<Fetched> threeMasters() {
  std::vector<Fetched> lists(3);
  lists[0] = {"a:27950", Strings{"1.1.1.1:27960", "2.2.2.2:27960", "1.1.1.1:27960"}};
  lists[1] = {"b:27950", fail(wrap(etproto::ErrNoAnswer, "getservers b:27950"))};
  lists[2] = {"c:27950", Strings{"3.3.3.3:27960", "2.2.2.2:27960"}};
  return lists;
}

TEST(MasterStates, ReachabilityCountsAndExactListing) {
  std::vector<MasterState> states = masterStates(threeMasters(), "2.2.2.2:27960");
  ASSERT_EQ(states.size(), 3u);
  // The count is 3 although only two addresses differ, because a repeated entry still counts here.
  EXPECT_EQ(states[0], (MasterState{"a:27950", true, 3, true, ""}));
  // The wrapped error's text is its context, a colon and the kind's own text.
  EXPECT_EQ(states[1], (MasterState{"b:27950", false, 0, false, "getservers b:27950: no answer"}));
  EXPECT_EQ(states[2], (MasterState{"c:27950", true, 2, true, ""}));
  EXPECT_TRUE(anyListed(states));

  // Text comparison only, and nothing is listed without a resolved address.
  EXPECT_FALSE(anyListed(masterStates(threeMasters(), "2.2.2.2:2796")));
  EXPECT_FALSE(anyListed(masterStates(threeMasters(), "")));
}

TEST(GatherAddresses, OnceEachInFirstSeenOrderWithTheirMasters) {
  std::vector<Listing> got = gatherAddresses(threeMasters());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].Address, "1.1.1.1:27960");
  // Listed twice by the same master, yet that master is named once.
  EXPECT_EQ(got[0].Masters, Strings{"a:27950"});
  EXPECT_EQ(got[1].Address, "2.2.2.2:27960");
  EXPECT_EQ(got[1].Masters, (Strings{"a:27950", "c:27950"}));
  EXPECT_EQ(got[2].Address, "3.3.3.3:27960");
  EXPECT_EQ(got[2].Masters, Strings{"c:27950"});
}

TEST(ServerFromInfo, FieldsOfAnAnswer) {
  struct Case {
    const char* what;
    InfoMap info;
    Server want;
  };
  const Listing listing{"1.1.1.1:27960", {"a:27950"}};
  // Expected servers are filled in declaration order: address, masters, self, online, name, map,
  // mod, players, humans, max players, password. A number that can't be read becomes 0 for players
  // and max players but leaves humans unset, so " 5" gives 0 and "2.0" gives nullopt. A readable
  // negative is kept, as with -1.
  std::vector<Case> cases = {
      {"full answer",
       {{"hostname", "  ^1Big ^7Wolf "},
        {"mapname", "oasis"},
        {"clients", "5"},
        {"sv_maxclients", "20"},
        {"needpass", "1"},
        {"game", "legacy"},
        {"humans", "3"}},
       {"1.1.1.1:27960", {"a:27950"}, false, true, "Big Wolf", "oasis", "legacy", 5, 3, 20, true}},
      {"bad numbers, no game, needpass not exactly 1",
       {{"clients", " 5"}, {"sv_maxclients", "x"}, {"needpass", "yes"}, {"humans", "2.0"}},
       {"1.1.1.1:27960", {"a:27950"}, false, true, "", "", "etmain", 0, std::nullopt, 0, false}},
      {"signed numbers",
       {{"clients", "+4"}, {"sv_maxclients", "-1"}, {"game", ""}, {"humans", "0"}},
       {"1.1.1.1:27960", {"a:27950"}, false, true, "", "", "etmain", 4, 0, -1, false}},
  };
  for (const Case& c : cases) {
    // The resolved address differs from the listing's, so self is false in each case.
    EXPECT_EQ(serverFromInfo(listing, c.info, "2.2.2.2:27960"), c.want) << c.what;
  }
}

TEST(ServerFromInfo, SilentServerKeepsOnlyAddressMastersAndSelf) {
  Result<InfoMap> failed = fail(Error(etproto::ErrNoAnswer));
  Server got = serverFromInfo({"1.1.1.1:27960", {"a:27950"}}, failed, "1.1.1.1:27960");
  // A default Server is already offline with zero counts and no humans, so three fields complete
  // the expectation.
  Server want;
  want.Address = "1.1.1.1:27960";
  want.Masters = {"a:27950"};
  want.Self = true;
  EXPECT_EQ(got, want);
}

TEST(SortServers, OnlineThenPlayersThenNameIgnoringCaseThenAddress) {
  auto online = [](std::string address, std::string name, int players) {
    Server s;
    s.Address = std::move(address);
    s.Name = std::move(name);
    s.Players = players;
    s.Online = true;
    return s;
  };
  Server offline_a;
  offline_a.Address = "9.9.9.1:1";
  Server offline_b;
  offline_b.Address = "9.9.9.2:1";
  std::vector<Server> servers = {offline_b,
                                 online("1.0.0.5:1", "zeta", 0),
                                 offline_a,
                                 online("1.0.0.4:1", "beta", 2),
                                 online("1.0.0.3:1", "Alpha", 2),
                                 online("1.0.0.2:1", "same", 1),
                                 online("1.0.0.1:1", "SAME", 1)};
  sortServers(servers);
  Strings order;
  for (const Server& s : servers) order.push_back(s.Address);
  EXPECT_EQ(order, (Strings{"1.0.0.3:1", "1.0.0.4:1", "1.0.0.1:1", "1.0.0.2:1", "1.0.0.5:1",
                            "9.9.9.1:1", "9.9.9.2:1"}));

  Meta meta;
  countOnline(servers, meta);
  // Players add up as 2 + 2 + 1 + 1 + 0 = 6; the offline servers add nothing.
  EXPECT_EQ(meta.Online, 5);
  EXPECT_EQ(meta.Players, 6);
}

TEST(DetailsFromStatus, StatusOverridesTheListAndTeamsJoinByPosition) {
  Server listed{
      "1.1.1.1:27960", {"a:27950"}, true, true, "Listed name", "goldrush", "nq", 9, 7, 24, true};
  etproto::Status status;
  // Dropping the dashes from "-1-23" leaves 1, 2, 3 for the three players in order, which the
  // checks below expect as axis, allies and spectator.
  status.cvars = {{"sv_hostname", " ^3Status ^7name "},
                  {"mapname", "oasis"},
                  {"sv_maxclients", "32"},
                  {"P", "-1-23"}};
  status.players = {{10, 50, "^1Red"}, {20, 60, "Blue"}, {0, 0, "Spec"}};
  Time at = std::chrono::system_clock::time_point(std::chrono::seconds(1700000000));

  Details d = detailsFromStatus(listed, status, at);
  // Players becomes 3, the number of status players, not the listed 9. Mod, humans and password
  // have no value in this status and stay as listed.
  EXPECT_EQ(
      d.Server,
      (Server{
          "1.1.1.1:27960", {"a:27950"}, true, true, "Status name", "oasis", "nq", 3, 7, 32, true}));
  ASSERT_EQ(d.Players.size(), 3u);
  EXPECT_EQ(d.Players[0], (Player{"Red", "^1Red", 10, 50, etproto::Team::kAxis}));
  EXPECT_EQ(d.Players[1].Team, etproto::Team::kAllies);
  EXPECT_EQ(d.Players[2].Team, etproto::Team::kSpectator);
  EXPECT_EQ(d.Cvars, status.cvars);
  EXPECT_EQ(d.QueriedAt, at);

  // A team string that does not match the players gives no teams; empty or
  // odd status values keep the list's.
  status.cvars = {{"sv_hostname", "^7 "}, {"sv_maxclients", "many"}, {"P", "12"}};
  // "12" has two teams for three players, so nobody gets one, not even the first two. The name is
  // empty once its colour code and space are gone, the map is absent and "many" is no integer, so
  // the listed values remain.
  d = detailsFromStatus(listed, status, at);
  EXPECT_EQ(d.Server.Name, "Listed name");
  EXPECT_EQ(d.Server.Map, "goldrush");
  EXPECT_EQ(d.Server.MaxPlayers, 24);
  for (const Player& p : d.Players) EXPECT_EQ(p.Team, etproto::Team::kNone);
}

TEST(Integer, SignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int> want;
  };
  // The last case has valid digits but doesn't fit a 32-bit int; it gives nullopt, not a wrapped
  // or clamped number.
  for (const Case& c : std::vector<Case>{{"12", 12},
                                         {"-3", -3},
                                         {"+7", 7},
                                         {"", std::nullopt},
                                         {"+", std::nullopt},
                                         {"+-1", std::nullopt},
                                         {" 1", std::nullopt},
                                         {"1 ", std::nullopt},
                                         {"0x10", std::nullopt},
                                         {"99999999999", std::nullopt}}) {
    EXPECT_EQ(integer(c.text), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zarvo::masters::internal
