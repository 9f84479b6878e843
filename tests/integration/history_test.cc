// The history end to end: zarvo records the game's polls and players into
// <et-home>/history.db and serves them; the file survives a handover, a
// kill -9 in the middle of writes, and being something else than a
// database (history pauses, nothing else does); a week a simulated crowd
// played into the file beforehand is served as played.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "history/sqlite.h"
#include "history/testing/crowd.h"
#include "served.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

using std::chrono::seconds;

class HistoryServeTest : public ServedTest {
 protected:
  std::string db() const { return install_.home() + "/history.db"; }

  // One integer from the file, read beside the running writer; -1 when it
  // cannot be read.
  int64_t count(const std::string& sql) const {
    Result<history::Db> file = history::Db::open(db(), history::Db::kReadOnly);
    if (!file) return -1;
    Result<int64_t> n = file->integer(sql);
    return n ? *n : -1;
  }

  std::string integrity() const {
    Result<history::Db> file = history::Db::open(db(), history::Db::kReadWrite);
    if (!file) return file.error().message();
    Result<history::Stmt> st = file->prepare("PRAGMA integrity_check");
    if (!st) return st.error().message();
    Result<bool> row = st->step();
    return row && *row ? st->text(0) : "no answer";
  }

  nlohmann::json get(const std::string& path, const httplib::Headers& headers = kBearer) {
    httplib::Client c = client();
    auto r = c.Get(path, headers);
    if (!r || r->status != 200) return nlohmann::json();
    return nlohmann::json::parse(r->body);
  }

  // Starts the game, adds three humans and waits until the API lists them
  // with their GUIDs; their GUIDs.
  std::vector<std::string> startWithHumans(ChildProcess& zarvo) {
    httplib::Client c = client();
    auto start = c.Post("/api/v1/process/start", kBearer, "", "application/json");
    EXPECT_TRUE(start && start->status < 300)
        << (start ? start->body : httplib::to_string(start.error()));
    EXPECT_TRUE(zarvo.waitForLine("up=true", seconds(60))) << zarvo.output();
    const std::vector<std::string> guids = {"AAAA0123456789ABCDEF0123456789AA",
                                            "BBBB0123456789ABCDEF0123456789BB",
                                            "CCCC0123456789ABCDEF0123456789CC"};
    for (size_t i = 0; i < guids.size(); ++i) {
      game(
          fmt::format("sim_addplayer ^{}Human{} 203.0.113.{}:27960 {}", i + 1, i, i + 1, guids[i]));
    }
    std::string seen;
    bool listed = eventually([&] {
      nlohmann::json players = get("/api/v1/players");
      seen = players.dump();
      size_t found = 0;
      for (const nlohmann::json& p : players["results"]) {
        if (p.value("connected", false) &&
            std::find(guids.begin(), guids.end(), p.value("guid", "")) != guids.end()) {
          ++found;
        }
      }
      return found == guids.size();
    });
    EXPECT_TRUE(listed) << seen;
    return listed ? guids : std::vector<std::string>();
  }
};

TEST_F(HistoryServeTest, RecordsThePlayersAndTheServerAndGoesOnAfterAHandover) {
  auto zarvo = serve({"--poll-interval", "500ms", "--rcon-password-file", rconFile()});
  std::vector<std::string> humans = startWithHumans(*zarvo);
  ASSERT_GE(humans.size(), 3u);
  // Every human playing has a profile with a session under way.
  ASSERT_TRUE(eventually([&] {
    nlohmann::json p = get("/api/v1/history/players/" + humans[0]);
    return p.is_object() && !p["sessions"]["results"].empty() &&
           p["sessions"]["results"][0]["left"].is_null();
  })) << get("/api/v1/history/players").dump();
  nlohmann::json listed = get("/api/v1/history/players?limit=500");
  EXPECT_GE(listed["count"].get<int>(), 3) << listed.dump();

  // Anyone sees how busy it is, never who.
  httplib::Client c = client();
  auto server = c.Get("/api/v1/history/server?range=24h");
  ASSERT_TRUE(server);
  ASSERT_EQ(server->status, 200) << server->body;
  nlohmann::json series = nlohmann::json::parse(server->body);
  ASSERT_FALSE(series["points"].empty());
  EXPECT_GE(series["points"].back()["humans_max"].get<int>(), 3);
  ASSERT_FALSE(series["maps"].empty());
  EXPECT_EQ(server->body.find(humans[0]), std::string::npos);
  auto visitor = c.Get("/api/v1/history/players");
  ASSERT_TRUE(visitor);
  EXPECT_EQ(visitor->status, 401);
  auto metrics = c.Get("/metrics", kBearer);
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("zarvo_history_paused 0\n"), std::string::npos) << metrics->body;

  // The new image writes once the old one let the file go.
  int64_t sessions = count("SELECT COUNT(*) FROM sessions");
  zarvo->signal(SIGHUP);
  ASSERT_TRUE(zarvo->waitForCount("msg=\"API listening\"", 2, seconds(60))) << zarvo->output();
  int64_t before = count("SELECT COUNT(*) FROM samples");
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM samples") > before + 3; }));
  // The players went on playing: their sessions went on too.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions);
  EXPECT_FALSE(zarvo->findLine("history paused")) << zarvo->output();

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(HistoryServeTest, AKillDuringWritesLeavesASoundFileAndZarvoStarts) {
  auto zarvo = serve({"--poll-interval", "200ms", "--rcon-password-file", rconFile()});
  ASSERT_GE(startWithHumans(*zarvo).size(), 3u);
  ASSERT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM samples") > 10; }));
  zarvo->signal(SIGKILL);
  (void)zarvo->wait(seconds(10));
  EXPECT_EQ(integrity(), "ok");
  int64_t before = count("SELECT COUNT(*) FROM samples");
  auto again = serve({"--poll-interval", "200ms", "--rcon-password-file", rconFile()});
  ASSERT_GE(startWithHumans(*again).size(), 3u);
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM samples") > before; }));
  EXPECT_FALSE(again->findLine("history paused")) << again->output();
  again->signal(SIGTERM);
  EXPECT_EQ(again->wait(seconds(45)), 0) << again->output();
}

TEST_F(HistoryServeTest, AFileThatIsNoDatabasePausesHistoryAndNothingElse) {
  std::ofstream(db()) << std::string(10000, 'z');
  auto zarvo = serve({"--poll-interval", "200ms", "--rcon-password-file", rconFile()});
  ASSERT_GE(startWithHumans(*zarvo).size(), 3u);
  ASSERT_TRUE(zarvo->waitForLine("msg=\"history paused\"", seconds(30))) << zarvo->output();
  httplib::Client c = client();
  auto server = c.Get("/api/v1/history/server");
  ASSERT_TRUE(server);
  EXPECT_EQ(server->status, 503) << server->body;
  auto metrics = c.Get("/metrics", kBearer);
  ASSERT_TRUE(metrics);
  EXPECT_NE(metrics->body.find("zarvo_history_paused 1\n"), std::string::npos);
  auto status = c.Get("/api/v1/status", kBearer);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  EXPECT_EQ(zarvo->count("msg=\"history paused\""), 1u);
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// What the demo does: a week of the simulated crowd played into the file,
// then zarvo serves it (the public series and busiest hours, a signed-in
// profile) and records after it.
TEST_F(HistoryServeTest, AWeekOfTheSimulatedCrowdIsServedAsPlayed) {
  history::CrowdConfig cfg;
  cfg.End = std::chrono::system_clock::now();
  cfg.Days = 7;
  cfg.PollEvery = 60;
  cfg.Slots = 20;
  cfg.Players = 100;
  Result<history::Crowd> crowd = history::playCrowd(db(), cfg);
  ASSERT_TRUE(crowd) << crowd.error().message();
  auto zarvo = serve({"--poll-interval", "200ms", "--rcon-password-file", rconFile()});

  nlohmann::json server = get("/api/v1/history/server?range=7d", {});
  ASSERT_TRUE(server.is_object()) << zarvo->output();
  ASSERT_GT(server["points"].size(), 400u);
  double peak = 0;
  for (const nlohmann::json& p : server["points"]) peak = std::max(peak, p.value("humans", 0.0));
  EXPECT_GE(peak, 12);
  EXPECT_EQ(server["maps"].size(), 8u);
  // Summed over the week: the evening fuller than the morning.
  double evening = 0, morning = 0;
  for (const nlohmann::json& day : server["busiest"]) {
    evening += day[20].is_number() ? day[20].get<double>() : 0;
    morning += day[7].is_number() ? day[7].get<double>() : 0;
  }
  EXPECT_GT(evening, morning + 7 * 5) << server["busiest"].dump();

  nlohmann::json regular = get("/api/v1/history/players/" + history::crowdGuid(0) + "?limit=5");
  ASSERT_TRUE(regular.is_object()) << zarvo->output();
  EXPECT_EQ(regular["sessions"].value("count", int64_t{0}), crowd->sessions_of[0]);
  EXPECT_EQ(regular["sessions"]["results"].size(), 5u);
  ASSERT_FALSE(regular["names"].empty());
  EXPECT_EQ(get("/api/v1/history/players/" + history::crowdGuid(0), {}), nlohmann::json())
      << "a visitor sees no player";

  // zarvo writes after the crowd.
  const int64_t before = count("SELECT COUNT(*) FROM samples");
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM samples") > before; }));
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

}  // namespace
}  // namespace zarvo::testing
