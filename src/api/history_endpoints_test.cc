// The history routes over a real history file: the server's series for
// anyone, the players' history for those signed in, and forgetting one.
#include "api/history_endpoints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/testing/endpoint_fixture.h"
#include "api/testing/fakes.h"
#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
using testing::kAlice;
using testing::Reply;
using testing::send;
using SysTime = std::chrono::system_clock::time_point;

// Runs the history routes against a real history file in a temporary directory, with fake bans and
// a real audit file. The fixture plays thirteen polls into the history at a fixed clock, flushes
// them so that reads see them, and builds one handler for the tests. GoogleTest makes a new
// fixture for each test, so forgetting a player in one leaves the others alone. Empty headers, as
// here, mean a visitor who is not signed in. The last test does without the fixture and checks an
// API that has no history.
const testing::Headers kHistoryVisitor = {};
// The history's clock stands still here, so the polls of the last two hours fall into each range
// whenever the tests run.
constexpr int64_t kHistoryNow = 1'800'000'000;

class HistoryRoutes : public testing::EndpointTest {
 protected:
  // The order matters: polls are recorded and flushed first, then cfg_ is filled, and the handler
  // is made last from the finished configuration.
  HistoryRoutes() {
    history::Config hc;
    hc.Path = dir_.file("history.db");
    hc.Now = [] { return SysTime(seconds(kHistoryNow)); };
    history_ = std::make_shared<history::History>(hc);
    // Three players over two hours, one of them on two addresses.
    int64_t t = kHistoryNow - 7200;
    for (int i = 0; i < 12; ++i, t += 300) {
      std::vector<history::Seen> players = {
          seen(0, "AAAA0001", "^1Red^7Fox", i < 6 ? "10.0.0.1:27960" : "10.0.0.2:27960"),
          seen(1, "BBBB0002", "Blue", "10.0.0.1:27961")};
      // Present in every second poll only, so each absence ends a session and this player gets six
      // sessions of one poll each.
      if (i % 2 == 0) players.push_back(seen(2, "CCCC0003", "Fox^3Trot", "10.0.0.3:27960"));
      poll(t, std::move(players), i < 6 ? "oasis" : "radar");
    }
    // The loop has moved t on to 3600 seconds before now. This poll shows the server up and
    // without players.
    poll(t, {}, "radar");
    // Record() only queues a poll for the writer. Without the wait the tests could read a
    // half-filled history.
    EXPECT_TRUE(history_->Flush(std::chrono::seconds(10)));
    bans::Entry ban;
    ban.Record.IP = *parseIP("10.0.0.2");
    ban.Record.Reason = "wallhack";
    ban.Source = "zarvo";
    bans_->list.Entries.push_back(ban);
    // Needed by the metrics test, which sends it as a bearer token.
    cfg_.Token = "t0ken";
    cfg_.History = history_;
    cfg_.Bans = bans_;
    cfg_.Audit = trail_;
    cfg_.Metrics = std::make_shared<metrics::Recorder>();
    handler_ = handler();
  }

  static history::Seen seen(int slot, std::string guid, std::string name, std::string address) {
    history::Seen s;
    s.slot = slot;
    s.guid = std::move(guid);
    s.name_raw = std::move(name);
    s.address = std::move(address);
    s.team = "axis";
    return s;
  }
  // The number of humans follows from the list, while the bots are fixed at 2 in each poll, which
  // the server test relies on.
  void poll(int64_t at, std::vector<history::Seen> players, std::string map) {
    history::Poll p;
    p.at = SysTime(seconds(at));
    p.up = true;
    p.map = std::move(map);
    p.humans = static_cast<int>(players.size());
    p.bots = 2;
    p.players = std::move(players);
    history_->Record(std::move(p));
  }

  // Must stay first: the audit trail's initializer below takes a path from it, and as members are
  // destroyed in reverse order the directory outlives the history and the trail that write there.
  zarvo::testing::TempDir dir_;
  std::shared_ptr<history::History> history_;
  std::shared_ptr<testing::FakeBans> bans_ = std::make_shared<testing::FakeBans>();
  std::shared_ptr<audit::Trail> trail_ = std::make_shared<audit::Trail>(
      audit::Options{.Path = dir_.file("audit.log")}, Logger::discard());
  HandlerFunc handler_;
};

// Accepts the four known ranges from visitors and users alike, refuses another, and looks for
// traces of players in the good answers.
TEST_F(HistoryRoutes, ServerIsPublicAndNamesNoOne) {
  struct Case {
    std::string query;
    testing::Headers who;
    int status;
  };
  const std::vector<Case> cases = {
      {"", kHistoryVisitor, 200},           {"?range=24h", kHistoryVisitor, 200},
      {"?range=7d", kAlice, 200},           {"?range=30d", kHistoryVisitor, 200},
      {"?range=90d", kHistoryVisitor, 200}, {"?range=1y", kHistoryVisitor, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = send(handler_, "GET", "/api/v1/history/server" + c.query, c.who);
    ASSERT_EQ(r.status, c.status) << r.body;
    // A refused range has only an error in its body, with no series to look at.
    if (c.status != 200) continue;
    Json body = r.json();
    EXPECT_LE(body["points"].size(), 500u);
    EXPECT_GE(body["points"].size(), 1u);
    // Each poll reported 2 bots, so the latest point must as well, even though no player was on by
    // then.
    EXPECT_EQ(body["points"].back()["bots"], 2);
    // One entry for oasis and one for radar.
    ASSERT_EQ(body["maps"].size(), 2u);
    EXPECT_EQ(body["busiest"].size(), 7u);
    // Searches the raw body for a GUID, a part of two names and the start of the addresses, so a
    // leak under whatever key is found.
    EXPECT_EQ(r.body.find("AAAA0001"), std::string::npos);
    EXPECT_EQ(r.body.find("Fox"), std::string::npos);
    EXPECT_EQ(r.body.find("10.0.0"), std::string::npos);
  }
}

TEST_F(HistoryRoutes, PlayersAreForTheSignedInSearchedOrderedAndPaged) {
  // The fields after status matter only for a 200. An empty next or previous stands for a null
  // link.
  struct Case {
    std::string query;
    testing::Headers who;
    int status;
    int64_t count = 0;
    std::vector<std::string> guids = {};
    std::string next = "";
    std::string previous = "";
  };
  const std::vector<Case> cases = {
      {"", kHistoryVisitor, 401},
      {"?ordering=guid", kAlice, 200, 3, {"AAAA0001", "BBBB0002", "CCCC0003"}},
      {"?q=fox&ordering=-seconds", kAlice, 200, 2, {"AAAA0001", "CCCC0003"}},
      {"?q=%5E1redfox", kAlice, 200, 1, {"AAAA0001"}},
      {"?q=bbbb", kAlice, 200, 1, {"BBBB0002"}},
      {"?q=10.0.0.1", kAlice, 200, 2, {"AAAA0001", "BBBB0002"}},
      {"?ordering=guid&limit=1&page=2",
       kAlice,
       200,
       3,
       {"BBBB0002"},
       "/api/v1/history/players?ordering=guid&limit=1&page=3",
       "/api/v1/history/players?ordering=guid&limit=1&page=1"},
      {"?ordering=age", kAlice, 400},
      {"?limit=0", kAlice, 400},
      {"?limit=501", kAlice, 400},
      {"?page=x", kAlice, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    Reply r = send(handler_, "GET", "/api/v1/history/players" + c.query, c.who);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status != 200) continue;
    Json body = r.json();
    EXPECT_EQ(body["count"], c.count);
    std::vector<std::string> guids;
    for (const Json& p : body["results"]) guids.push_back(p["guid"]);
    EXPECT_EQ(guids, c.guids);
    // The links keep the other parameters of the request and change only the page, so following
    // them keeps the ordering and limit.
    EXPECT_EQ(body["next"], c.next.empty() ? Json(nullptr) : Json(c.next));
    EXPECT_EQ(body["previous"], c.previous.empty() ? Json(nullptr) : Json(c.previous));
  }
  // The name is given twice, without the colour codes for reading and with them as the game sent
  // it.
  Json fox = send(handler_, "GET", "/api/v1/history/players?q=redfox", kAlice).json();
  EXPECT_EQ(fox["results"][0]["name"], "RedFox");
  EXPECT_EQ(fox["results"][0]["name_raw"], "^1Red^7Fox");
}

TEST_F(HistoryRoutes, AProfileHasNamesAddressesBansRelatedAndPagedSessions) {
  // The GUID in the path may be in either case, and a bad limit is refused although the player
  // exists.
  struct Case {
    std::string target;
    testing::Headers who;
    int status;
  };
  const std::vector<Case> cases = {
      {"/api/v1/history/players/AAAA0001", kHistoryVisitor, 401},
      {"/api/v1/history/players/FFFF", kAlice, 404},
      {"/api/v1/history/players/aaaa0001?limit=0", kAlice, 400},
      {"/api/v1/history/players/aaaa0001", kAlice, 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(send(handler_, "GET", c.target, c.who).status, c.status);
  }
  Json c = send(handler_, "GET", "/api/v1/history/players/CCCC0003?limit=2&page=2", kAlice).json();
  // Six sessions of one poll each, latest first.
  EXPECT_EQ(c["sessions"]["count"], 6);
  // Page 2 of six sessions by two holds the third and fourth. As 2 * 2 < 6 there is a page 3, and
  // page 1 lies before it.
  ASSERT_EQ(c["sessions"]["results"].size(), 2u);
  EXPECT_EQ(c["sessions"]["next"], "/api/v1/history/players/CCCC0003?limit=2&page=3");
  EXPECT_EQ(c["sessions"]["previous"], "/api/v1/history/players/CCCC0003?limit=2&page=1");
  EXPECT_EQ(c["bans"].size(), 0u);

  Json a = send(handler_, "GET", "/api/v1/history/players/aaaa0001", kAlice).json();
  // Asked for in lower case, answered in the stored spelling.
  EXPECT_EQ(a["guid"], "AAAA0001");
  EXPECT_EQ(a["seconds"], 3300);  // from the first poll to the last it was seen in
  ASSERT_EQ(a["names"].size(), 1u);
  EXPECT_EQ(a["names"][0]["name_raw"], "^1Red^7Fox");
  ASSERT_EQ(a["addresses"].size(), 2u);
  EXPECT_EQ(a["addresses"][0]["ip"], "10.0.0.2");
  // Matched through the second address, as the ban has no GUID.
  ASSERT_EQ(a["bans"].size(), 1u);
  EXPECT_EQ(a["bans"][0]["reason"], "wallhack");
  ASSERT_EQ(a["related"].size(), 1u);
  EXPECT_EQ(a["related"][0]["guid"], "BBBB0002");
}

// The two refused requests come first, while the player is still there, so they also show that a
// refusal removes nothing.
TEST_F(HistoryRoutes, ForgettingAPlayerIsRecordedAndRemovesItsHistory) {
  EXPECT_EQ(send(handler_, "DELETE", "/api/v1/history/players/AAAA0001", kHistoryVisitor).status,
            401);
  EXPECT_EQ(send(handler_, "DELETE", "/api/v1/history/players/FFFF", kAlice).status, 404);
  Reply r = send(handler_, "DELETE", "/api/v1/history/players/aaaa0001", kAlice);
  ASSERT_EQ(r.status, 202) << r.body;
  // The 202 only promises the removal. Without this wait the next read could still find the
  // player.
  ASSERT_TRUE(history_->Flush(std::chrono::seconds(10)));
  EXPECT_EQ(send(handler_, "GET", "/api/v1/history/players/AAAA0001", kAlice).status, 404);
  Json all = send(handler_, "GET", "/api/v1/history/players", kAlice).json();
  // Of the three players the other two must remain.
  EXPECT_EQ(all["count"], 2);
  std::string trail = readFile(dir_.file("audit.log")).value_or("");
  // The record names the route by its pattern and the GUID apart from it, as the client typed it,
  // along with who asked and the final status.
  EXPECT_NE(trail.find(R"("who":"alice","from":"127.0.0.1","what":"DELETE )"
                       R"(/api/v1/history/players/{guid}","params":"guid=aaaa0001","status":202)"),
            std::string::npos)
      << trail;
}

// No poll was dropped and the writer is not paused, so both values are known to be 0. The file's
// size varies, so only its name is looked for.
TEST_F(HistoryRoutes, MetricsShowTheDropsAndTheFileSize) {
  Reply r = send(handler_, "GET", "/metrics", {{"Authorization", "Bearer t0ken"}});
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_NE(r.body.find("zarvo_history_dropped_total 0\n"), std::string::npos);
  EXPECT_NE(r.body.find("zarvo_history_paused 0\n"), std::string::npos);
  EXPECT_NE(r.body.find("zarvo_history_file_bytes "), std::string::npos);
}

// A configuration without History. Even the public route answers 501, since the guard refuses the
// call before the handler would use the null pointer.
TEST(HistoryOff, RoutesSayNotSetUp) {
  testing::Fakes fakes;
  Config cfg = fakes.config();
  cfg.Token = "t0ken";
  API api(cfg);
  Reply r = send(api.Handler(), "GET", "/api/v1/history/server", {});
  EXPECT_EQ(r.status, 501) << r.body;
}

}  // namespace
}  // namespace zarvo::api
