// zarvo serve against the engine simulator behaving as a real ET: Legacy
// server does: a request budget (sv_protect), archived cvars saved and
// brought back at launch, the legacy mod's configuration at every map
// start, 512-byte reads of standard input; and zarvo killed, or handed a
// download server that never answers.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>
#include <vector>

#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::seconds;

constexpr char kToken[] = "game-token-1234";
// The console line of a map loaded and up.
constexpr char kMapUp[] = "-----------------------------------";

class GameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(etsimBinary()) || !fs::exists(zarvoBinary())) {
      GTEST_SKIP() << "needs " << etsimBinary() << " and " << zarvoBinary();
    }
  }

  std::unique_ptr<ChildProcess> serve(std::vector<std::string> more = {},
                                      std::vector<std::string> engine = {}) {
    std::vector<std::string> argv = {zarvoBinary(), "serve", "--listen", "127.0.0.1:0"};
    for (const std::string& f : install_.flags()) argv.push_back(f);
    for (const std::string& f : more) argv.push_back(f);
    if (!engine.empty()) {
      argv.push_back("--");
      for (const std::string& a : engine) argv.push_back(a);
    }
    auto zarvo = std::make_unique<ChildProcess>(
        argv, std::map<std::string, std::string>{{"ZARVO_TOKEN", kToken}});
    EXPECT_TRUE(zarvo->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo->output();
    if (std::optional<std::string> line = zarvo->findLine("msg=\"API listening\"")) {
      addr_ = logValue(*line, "addr");
    }
    return zarvo;
  }

  httplib::Result call(const std::string& method, const std::string& path,
                       const std::string& body = "") {
    httplib::Client c("http://" + addr_);
    c.set_read_timeout(seconds(60));
    httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
    if (method == "GET") return c.Get(path, auth);
    if (method == "PUT") return c.Put(path, auth, body, "application/json");
    if (method == "DELETE") return c.Delete(path, auth);
    return c.Post(path, auth, body, "application/json");
  }

  // The setting's field ("value" or "initial") in the game control's state.
  std::string setting(const std::string& id, const std::string& field = "value") {
    auto res = call("GET", "/api/v1/game/control");
    if (!res || res->status != 200) return "<" + (res ? res->body : "no answer") + ">";
    Json state = Json::parse(res->body, nullptr, false);
    for (const Json& s : state.value("settings", Json::array())) {
      if (s.value("id", "") == id) return s.value(field, "");
    }
    return "<no " + id + ">";
  }

  // setting() once the game answers its remote console: just after a
  // launch the engine may not have read its password yet, and nothing
  // tells when it has.
  std::string settingOnceUp(const std::string& id, const std::string& field = "value") {
    std::string value = setting(id, field);
    for (int i = 0; i < 50 && value.starts_with("<"); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      value = setting(id, field);
    }
    return value;
  }

  // The console's last lines, through the API.
  std::vector<std::string> console(const std::string& query = "") {
    auto res = call("GET", "/api/v1/logs?tail=1000" + query);
    if (!res || res->status != 200) return {};
    return Json::parse(res->body)["results"].get<std::vector<std::string>>();
  }

  void waitUp(ChildProcess& zarvo, size_t ups = 1) {
    ASSERT_TRUE(zarvo.waitForCount("up=true", ups, seconds(60))) << zarvo.output();
  }

  void stop(ChildProcess& zarvo) {
    zarvo.signal(SIGTERM);
    EXPECT_EQ(zarvo.wait(seconds(45)), 0) << zarvo.output();
  }

  DemoInstall install_;
  std::string addr_;
};

size_t countHolding(const std::vector<std::string>& lines, const std::string& text) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(text) != std::string::npos;
  return n;
}

// ET: Legacy's shipped configurations set sv_protect 1: a burst of 10
// requests, then 1 a second, dropped silently past that. Five quick
// changes, each followed by the page's reload, all go through.
TEST_F(GameTest, ChangesWithReloadsStayInsideTheRequestBudget) {
  auto zarvo = serve({}, {"+set", "sv_protect", "1"});
  waitUp(*zarvo);
  for (int i = 1; i <= 5; ++i) {
    auto set = call("PUT", "/api/v1/game/settings/gravity",
                    R"({"value": ")" + std::to_string(700 + i) + R"("})");
    ASSERT_TRUE(set);
    EXPECT_EQ(set->status, 204) << i << ": " << set->body;
    EXPECT_EQ(setting("gravity"), std::to_string(700 + i));
    auto health = call("GET", "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200) << health->body;
  }
  stop(*zarvo);
}

// The legacy mod sets g_gravity at every map start; zarvo sets it again.
// The engine brings back archived cvars of the last launch; a reset goes to
// the configuration's value or the default, not to that.
TEST_F(GameTest, SettingsOutliveMapStartsAndResetIgnoresSavedValues) {
  {
    // A configuration that leaves timelimit to its default.
    std::string cfg = install_.home() + "/etmain/server.cfg";
    std::ifstream in(cfg);
    std::stringstream text;
    text << in.rdbuf();
    std::string without = text.str();
    without.erase(without.find("set timelimit 20\n"), 17);
    std::ofstream(cfg) << without;
  }
  auto zarvo = serve({"--console-echo"});
  waitUp(*zarvo);
  auto set = call("PUT", "/api/v1/game/settings/gravity", R"({"value": "400"})");
  ASSERT_TRUE(set);
  ASSERT_EQ(set->status, 204) << set->body;

  auto restart = call("POST", "/api/v1/game/actions/restart");
  ASSERT_TRUE(restart);
  ASSERT_LT(restart->status, 300) << restart->body;
  // The map start shows in the answer to the restart (not on the console);
  // the mod's configuration sets g_gravity back, then zarvo sets it again.
  ASSERT_TRUE(zarvo->waitForLine("settings set again after the map start", seconds(30)))
      << zarvo->output();
  EXPECT_EQ(setting("gravity"), "400");

  // An archived cvar, changed, then the game launched again: the engine
  // brings the change back from its own file.
  auto limit = call("PUT", "/api/v1/game/settings/timelimit", R"({"value": "45"})");
  ASSERT_TRUE(limit);
  ASSERT_EQ(limit->status, 204) << limit->body;
  const size_t maps = zarvo->count(kMapUp);
  auto relaunch = call("POST", "/api/v1/process/restart");
  ASSERT_TRUE(relaunch);
  ASSERT_EQ(relaunch->status, 200) << relaunch->body;
  ASSERT_TRUE(zarvo->waitForCount(kMapUp, maps + 1, seconds(60))) << zarvo->output();
  ASSERT_EQ(settingOnceUp("timelimit"), "45") << "the engine did not bring the value back";
  EXPECT_EQ(setting("timelimit", "initial"), "0");
  auto reset = call("DELETE", "/api/v1/game/settings/timelimit");
  ASSERT_TRUE(reset);
  ASSERT_EQ(reset->status, 204) << reset->body;
  EXPECT_EQ(setting("timelimit"), "0");

  // zarvo's own remote-console echoes can be left out of the tail.
  EXPECT_GT(countHolding(console(), "Rcon from 127.0.0.1:"), 0u);
  EXPECT_EQ(countHolding(console("&mine=hide"), "Rcon from 127.0.0.1:"), 0u);
  stop(*zarvo);
}

// The engine reads 512 bytes of standard input a frame and drops the last
// byte of each read: a burst of console commands must not lose a byte.
TEST_F(GameTest, ConsoleBurstsLoseNoByte) {
  auto zarvo = serve();
  waitUp(*zarvo);
  std::vector<std::thread> callers;
  for (int i = 0; i < 40; ++i) {
    callers.emplace_back([this, i] {
      auto res = call("POST", i % 2 ? "/api/v1/game/lock" : "/api/v1/game/unlock");
      EXPECT_TRUE(res && res->status < 300) << (res ? res->body : "no answer");
    });
  }
  for (std::thread& t : callers) t.join();
  auto last = call("POST", "/api/v1/game/unlock");
  ASSERT_TRUE(last);
  std::vector<std::string> lines = console();
  EXPECT_EQ(countHolding(lines, "does not exist"), 0u);
  EXPECT_EQ(countHolding(lines, "unknown command"), 0u);
  stop(*zarvo);
}

// zarvo killed with SIGKILL leaves its game running on the port; the next
// zarvo finds it through the game file, stops it and launches its own.
TEST_F(GameTest, AKilledZarvoLeavesNoGameBehind) {
  auto first = serve();
  waitUp(*first);
  std::optional<std::string> started = first->findLine("msg=\"server started\"");
  ASSERT_TRUE(started);
  int old_pid = std::stoi(logValue(*started, "pid"));
  first->signal(SIGKILL);
  first->wait(seconds(10));
  ASSERT_EQ(::kill(old_pid, 0), 0) << "the game went with zarvo";

  auto second = serve();
  ASSERT_TRUE(second->waitForLine("stopping the game an earlier zarvo left running", seconds(30)))
      << second->output();
  waitUp(*second);
  std::optional<std::string> now = second->findLine("msg=\"server started\"");
  ASSERT_TRUE(now);
  EXPECT_NE(std::stoi(logValue(*now, "pid")), old_pid);
  stop(*second);
  EXPECT_FALSE(fs::exists(install_.home() + "/zarvo-game"));
}

// A download server that takes connections and never answers keeps neither
// the API nor the game waiting; asking for the mod that runs changes nothing.
TEST_F(GameTest, ASilentDownloadServerDelaysNothing) {
  int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(silent, 64), 0);
  socklen_t len = sizeof addr;
  ::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/et";

  // A map package players must download.
  fs::copy_file(install_.base() + "/etmain/pak0.pk3", install_.home() + "/etmain/zz_maps.pk3");
  auto zarvo = serve({"--download-url", url});
  // The API listens before the check has any result.
  EXPECT_FALSE(zarvo->findLine("check=download")) << zarvo->output();
  auto health = call("GET", "/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200) << "a start is not a failure: " << health->body;
  Json body = Json::parse(health->body, nullptr, false);
  EXPECT_TRUE(body.value("status", "") == "starting" || body.value("status", "") == "ok")
      << health->body;
  waitUp(*zarvo);

  auto same = call("PUT", "/api/v1/game/mod", R"({"name": "legacy"})");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 200) << same->body;
  EXPECT_EQ(zarvo->count("msg=\"server started\""), 1u);
  stop(*zarvo);
  ::close(silent);
}

}  // namespace
}  // namespace zarvo::testing
