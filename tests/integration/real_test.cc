// zarvo serve running the real game: ET: Legacy's 64-bit dedicated server
// and its legacy mod, from a base folder that is used as it is and never
// written (../shared/etlegacy beside the repository, or $ZARVO_REAL_ET).
// The game comes up, takes settings and the lock, restarts its map, stops,
// starts and is relaunched after a crash, all through the API, and what
// the API answers is checked against the game itself over its remote
// console. Without the engine the tests are skipped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "client.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::seconds;

constexpr char kRealToken[] = "real-token-1234";
constexpr char kRealRcon[] = "real-rcon-secret";
constexpr char kRealEngine[] = "etlded.x86_64";

// The value of a cvar in ET: Legacy's answer to querying it by name:
// `"g_password" is: "secret^7" default:"none^7"` gives secret; empty when
// the answer is something else.
std::string realCvarValue(const std::string& answer) {
  size_t is = answer.find(" is:");
  if (is == std::string::npos) return "";
  size_t open = answer.find('"', is);
  size_t close = answer.find("^7\"", open + 1);
  if (open == std::string::npos || close == std::string::npos) return "";
  return answer.substr(open + 1, close - open - 1);
}

// Every file under the folder with its size and modification time, one a
// line: what the engine would change by writing there.
std::string realListing(const std::string& dir) {
  std::string out;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    out += e.path().string();
    if (e.is_regular_file()) {
      out += " " + std::to_string(e.file_size()) + " " +
             std::to_string(e.last_write_time().time_since_epoch().count());
    }
    out += "\n";
  }
  return out;
}

// A temporary home folder for the real engine (fs_homepath) with the
// server configuration and zarvo's files: the token, the remote-console
// password. The base folder is only read.
class RealServerTest : public ::testing::Test {
 public:
  // Public for the cases of the table below, which get the fixture.
  void SetUp() override {
    base_ = realEngineBase();
    if (!fs::exists(fs::path(base_) / kRealEngine)) {
      GTEST_SKIP() << "no real ET: Legacy server at " << base_ << "/" << kRealEngine
                   << " (set ZARVO_REAL_ET to its folder)";
    }
    if (!fs::exists(zarvoBinary())) GTEST_SKIP() << "needs " << zarvoBinary();
    base_listing_ = realListing(base_);
    char tmpl[] = "/tmp/zarvo-real-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    home_ = root_ + "/home";
    fs::create_directories(home_ + "/etmain");
    std::ofstream(root_ + "/token") << kRealToken << "\n";
    std::ofstream(root_ + "/rcon") << kRealRcon << "\n";
    std::ofstream(home_ + "/etmain/server.cfg") << "set sv_hostname \"^1zarvo ^7real test\"\n"
                                                   "set g_gametype 2\n"
                                                   "map tiny\n";
    port_ = freeLoopbackPort(SOCK_DGRAM);
  }

  // A zarvo still running (a case failed before the end) is stopped as a
  // service is, so that it stops its game: killed, it would leave the real
  // game running on its port.
  void TearDown() override {
    if (zarvo_ && !zarvo_->wait(seconds(0))) {
      zarvo_->signal(SIGTERM);
      zarvo_->wait(seconds(45));
    }
    zarvo_.reset();
    if (!root_.empty()) fs::remove_all(root_);
  }

  // zarvo serve launching the real engine, its console copied to its
  // standard error; waits until the API listens.
  ChildProcess& serve() {
    std::vector<std::string> argv = {
        zarvoBinary(), "serve", "--listen=127.0.0.1:0", "--engine=etlegacy64", "--et-base=" + base_,
        "--et-home=" + home_, "--omnibot-path=", "--ip=127.0.0.1",
        "--port=" + std::to_string(port_), "--token-file=" + root_ + "/token",
        "--rcon-password-file=" + root_ + "/rcon", "--poll-interval=1s",
        // The request budget has a benchmark
        // of its own.
        "--set=sv_protect=0", "--console-echo"};
    zarvo_ = std::make_unique<ChildProcess>(argv);
    EXPECT_TRUE(zarvo_->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo_->output();
    if (std::optional<std::string> line = zarvo_->findLine("msg=\"API listening\"")) {
      addr_ = logValue(*line, "addr");
    }
    return *zarvo_;
  }

  httplib::Result call(const std::string& method, const std::string& path,
                       const std::string& body = "") const {
    httplib::Client c("http://" + addr_);
    c.set_read_timeout(seconds(30));
    httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kRealToken}};
    if (method == "GET") return c.Get(path, auth);
    if (method == "PUT") return c.Put(path, auth, body, "application/json");
    return c.Post(path, auth, body, "application/json");
  }

  // The answer's JSON body; null when there was no answer or it is not
  // JSON.
  Json json(const std::string& path) const {
    httplib::Result res = call("GET", path);
    if (!res) return Json();
    return Json::parse(res->body, nullptr, false);
  }

  // The game's own value of a cvar, over its remote console.
  std::string gameCvar(const std::string& name) const {
    return realCvarValue(rcon(port_, kRealRcon, name));
  }

  // Whether zarvo calls the game up and the game says it runs `tiny`.
  bool gameUp() const {
    httplib::Result health = call("GET", "/healthz");
    if (!health || health->status != 200) return false;
    Json stats = json("/api/v1/game/stats");
    return stats.is_object() && stats.value("map", "") == "tiny";
  }

  // The game's process as /api/v1/process shows it.
  Json process() const { return json("/api/v1/process"); }

  // The setting's value in the game control's state.
  std::string setting(const std::string& id) const {
    Json state = json("/api/v1/game/control");
    if (!state.is_object()) return "<no answer>";
    for (const Json& s : state.value("settings", Json::array())) {
      if (s.value("id", "") == id) return s.value("value", "");
    }
    return "<no " + id + ">";
  }

  std::string base_, root_, home_, addr_;
  std::string base_listing_;  // the base folder before the test
  std::unique_ptr<ChildProcess> zarvo_;
  int port_ = 0;
};

struct RealCase {
  const char* name;
  std::function<void(RealServerTest&, ChildProcess&)> run;
};

// The cases run in order on one zarvo and one game: each leaves the game
// up for the next.
TEST_F(RealServerTest, ZarvoRunsTheRealGame) {
  auto started = std::chrono::steady_clock::now();
  ChildProcess& zarvo = serve();
  const std::vector<RealCase> cases = {
      {"the game comes up with its map",
       [](RealServerTest& t, ChildProcess& z) {
         ASSERT_TRUE(eventually([&] { return t.gameUp(); }, seconds(60))) << z.output();
         Json status = t.json("/api/v1/status");
         EXPECT_EQ(status.value("process", ""), "running") << status.dump();
         EXPECT_EQ(status.value("game", ""), "ok") << status.dump();
         EXPECT_EQ(t.gameCvar("fs_game"), "legacy");
       }},
      {"a setting reaches the game and is read back",
       [](RealServerTest& t, ChildProcess&) {
         httplib::Result set = t.call("PUT", "/api/v1/game/settings/gravity", R"({"value":"700"})");
         ASSERT_TRUE(set);
         EXPECT_EQ(set->status, 204) << set->body;
         EXPECT_EQ(t.setting("gravity"), "700");
         // The game reads its console once a frame.
         EXPECT_TRUE(eventually([&] { return t.gameCvar("g_gravity") == "700"; }, seconds(10)))
             << t.gameCvar("g_gravity");
       }},
      {"the lock is in the game when it answers",
       [](RealServerTest& t, ChildProcess&) {
         httplib::Result lock = t.call("POST", "/api/v1/game/lock");
         ASSERT_TRUE(lock);
         ASSERT_TRUE(lock->status == 200 || lock->status == 202) << lock->body;
         Json body = Json::parse(lock->body);
         ASSERT_TRUE(body.value("locked", false)) << lock->body;
         const std::string password = body.value("password", "");
         ASSERT_FALSE(password.empty()) << lock->body;
         if (lock->status == 200) {
           EXPECT_EQ(t.gameCvar("g_password"), password) << "answered 200 before the game had it";
         } else {
           EXPECT_TRUE(eventually([&] { return t.gameCvar("g_password") == password; }));
         }
         httplib::Result unlock = t.call("POST", "/api/v1/game/unlock");
         ASSERT_TRUE(unlock);
         ASSERT_EQ(unlock->status, 200) << unlock->body;
         EXPECT_EQ(t.gameCvar("g_password"), "none");
       }},
      {"a kick of a free slot is refused cleanly",
       [](RealServerTest& t, ChildProcess&) {
         httplib::Result kick = t.call("POST", "/api/v1/players/7/kick", R"({"seconds":0})");
         ASSERT_TRUE(kick);
         EXPECT_TRUE(kick->status == 404 || kick->status == 502) << kick->status << kick->body;
         Json body = Json::parse(kick->body, nullptr, false);
         EXPECT_TRUE(body.is_object() && body.contains("error")) << kick->body;
         EXPECT_TRUE(t.gameUp());
       }},
      {"a map restart keeps the setting",
       [](RealServerTest& t, ChildProcess& z) {
         const std::string restarted = "ShutdownGame (1 - tiny)";
         size_t before = z.count(restarted);
         httplib::Result restart = t.call("POST", "/api/v1/game/actions/restart");
         ASSERT_TRUE(restart);
         EXPECT_LT(restart->status, 300) << restart->body;
         ASSERT_TRUE(z.waitForCount(restarted, before + 1, seconds(20))) << z.output();
         // The legacy mod sets g_gravity at every map start; zarvo sets it
         // again.
         EXPECT_TRUE(eventually([&] { return t.gameCvar("g_gravity") == "700"; }, seconds(15)))
             << t.gameCvar("g_gravity");
         EXPECT_TRUE(eventually([&] { return t.gameUp(); }));
       }},
      {"stop and start",
       [](RealServerTest& t, ChildProcess& z) {
         int pid = t.process().value("pid", 0);
         ASSERT_GT(pid, 0) << t.process().dump();
         httplib::Result stop = t.call("POST", "/api/v1/process/stop");
         ASSERT_TRUE(stop);
         EXPECT_LT(stop->status, 300) << stop->body;
         ASSERT_TRUE(eventually([&] { return t.process().value("state", "") == "stopped"; }))
             << t.process().dump();
         EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "the game outlived its stop";
         EXPECT_EQ(rcon(t.port_, kRealRcon, "status"), "");

         httplib::Result start = t.call("POST", "/api/v1/process/start");
         ASSERT_TRUE(start);
         EXPECT_LT(start->status, 300) << start->body;
         ASSERT_TRUE(eventually([&] { return t.gameUp(); }, seconds(60))) << z.output();
         EXPECT_NE(t.process().value("pid", 0), pid);
       }},
      {"a crashed game is relaunched",
       [](RealServerTest& t, ChildProcess& z) {
         Json before = t.process();
         int pid = before.value("pid", 0);
         ASSERT_GT(pid, 0) << before.dump();
         ASSERT_EQ(::kill(pid, SIGSEGV), 0);
         ASSERT_TRUE(eventually([&] {
           Json now = t.process();
           return now.value("pid", 0) != pid && now.value("state", "") == "running";
         })) << t.process().dump();
         EXPECT_GT(t.process().value("restarts", 0), before.value("restarts", 0));
         ASSERT_TRUE(eventually([&] { return t.gameUp(); }, seconds(60))) << z.output();
       }},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this, zarvo);
    if (HasFatalFailure()) return;
  }

  // zarvo stops the game with itself.
  int pid = process().value("pid", 0);
  zarvo.signal(SIGTERM);
  EXPECT_EQ(zarvo.wait(seconds(45)), 0) << zarvo.output();
  EXPECT_TRUE(pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH) << "the game outlived zarvo";
  // The base folder is only read: the engine wrote its files in the home.
  EXPECT_TRUE(fs::exists(home_ + "/legacy/etconfig_server.cfg"));
  EXPECT_EQ(realListing(base_), base_listing_);
  RecordProperty(
      "seconds",
      static_cast<int>(
          std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - started).count()));
}

// A headless player of the real game (sim/etclient), from its own loopback
// address, answering the pure check with the base folder's paks.
std::unique_ptr<etclient::Client> realPlayer(const RealServerTest& t, const std::string& ip,
                                             const std::string& name,
                                             const std::string& password = "") {
  etclient::ClientOptions options;
  options.server_port = t.port_;
  options.bind_ip = ip;
  options.name = name;
  options.password = password;
  options.base = t.base_;
  auto c = std::make_unique<etclient::Client>(options);
  EXPECT_TRUE(c->start()) << c->reason();
  return c;
}

// The connected players zarvo lists: their coloured name (name_raw), the
// slot, the plain name and the address.
struct RealListed {
  int slot = -1;
  std::string name;
  std::string address;
};
std::map<std::string, RealListed> listedPlayers(const RealServerTest& t) {
  std::map<std::string, RealListed> out;
  Json listed = t.json("/api/v1/players");
  if (!listed.is_object()) return out;
  for (const Json& p : listed.value("results", Json::array())) {
    if (p.value("connected", false) && p.contains("session")) {
      out[p.value("name_raw", "")] = {p["session"].value("slot", -1), p.value("name", ""),
                                      p["session"].value("address", "")};
    }
  }
  return out;
}

// The coloured names of the game's player list.
std::vector<std::string> gamePlayers(const RealServerTest& t) {
  std::vector<std::string> out;
  Json listed = t.json("/api/v1/game/players");
  if (!listed.is_object()) return out;
  for (const Json& p : listed.value("results", Json::array())) {
    out.push_back(p.value("name_raw", ""));
  }
  return out;
}

// Whether the client recorded a server command starting with `head` and
// holding `text`, waiting up to `limit`.
bool told(etclient::Client& c, const std::string& head, const std::string& text,
          std::chrono::milliseconds limit = scaled(std::chrono::seconds(10))) {
  return c.waitForCommand(
      [&](const std::string& s) {
        return s.starts_with(head) && s.find(text) != std::string::npos;
      },
      limit);
}

std::string recorded(const etclient::Client& c) {
  std::string out = std::string(etclient::StateName(c.state())) + " (" + c.reason() + "):";
  for (const std::string& s : c.commands()) out += "\n  " + s;
  return out;
}

constexpr char kKickedText[] =
    "You have been kicked and are temporarily banned from joining this server.";
constexpr char kFilterText[] = "You are banned from this server.";

// Players of the real game, joined with the test client: zarvo lists them,
// kicks one, keeps banned addresses out (beyond the IP filter's room too),
// locks the game with a password, announces to them, and keeps them through
// a map restart and a handover; a crash takes them away. zarvo refuses to
// ban its own (loopback) addresses, so the bans are records of its bans
// file, written before it starts: 30 addresses, 127.0.0.10 to .39.
TEST_F(RealServerTest, PlayersOfTheRealGame) {
  auto started = std::chrono::steady_clock::now();
  // The records zarvo would have after an earlier run: the addresses that
  // fit the game's IP filter in the game, the rest kicked at their connect.
  // The filter lives in the cvar g_banIPs, 255 characters: 23 addresses of
  // this length (127.0.0.10 to .32); the engine answers an `addip` of the
  // 24th with "g_banIPs overflowed at MAX_CVAR_VALUE_STRING".
  Json banned = Json::array();
  std::string filter;
  for (int i = 10; i < 40; ++i) {
    std::string ip = "127.0.0." + std::to_string(i);
    bool fits = filter.size() + ip.size() + 1 <= 255;
    if (fits) filter += (filter.empty() ? "" : " ") + ip;
    banned.push_back(
        {{"ip", ip}, {"at", "2026-01-01T00:00:00Z"}, {"reason", "seeded"}, {"in_game", fits}});
  }
  std::ofstream(home_ + "/bans.json") << Json{{"bans", banned}, {"lifted", Json::array()}}.dump(2);
  std::ofstream(home_ + "/etmain/server.cfg")
      << "set sv_hostname \"^1zarvo ^7real test\"\nset g_gametype 2\nset g_banIPs \"" << filter
      << "\"\nmap tiny\n";
  ChildProcess& zarvo = serve();
  ASSERT_TRUE(eventually([&] { return gameUp(); }, seconds(60))) << zarvo.output();

  std::map<std::string, std::unique_ptr<etclient::Client>> on;  // by name
  const std::vector<std::pair<std::string, std::string>> crowd = {
      {"127.0.0.2", "^1Red^7One"}, {"127.0.0.3", "^2Green^7Two"}, {"127.0.0.4", "^4Blue^7Three"}};
  const std::vector<RealCase> cases = {
      {"three players with coloured names are listed",
       [&](RealServerTest& t, ChildProcess&) {
         for (const auto& [ip, name] : crowd) on[name] = realPlayer(t, ip, name);
         for (const auto& [ip, name] : crowd) {
           ASSERT_TRUE(on[name]->waitJoined(scaled(seconds(15))))
               << name << " " << recorded(*on[name]);
         }
         std::map<std::string, RealListed> listed;
         EXPECT_TRUE(eventually([&] { return (listed = listedPlayers(t)).size() == 3; }))
             << t.json("/api/v1/players").dump();
         for (const auto& [ip, name] : crowd) {
           EXPECT_EQ(listed[name].slot, on[name]->slot()) << name;
           EXPECT_TRUE(listed[name].address.starts_with(ip + ":")) << listed[name].address;
         }
         EXPECT_EQ(listed["^1Red^7One"].name, "RedOne");
         std::vector<std::string> game = gamePlayers(t);
         for (const auto& [ip, name] : crowd) {
           EXPECT_NE(std::find(game.begin(), game.end(), name), game.end()) << name;
         }
       }},
      {"a kick by slot drops the player, who is told and kept out",
       [&](RealServerTest& t, ChildProcess&) {
         etclient::Client& green = *on["^2Green^7Two"];
         httplib::Result kick =
             t.call("POST", "/api/v1/players/" + std::to_string(green.slot()) + "/kick",
                    R"({"seconds":60})");
         ASSERT_TRUE(kick);
         EXPECT_EQ(kick->status, 200) << kick->body;
         EXPECT_EQ(Json::parse(kick->body, nullptr, false).value("barred_seconds", 0), 60)
             << kick->body;
         ASSERT_TRUE(green.waitEnded(scaled(seconds(10)))) << recorded(green);
         EXPECT_EQ(green.state(), etclient::ClientState::kDropped);
         EXPECT_EQ(green.reason(), "player kicked");
         auto again = realPlayer(t, "127.0.0.3", "^2Green^7Two");
         ASSERT_TRUE(again->waitEnded(scaled(seconds(15)))) << recorded(*again);
         EXPECT_EQ(again->reason(), kKickedText) << recorded(*again);
         on.erase("^2Green^7Two");
       }},
      {"a banned player is dropped at its connect and its return refused",
       [&](RealServerTest& t, ChildProcess&) {
         auto first = realPlayer(t, "127.0.0.36", "Banned");
         ASSERT_TRUE(first->waitEnded(scaled(seconds(15)))) << recorded(*first);
         EXPECT_EQ(first->state(), etclient::ClientState::kDropped) << recorded(*first);
         EXPECT_EQ(first->reason(), "player kicked") << recorded(*first);
         auto again = realPlayer(t, "127.0.0.36", "Banned");
         ASSERT_TRUE(again->waitEnded(scaled(seconds(15)))) << recorded(*again);
         EXPECT_EQ(again->state(), etclient::ClientState::kRefused) << recorded(*again);
         EXPECT_EQ(again->reason(), kKickedText) << recorded(*again);
       }},
      {"of 30 bans the game's filter refuses the first and zarvo kicks the 25th at its connect",
       [&](RealServerTest& t, ChildProcess&) {
         auto ban = [&](const std::string& ip) {
           for (const Json& b : t.json("/api/v1/bans").value("results", Json::array())) {
             if (b.value("ip", "") == ip) return b;
           }
           return Json();
         };
         EXPECT_EQ(ban("127.0.0.11").value("enforced", Json()), Json::array({"game"}));
         EXPECT_EQ(ban("127.0.0.34").value("enforced", Json()), Json::array({"kick"}));
         auto filtered = realPlayer(t, "127.0.0.11", "Filtered");
         auto late = realPlayer(t, "127.0.0.34", "Late");
         ASSERT_TRUE(filtered->waitEnded(scaled(seconds(15)))) << recorded(*filtered);
         EXPECT_EQ(filtered->state(), etclient::ClientState::kRefused) << recorded(*filtered);
         EXPECT_EQ(filtered->reason(), kFilterText) << recorded(*filtered);
         ASSERT_TRUE(late->waitEnded(scaled(seconds(15)))) << recorded(*late);
         EXPECT_EQ(late->state(), etclient::ClientState::kDropped) << recorded(*late);
         EXPECT_EQ(late->reason(), "player kicked") << recorded(*late);
       }},
      {"the engine's own refusals reach the player",
       [&](RealServerTest& t, ChildProcess&) {
         etclient::ClientOptions twin;
         twin.server_port = t.port_;
         twin.bind_ip = "127.0.0.7";
         twin.name = "Twin";
         twin.base = t.base_;
         twin.guid = on["^1Red^7One"]->guid();
         etclient::Client same_guid(twin);
         ASSERT_TRUE(same_guid.start());
         etclient::ClientOptions other = twin;
         other.bind_ip = "127.0.0.8";
         other.name = "Unpure";
         other.guid = "";
         other.pure = false;
         etclient::Client unpure(other);
         ASSERT_TRUE(unpure.start());
         ASSERT_TRUE(same_guid.waitEnded(scaled(seconds(15)))) << recorded(same_guid);
         EXPECT_EQ(same_guid.state(), etclient::ClientState::kRefused);
         EXPECT_EQ(same_guid.reason(), "Bad GUID: Duplicate etkey.") << recorded(same_guid);
         ASSERT_TRUE(unpure.waitEnded(scaled(seconds(15)))) << recorded(unpure);
         EXPECT_EQ(unpure.state(), etclient::ClientState::kDropped);
         EXPECT_EQ(unpure.reason(), "Unpure client detected. Invalid .PK3 files referenced!")
             << recorded(unpure);
       }},
      {"the lock keeps out a player without its password",
       [&](RealServerTest& t, ChildProcess&) {
         httplib::Result lock = t.call("POST", "/api/v1/game/lock");
         ASSERT_TRUE(lock);
         ASSERT_TRUE(lock->status == 200 || lock->status == 202) << lock->body;
         const std::string password = Json::parse(lock->body).value("password", "");
         ASSERT_FALSE(password.empty()) << lock->body;
         if (lock->status == 202) {
           ASSERT_TRUE(eventually([&] { return t.gameCvar("g_password") == password; }));
         }
         auto without = realPlayer(t, "127.0.0.5", "NoPass");
         auto with = realPlayer(t, "127.0.0.6", "WithPass", password);
         ASSERT_TRUE(without->waitEnded(scaled(seconds(15)))) << recorded(*without);
         EXPECT_EQ(without->state(), etclient::ClientState::kRefused);
         EXPECT_EQ(without->reason(), "Invalid password") << recorded(*without);
         EXPECT_TRUE(with->waitJoined(scaled(seconds(15)))) << recorded(*with);
         httplib::Result unlock = t.call("POST", "/api/v1/game/unlock");
         ASSERT_TRUE(unlock);
         EXPECT_EQ(unlock->status, 200) << unlock->body;
         with->disconnect();
         EXPECT_TRUE(with->waitEnded(scaled(seconds(5))));
       }},
      {"an announcement reaches the players in the chat and at the centre",
       [&](RealServerTest& t, ChildProcess&) {
         for (const char* where : {"chat", "center"}) {
           const std::string text = std::string("zarvo says hello in the ") + where;
           httplib::Result said = t.call("POST", "/api/v1/game/announce",
                                         Json{{"message", text}, {"where", where}}.dump());
           ASSERT_TRUE(said);
           EXPECT_LT(said->status, 300) << said->body;
           const std::string head = std::string(where) == "chat" ? "chat \"" : "cp \"";
           for (auto& [name, c] : on) EXPECT_TRUE(told(*c, head, text)) << name << recorded(*c);
         }
       }},
      {"a map restart keeps the players",
       [&](RealServerTest& t, ChildProcess& z) {
         size_t before = z.count("ShutdownGame");
         httplib::Result restart = t.call("POST", "/api/v1/game/actions/restart");
         ASSERT_TRUE(restart);
         EXPECT_LT(restart->status, 300) << restart->body;
         ASSERT_TRUE(z.waitForCount("ShutdownGame", before + 1, seconds(20))) << z.output();
         for (auto& [name, c] : on) {
           EXPECT_TRUE(told(*c, "map_restart", "")) << name << recorded(*c);
           // The restart's new server id reached the player: its command
           // is taken and answered.
           c->command("say back after the restart");
           EXPECT_TRUE(told(*c, "chat ", "back after the restart")) << name << recorded(*c);
           EXPECT_TRUE(c->connected()) << name << recorded(*c);
         }
         EXPECT_TRUE(eventually([&] { return listedPlayers(t).size() == on.size(); }))
             << t.json("/api/v1/players").dump();
       }},
      {"a handover keeps the players",
       [&](RealServerTest& t, ChildProcess& z) {
         z.signal(SIGHUP);
         ASSERT_TRUE(z.waitForLine("msg=\"server taken over\"", seconds(60))) << z.output();
         ASSERT_TRUE(z.waitForCount("msg=\"API listening\"", 2, seconds(30))) << z.output();
         t.addr_ = logValue(z.output().substr(z.output().rfind("msg=\"API listening\"")), "addr");
         ASSERT_TRUE(eventually([&] { return listedPlayers(t).size() == on.size(); }))
             << t.json("/api/v1/players").dump();
         for (auto& [name, c] : on) {
           c->command("say still here");
           EXPECT_TRUE(told(*c, "chat ", "still here")) << name << recorded(*c);
           EXPECT_TRUE(c->connected()) << name << recorded(*c);
         }
       }},
      {"a crash takes the players away",
       [&](RealServerTest& t, ChildProcess& z) {
         int pid = t.process().value("pid", 0);
         ASSERT_GT(pid, 0) << t.process().dump();
         ASSERT_EQ(::kill(pid, SIGSEGV), 0);
         ASSERT_TRUE(eventually([&] {
           Json now = t.process();
           return now.value("pid", 0) != pid && now.value("state", "") == "running";
         })) << t.process().dump();
         ASSERT_TRUE(eventually([&] { return t.gameUp(); }, seconds(60))) << z.output();
         EXPECT_TRUE(eventually([&] { return listedPlayers(t).empty() && gamePlayers(t).empty(); }))
             << t.json("/api/v1/players").dump() << t.json("/api/v1/game/players").dump();
       }},
  };
  for (const RealCase& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(*this, zarvo);
    if (HasFatalFailure()) return;
  }
  on.clear();
  zarvo.signal(SIGTERM);
  EXPECT_EQ(zarvo.wait(seconds(45)), 0) << zarvo.output();
  RecordProperty(
      "seconds",
      static_cast<int>(
          std::chrono::duration_cast<seconds>(std::chrono::steady_clock::now() - started).count()));
}

// zarvo check reads the real engine and module: their machine, the
// libraries they need, and what to do when the engine chosen does not fit.
TEST_F(RealServerTest, InstallChecksReadTheRealEngine) {
  auto check = [&](const std::string& flags) {
    auto run = std::make_unique<ChildProcess>(std::vector<std::string>{
        "/bin/sh", "-c",
        zarvoBinary() + " check --skip-port --omnibot-path= --et-base=" + base_ +
            " --et-home=" + home_ + " " + flags + " 1>&2"});
    std::optional<int> status = run->wait(seconds(30));
    return std::pair{status.value_or(-1), run->output()};
  };
  auto [status, out] = check("--engine=etlegacy64");
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(out.find("[ok]   binary     " + base_ + "/etlded.x86_64 (64-bit x86-64)"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("[ok]   libraries  64-bit libraries found for etlded.x86_64, "
                     "qagame.mp.x86_64.so"),
            std::string::npos)
      << out;

  std::tie(status, out) = check("--engine=etlegacy --binary=etlded.x86_64");
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find(": a 64-bit build runs with --engine etlegacy64"), std::string::npos) << out;
  EXPECT_NE(out.find("legacy has only qagame.mp.x86_64.so: run the 64-bit engine (--engine "
                     "etlegacy64) or install a 32-bit build of the mod"),
            std::string::npos)
      << out;
}

}  // namespace
}  // namespace zarvo::testing
