// What an operator watches through a real zarvo serve: the audit trail of
// changes made through the API and by the mod's admins in the game, and the
// metrics.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "metrics/testing/check.h"
#include "served.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// The remote-console password given and the game polled every second.
class OpsServeTest : public ServedTest {
 protected:
  std::unique_ptr<ChildProcess> serve(std::vector<std::string> more) {
    more.insert(more.begin(), {"--rcon-password-file", rconFile(), "--poll-interval", "1s"});
    return ServedTest::serve(more);
  }
};

// Sign-ins, a mod switch, a start and a ban typed by an admin in the game's
// chat, all in the trail with who made them; the file is the owner's only
// and holds no password.
TEST_F(OpsServeTest, AuditTrailHoldsAPIChangesAndAdminBansInTheGame) {
  auto zarvo = serve({});
  httplib::Client c = client();
  auto wrong = c.Post("/api/v1/auth/login", R"({"username":"alice","password":"wrong horse"})",
                      "application/json");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  auto login = c.Post("/api/v1/auth/login", R"({"username":"alice","password":"correct horse"})",
                      "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200);
  std::string set_cookie = login->get_header_value("Set-Cookie");
  httplib::Headers alice = {{"Cookie", set_cookie.substr(0, set_cookie.find(';'))}};

  auto to_nq = c.Put("/api/v1/game/mod", alice, R"({"name":"nq"})", "application/json");
  ASSERT_TRUE(to_nq);
  ASSERT_EQ(to_nq->status, 204) << to_nq->body;
  auto start = c.Post("/api/v1/process/start", kBearer, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();

  // Two humans of the game's crowd: the first bans the second.
  int admin = -1, camper = -1;
  std::string admin_name, players;
  ASSERT_TRUE(eventually([&] {
    auto r = c.Get("/api/v1/players", kBearer);
    if (!r || r->status != 200) return false;
    players = r->body;
    nlohmann::json listed = nlohmann::json::parse(r->body);
    for (const nlohmann::json& p : listed["results"]) {
      if (!p.contains("session") || p.value("bot", false)) continue;
      if (admin < 0) {
        admin = p["session"]["slot"];
        admin_name = p["name"];
      } else if (camper < 0) {
        camper = p["session"]["slot"];
      }
    }
    return camper >= 0;
  })) << players;
  // The stock engine takes one remote-console request per 500 ms from
  // anyone, this program's polls included, and drops the others unanswered:
  // said again until the trail has it.
  std::string said =
      "sim_playersay " + std::to_string(admin) + " !ban " + std::to_string(camper) + " camping";
  nlohmann::json results;
  ASSERT_TRUE(eventually([&] {
    game(said);
    for (int i = 0; i < 10; ++i) {
      auto r = c.Get("/api/v1/audit?ordering=time", alice);
      if (!r || r->status != 200) return false;
      results = nlohmann::json::parse(r->body)["results"];
      if (!results.empty() && results.back()["source"] == "game") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  })) << results.dump(2);
  // Only the first of the game's entries is looked at.
  while (results.size() > 5 && results[results.size() - 2]["source"] == "game") {
    results.erase(results.size() - 1);
  }
  std::vector<std::string> seen;
  for (const nlohmann::json& e : results) {
    std::ostringstream line;
    line << e["who"].get<std::string>() << " | " << e["from"].get<std::string>() << " | "
         << e["what"].get<std::string>() << " | " << e.value("params", "") << " | "
         << e.value("status", 0);
    seen.push_back(line.str());
  }
  EXPECT_EQ(
      seen,
      (std::vector<std::string>{
          // A failed sign-in is a visitor's: summarised, its name not `who`.
          " | 127.0.0.1 | POST /api/v1/auth/login |  | 401",
          "alice | 127.0.0.1 | POST /api/v1/auth/login | username=alice password=*** | 200",
          "alice | 127.0.0.1 | PUT /api/v1/game/mod | name=nq | 204",
          "token | 127.0.0.1 | POST /api/v1/process/start |  | " + std::to_string(start->status),
          admin_name + " | game | !ban | " + std::to_string(camper) + " camping | 0",
      }));
  EXPECT_NE(results[0].value("error", ""), "") << results[0];
  EXPECT_EQ(results[0].value("user", ""), "alice") << results[0];
  EXPECT_EQ(results[0].value("count", 0), 1) << results[0];

  std::string path = install_.home() + "/audit.log";
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600);
  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  for (const char* secret : {"horse", "script-token-1234", "rcon-secret"}) {
    EXPECT_EQ(text.str().find(secret), std::string::npos) << secret;
  }
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// The metrics of a real serve: the token asked for, text a scraper takes,
// the round trips to the game and a relaunch counted; --metrics-public
// opens them.
TEST_F(OpsServeTest, MetricsCountTheGamesRoundTripsAndARelaunch) {
  auto zarvo = serve({"--backoff-min", "1s"});
  httplib::Client c = client();
  auto anonymous = c.Get("/metrics");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  auto scrape = [&] {
    std::map<std::string, double> samples;
    auto r = c.Get("/metrics", kBearer);
    if (!r || r->status != 200) return samples;
    std::vector<std::string> faults = metrics::testing::check(r->body, &samples);
    EXPECT_TRUE(faults.empty()) << faults[0] << "\n" << r->body;
    return samples;
  };
  EXPECT_EQ(scrape()["zarvo_game_state{state=\"stopped\"}"], 1);

  auto start = c.Post("/api/v1/process/start", kBearer, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();
  std::map<std::string, double> up;
  ASSERT_TRUE(eventually([&] {
    up = scrape();
    return up["zarvo_game_up"] == 1 && up["zarvo_query_duration_seconds_count{result=\"ok\"}"] > 0;
  }));
  EXPECT_EQ(up["zarvo_game_state{state=\"running\"}"], 1);
  EXPECT_EQ(up["zarvo_game_relaunches_total"], 0);
  EXPECT_GE(up["zarvo_http_requests_total{group=\"process\",code=\"200\"}"] +
                up["zarvo_http_requests_total{group=\"process\",code=\"202\"}"] +
                up["zarvo_http_requests_total{group=\"process\",code=\"2xx\"}"],
            1);
  EXPECT_GT(up["zarvo_process_threads"], 1);
  EXPECT_GT(up["zarvo_process_resident_memory_bytes"], 0);

  // The game dies; the supervisor launches it again.
  ASSERT_TRUE(eventually([&] {
    game("sim_crash 3");
    return scrape()["zarvo_game_relaunches_total"] >= 1;
  })) << zarvo->output();
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();

  auto open = serve({"--metrics-public"});
  httplib::Client o = client();
  auto scraped = o.Get("/metrics");
  ASSERT_TRUE(scraped);
  EXPECT_EQ(scraped->status, 200);
  EXPECT_NE(scraped->body.find("# TYPE zarvo_game_relaunches_total counter"), std::string::npos);
  open->signal(SIGTERM);
  EXPECT_EQ(open->wait(seconds(45)), 0) << open->output();
}

}  // namespace
}  // namespace zarvo::testing
