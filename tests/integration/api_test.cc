// The API through a real zarvo serve: sign-in with the session cookie, the
// bearer token, sign-out revoking the session, HTTPS with a certificate made
// by openssl, the mod switch and the game control over the real console.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "served.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

using ApiServeTest = ServedTest;

TEST_F(ApiServeTest, SessionCookieBearerTokenAndLogout) {
  auto zarvo = serve({"--insecure-cookie"});
  httplib::Client c = client();

  auto anonymous = c.Get("/api/v1/process");
  ASSERT_TRUE(anonymous);
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(anonymous->get_header_value("WWW-Authenticate"), "Bearer");

  auto bad = c.Post("/api/v1/auth/login", R"({"username":"alice","password":"wrong"})",
                    "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 401);

  auto login = c.Post("/api/v1/auth/login", R"({"username":"alice","password":"correct horse"})",
                      "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  std::string cookie = sessionCookie(login);
  EXPECT_TRUE(cookie.starts_with("zarvo_session=")) << cookie;
  EXPECT_NE(login->get_header_value("Set-Cookie").find("HttpOnly"), std::string::npos);

  auto me = c.Get("/api/v1/auth/me", {{"Cookie", cookie}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_NE(me->body.find("\"method\": \"session\""), std::string::npos) << me->body;

  auto token = c.Get("/api/v1/process", {{"Authorization", "Bearer script-token-1234"}});
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 200) << token->body;
  auto wrong_token =
      c.Get("/api/v1/process", {{"Authorization", "Bearer nope"}, {"Cookie", cookie}});
  ASSERT_TRUE(wrong_token);
  EXPECT_EQ(wrong_token->status, 401) << "a wrong token is not rescued by a good cookie";

  auto logout = c.Post("/api/v1/auth/logout", {{"Cookie", cookie}}, "", "application/json");
  ASSERT_TRUE(logout);
  EXPECT_EQ(logout->status, 204);
  auto after = c.Get("/api/v1/auth/me", {{"Cookie", cookie}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401) << "the signed-out session still works";

  std::string log = zarvo->output();
  for (const char* secret : {"correct horse", "script-token-1234", cookie.c_str()}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << "logged: " << secret;
  }
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(ApiServeTest, ServesHTTPSWithTheGivenCertificate) {
  std::string cert = install_.root() + "/cert.pem", key = install_.root() + "/key.pem";
  std::string cmd =
      "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
      "-keyout " +
      key + " -out " + cert + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  auto zarvo = serve({"--tls-cert", cert, "--tls-key", key});
  ASSERT_TRUE(zarvo->findLine("tls=true")) << zarvo->output();
  httplib::SSLClient c(addr_.substr(0, addr_.rfind(':')),
                       std::stoi(addr_.substr(addr_.rfind(':') + 1)));
  c.enable_server_certificate_verification(true);
  c.set_ca_cert_path(cert.c_str());
  c.set_read_timeout(seconds(30));
  auto health = c.Get("/api/v1/status");
  ASSERT_TRUE(health) << httplib::to_string(health.error());
  EXPECT_EQ(health->status, 200);
  EXPECT_NE(health->body.find("\"version\": \"0.9.9\""), std::string::npos) << health->body;

  httplib::Client plain("http://" + addr_);
  plain.set_read_timeout(seconds(10));
  auto refused = plain.Get("/api/v1/status");
  EXPECT_FALSE(refused && refused->status == 200) << "plain HTTP answered on the TLS port";
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(ApiServeTest, SwitchesModsAndControlsTheGameOfEach) {
  auto zarvo = serve({});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};
  auto body = [](const httplib::Result& r) { return r ? r->body : httplib::to_string(r.error()); };

  auto mods = c.Get("/api/v1/game/mods", auth);
  ASSERT_TRUE(mods);
  EXPECT_EQ(mods->status, 200) << mods->body;
  EXPECT_NE(mods->body.find("\"current\": \"legacy\""), std::string::npos) << mods->body;
  EXPECT_NE(mods->body.find("\"admin\": \"shrubbot\""), std::string::npos) << mods->body;

  auto missing = c.Put("/api/v1/game/mod", auth, R"({"name":"etpro"})", "application/json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404) << missing->body;
  auto no_levels = c.Get("/api/v1/game/levels", auth);
  ASSERT_TRUE(no_levels);
  EXPECT_EQ(no_levels->status, 501) << "legacy has no admin system";

  // The game is stopped: the switch keeps the choice and launches nothing.
  auto to_nq = c.Put("/api/v1/game/mod", auth, R"({"name":"nq"})", "application/json");
  ASSERT_TRUE(to_nq);
  ASSERT_EQ(to_nq->status, 204) << to_nq->body;
  EXPECT_TRUE(
      zarvo->waitForLine("msg=\"mod switched\" from=legacy to=nq restart=false", seconds(10)))
      << zarvo->output();
  std::ifstream choice(install_.home() + "/mod");
  std::string chosen;
  std::getline(choice, chosen);
  EXPECT_EQ(chosen, "nq");
  auto levels = c.Get("/api/v1/game/levels", auth);
  EXPECT_EQ(levels ? levels->status : 0, 200) << body(levels);
  auto stopped = c.Get("/api/v1/game/control", auth);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->status, 409) << stopped->body;

  // Started, the game runs nq and its control reads the game's cvars.
  auto start = c.Post("/api/v1/process/start", auth, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();
  auto stats = c.Get("/api/v1/game/stats");
  ASSERT_TRUE(stats);
  EXPECT_NE(stats->body.find("\"nq\""), std::string::npos) << stats->body;
  // The game may answer before it has read its password from its console.
  std::string control;
  EXPECT_TRUE(eventually([&] {
    auto got = c.Get("/api/v1/game/control", auth);
    control = body(got);
    return got && got->status == 200;
  })) << control;
  EXPECT_NE(control.find("\"settings\""), std::string::npos) << control;

  // The game runs with the arguments the options give: nothing to restart for.
  auto process = c.Get("/api/v1/process", auth);
  ASSERT_TRUE(process);
  EXPECT_NE(process->body.find("\"restart_needed\": []"), std::string::npos) << process->body;

  // Switching while it runs restarts it on the new mod.
  auto back = c.Put("/api/v1/game/mod", auth, R"({"name":"legacy"})", "application/json");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->status, 204) << back->body;
  EXPECT_TRUE(
      zarvo->waitForLine("msg=\"mod switched\" from=nq to=legacy restart=true", seconds(10)))
      << zarvo->output();

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(ApiServeTest, KeepsBansAndTheRelaySettings) {
  std::ofstream(install_.home() + "/bans.json")
      << R"({"bans": [{"ip": "10.1.2.3", "reason": "aimbot", "at": "2026-01-01T00:00:00Z"}]})";
  auto zarvo = serve({});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};

  auto listed = c.Get("/api/v1/bans", auth);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 200) << listed->body;
  EXPECT_NE(listed->body.find("\"10.1.2.3\""), std::string::npos) << listed->body;
  EXPECT_NE(listed->body.find("\"aimbot\""), std::string::npos) << listed->body;

  // The game is stopped: the ban is lifted from the records alone.
  auto lifted = c.Delete("/api/v1/bans/10.1.2.3", auth);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->status, 204) << lifted->body;
  std::ifstream file(install_.home() + "/bans.json");
  std::string kept((std::istreambuf_iterator<char>(file)), {});
  EXPECT_EQ(kept.find("10.1.2.3"), std::string::npos) << kept;
  auto again = c.Delete("/api/v1/bans/10.1.2.3", auth);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 404) << again->body;

  // No relay yet; the users file's folder holds the web interface's choice.
  auto relay = c.Get("/api/v1/relay", auth);
  ASSERT_TRUE(relay);
  EXPECT_EQ(relay->status, 200) << relay->body;
  EXPECT_NE(relay->body.find("\"editable\": true"), std::string::npos) << relay->body;
  auto bad =
      c.Put("/api/v1/relay", auth, R"({"url": "http://relay.example:8080"})", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400) << bad->body;

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// The value of `key` in the first JSON object of `list` whose `match` key
// satisfies `pick`; null when none does.
nlohmann::json find(const nlohmann::json& list,
                    const std::function<bool(const nlohmann::json&)>& pick) {
  for (const nlohmann::json& entry : list) {
    if (pick(entry)) return entry;
  }
  return nullptr;
}

TEST_F(ApiServeTest, KicksBansChangesTheMapAndTheGameType) {
  // No Quarter keeps its bans in the shrubbot file, empty at first.
  std::ofstream(install_.home() + "/nq/shrubbot.cfg") << "";
  auto zarvo = serve({});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};
  auto json = [&](const std::string& path) {
    auto r = c.Get(path, auth);
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json();
  };
  auto post = [&](const std::string& path, const std::string& body) {
    return c.Post(path, auth, body, "application/json");
  };

  auto to_nq = c.Put("/api/v1/game/mod", auth, R"({"name":"nq"})", "application/json");
  ASSERT_TRUE(to_nq && to_nq->status == 204);
  auto start = post("/api/v1/process/start", "");
  ASSERT_TRUE(start && start->status < 300);
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();

  // Three humans of the crowd, with their addresses as the game sees them.
  std::vector<nlohmann::json> humans;
  ASSERT_TRUE(eventually([&] {
    humans.clear();
    nlohmann::json listed = json("/api/v1/players");
    for (const nlohmann::json& p : listed["results"]) {
      // "bot" is absent until the console's player table told it.
      if (p.value("connected", false) && !p.value("bot", true) && p.contains("guid")) {
        humans.push_back(p);
      }
    }
    return humans.size() >= 3;
  })) << json("/api/v1/players").dump();
  auto slot = [](const nlohmann::json& p) {
    return std::to_string(p["session"]["slot"].get<int>());
  };
  auto gone = [&](const nlohmann::json& who) {
    return find(json("/api/v1/players")["results"], [&](const nlohmann::json& p) {
             return p.value("guid", "") == who["guid"] && p.value("connected", false);
           }) == nullptr;
  };

  // A kick by slot removes the player.
  auto kicked = post("/api/v1/players/" + slot(humans[0]) + "/kick", R"({"reason": "spam"})");
  ASSERT_TRUE(kicked);
  EXPECT_EQ(kicked->status, 200) << kicked->body;
  EXPECT_TRUE(eventually([&] { return gone(humans[0]); }));

  // A ban by slot kicks with the message and keeps the address.
  auto banned = post("/api/v1/players/" + slot(humans[1]) + "/ban",
                     R"({"reason": " cheating ", "minutes": 1440})");
  ASSERT_TRUE(banned);
  EXPECT_EQ(banned->status, 200) << banned->body;
  EXPECT_TRUE(eventually([&] {
    return json("/api/v1/logs").dump().find("Banned for 1 day: cheating") != std::string::npos;
  }));
  std::string address = humans[1]["session"]["address"];
  std::string ip = address.substr(0, address.rfind(':'));
  EXPECT_NE(
      find(json("/api/v1/bans")["results"], [&](const nlohmann::json& b) { return b["ip"] == ip; }),
      nullptr);

  // The player kicked first has left: a ban by GUID takes the address the
  // address book remembers.
  std::string first = humans[0]["session"]["address"];
  auto by_guid = post("/api/v1/players/" + humans[0]["guid"].get<std::string>() + "/ban",
                      R"({"reason": "left", "minutes": 0})");
  ASSERT_TRUE(by_guid);
  EXPECT_EQ(by_guid->status, 200) << by_guid->body;
  EXPECT_NE(by_guid->body.find("\"" + first.substr(0, first.rfind(':')) + "\""), std::string::npos)
      << by_guid->body;

  // A map change and a game type change reach the game.
  auto map = post("/api/v1/game/map", R"({"name": "RADAR"})");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->status, 204) << map->body;
  EXPECT_TRUE(
      eventually([&] { return json("/api/v1/game/control")["map"]["current"] == "radar"; }));
  auto type = c.Put("/api/v1/game/type", auth, R"({"type": "lms"})", "application/json");
  ASSERT_TRUE(type);
  EXPECT_EQ(type->status, 204) << type->body;
  EXPECT_TRUE(eventually([&] { return json("/api/v1/game/control")["type"]["current"] == "lms"; }))
      << json("/api/v1/game/control").dump();

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// The legacy mod has no admin system: the engine kicks, and keeps the
// player's address and GUID out for the time asked.
TEST_F(ApiServeTest, KicksThroughTheEngineWithoutAnAdminSystem) {
  auto zarvo = serve({"--rcon-password-file", rconFile()});
  httplib::Client c = client();
  auto start = c.Post("/api/v1/process/start", kBearer, "", "application/json");
  ASSERT_TRUE(start && start->status < 300);
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();
  std::string added =
      game("sim_addplayer Kicked 203.0.113.9:27960 ABCDEF0123456789ABCDEF0123456789");
  std::string slot, seen;
  ASSERT_TRUE(eventually([&] {
    auto listed = c.Get("/api/v1/game/players", kBearer);
    if (!listed || listed->status != 200) return false;
    seen = listed->body;
    nlohmann::json players = nlohmann::json::parse(listed->body);
    for (const nlohmann::json& p : players["results"]) {
      if (p["name"] == "Kicked") slot = std::to_string(p["session"]["slot"].get<int>());
    }
    return !slot.empty();
  })) << added
      << seen;

  auto kicked = c.Post("/api/v1/players/" + slot + "/kick", kBearer, R"({"seconds": 120})",
                       "application/json");
  ASSERT_TRUE(kicked);
  EXPECT_EQ(kicked->status, 200) << kicked->body;
  EXPECT_EQ(nlohmann::json::parse(kicked->body)["barred_seconds"], 120) << kicked->body;
  // The same player again, from another port: kept out.
  game("sim_addplayer Kicked 203.0.113.9:27961 ABCDEF0123456789ABCDEF0123456789");
  std::string logs;
  EXPECT_TRUE(eventually([&] {
    auto got = c.Get("/api/v1/logs", kBearer);
    logs = got ? got->body : "";
    return logs.find("You have been kicked and are temporarily banned") != std::string::npos;
  })) << logs;

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// 30 bans with the legacy mod, whose IP filter keeps about 17: those past
// it hold by the program kicking; an unban of an address the cut listing
// cannot show answers 204; a relaunch gets the bans again.
TEST_F(ApiServeTest, BansHoldBeyondTheGameFilter) {
  std::string bans = R"({"bans": [)";
  for (int i = 1; i <= 30; ++i) {
    bans += fmt::format(
        R"({}{{"ip": "198.51.100.{}", "reason": "aimbot", "at": "2026-01-01T00:00:00Z"}})",
        i == 1 ? "" : ", ", 200 + i);
  }
  std::ofstream(install_.home() + "/bans.json") << bans << "]}";
  auto zarvo = serve({"--rcon-password-file", rconFile()});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};

  auto start = c.Post("/api/v1/process/start", auth, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  // The first tick (30 s) applies them: 17 fit in g_banIPs, 13 are refused.
  const std::string refused = "the game can't hold it, players from the address are kicked";
  ASSERT_TRUE(zarvo->waitForCount(refused, 13, seconds(90))) << zarvo->output();
  std::string held = game("g_banIPs");
  EXPECT_NE(held.find("198.51.100.201 "), std::string::npos) << held;
  auto listed = c.Get("/api/v1/bans", auth);
  ASSERT_TRUE(listed);
  EXPECT_NE(listed->body.find("\"kick\""), std::string::npos) << listed->body;
  EXPECT_NE(listed->body.find("overflowed at MAX_CVAR_VALUE_STRING"), std::string::npos)
      << listed->body;

  // A ban made inside the game, past what a listing shows: its unban is
  // no 404.
  auto lifted = c.Delete("/api/v1/bans/198.51.100.216", auth);
  ASSERT_TRUE(lifted);
  EXPECT_EQ(lifted->status, 204) << lifted->body;
  // (The filter in memory still holds the addresses that did not fit, so
  // the game answers that its cvar overflowed.)
  game("addip 203.0.113.9");
  auto game_only = c.Delete("/api/v1/bans/203.0.113.9", auth);
  ASSERT_TRUE(game_only);
  EXPECT_EQ(game_only->status, 204) << game_only->body;
  EXPECT_EQ(game("g_banIPs").find("203.0.113.9"), std::string::npos);

  // A new map rebuilds the game's filter from the cvar: the 25th address is
  // no longer in it, and the program kicks whoever connects from it.
  game("map oasis");
  game("sim_addplayer Cheat 198.51.100.225:27960");
  ASSERT_TRUE(zarvo->waitForLine("msg=\"banned player kicked\"", seconds(30))) << zarvo->output();
  std::optional<std::string> kicked = zarvo->findLine("msg=\"banned player kicked\"");
  ASSERT_TRUE(kicked);
  EXPECT_EQ(logValue(*kicked, "ip"), "198.51.100.225");
  EXPECT_EQ(logValue(*kicked, "message"), "Banned permanently: aimbot");
  EXPECT_EQ(game("status").find("Cheat"), std::string::npos) << game("status");

  // A relaunch whose game lost its saved bans gets them again (29 now: 17
  // fit, 12 more refused).
  auto stop = c.Post("/api/v1/process/stop", auth, "", "application/json");
  ASSERT_TRUE(stop);
  ASSERT_LT(stop->status, 300) << stop->body;
  ASSERT_TRUE(zarvo->waitForLine("up=false", seconds(60))) << zarvo->output();
  fs::remove(install_.home() + "/legacy/etconfig_server.cfg");
  start = c.Post("/api/v1/process/start", auth, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  ASSERT_TRUE(zarvo->waitForCount(refused, 25, seconds(90))) << zarvo->output();
  held = game("g_banIPs");
  EXPECT_NE(held.find("198.51.100.201 "), std::string::npos) << held;

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha1Hex(const std::string& bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02X}", b);
  return hex;
}

// The switch to No Quarter writes zarvo.lua, keeps it listed for the next
// launches and the game loads it, its signature checked; a god stays kept
// across a relaunch of the game.
TEST_F(ApiServeTest, NoQuarterRunsTheGodModule) {
  const char* source = std::getenv("ZARVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  const std::string module = fileText(std::string(source) + "/src/control/zarvo.lua");
  ASSERT_FALSE(module.empty());
  const std::string signature = sha1Hex(module);
  // The administrator accepts one module of their own: zarvo adds its own.
  std::ofstream(install_.home() + "/etmain/server.cfg", std::ios::app)
      << "set lua_allowedModules \"0123456789012345678901234567890123456789\"\n";
  auto zarvo = serve({"--rcon-password-file", rconFile()});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};

  auto start = c.Post("/api/v1/process/start", auth, "", "application/json");
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  auto nq = c.Put("/api/v1/game/mod", auth, R"({"name": "nq"})", "application/json");
  ASSERT_TRUE(nq);
  ASSERT_LT(nq->status, 300) << nq->body;
  EXPECT_EQ(fileText(install_.home() + "/nq/zarvo.lua"), module);
  const std::string kept_path = install_.home() + "/etmain/zarvo.cfg";
  std::string kept = fileText(kept_path);
  EXPECT_NE(kept.find("set lua_modules \"zarvo.lua\""), std::string::npos) << kept;
  EXPECT_NE(kept.find(signature), std::string::npos) << kept;
  // The relaunched game loads it (lua_status shows its signature).
  ASSERT_TRUE(eventually([&] { return game("lua_status").find(signature) != std::string::npos; },
                         seconds(60)))
      << game("lua_status") << zarvo->output();

  // etsim runs no Lua: the test does what the module does on each map.
  std::string id = game("sv_serverid");
  size_t at = id.find("is:");
  ASSERT_NE(at, std::string::npos) << id;
  id = id.substr(id.find('"', at) + 1);
  id = id.substr(0, id.find('^'));
  game("set zarvo_god_loaded " + id);

  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  auto god = c.Put("/api/v1/players/" + guid + "/god", auth, "", "application/json");
  ASSERT_TRUE(god);
  ASSERT_EQ(god->status, 204) << god->body;
  EXPECT_NE(game("zarvo_gods").find(guid), std::string::npos);
  EXPECT_NE(fileText(kept_path).find("set zarvo_gods \"" + guid + "\""), std::string::npos);

  auto restart = c.Post("/api/v1/process/restart", auth, "", "application/json");
  ASSERT_TRUE(restart);
  ASSERT_LT(restart->status, 300) << restart->body;
  ASSERT_TRUE(
      eventually([&] { return game("zarvo_gods").find(guid) != std::string::npos; }, seconds(60)))
      << zarvo->output();
  EXPECT_NE(fileText(kept_path).find(guid), std::string::npos);
  // The new game has not run the module yet: god mode says why.
  auto off = c.Delete("/api/v1/players/" + guid + "/god", auth);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->status, 501) << off->body;
  EXPECT_NE(off->body.find("the game doesn't run zarvo.lua"), std::string::npos) << off->body;

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// A level set by slot through each mod's admin system reaches the mod's
// own files and shows in the player list, read back from the game.
TEST_F(ApiServeTest, SetsAdminLevelsOfConnectedPlayersInEachMod) {
  struct Mod {
    std::string name;
    std::string file;   // the admin system's file, in the home folder
    std::string setup;  // its levels
    std::string saved;  // what the file holds after the change
  };
  const std::string guid = "0123456789ABCDEF0123456789ABCDEF";
  const std::vector<Mod> mods = {
      {"nq", "nq/shrubbot.cfg", "[level]\nlevel = 0\nname = Guest\n\n[level]\nlevel = 5\n",
       "guid    = " + guid + "\nlevel   = 5\n"},
      {"jaymod", "jaymod/level.db", "level = 0\nname = Guest\n\nlevel = 5\nname = Boss\n",
       "guid      = " + guid + "\nname      = Wolf\nauthLevel = 5\n"},
  };
  auto zarvo = serve({"--rcon-password-file", rconFile()});
  httplib::Client c = client();
  httplib::Headers auth = {{"Authorization", "Bearer script-token-1234"}};
  for (const Mod& mod : mods) {
    SCOPED_TRACE(mod.name);
    std::ofstream(install_.home() + "/" + mod.file) << mod.setup;
    auto to =
        c.Put("/api/v1/game/mod", auth, R"({"name": ")" + mod.name + R"("})", "application/json");
    ASSERT_TRUE(to);
    ASSERT_LT(to->status, 300) << to->body;
    auto start = c.Post("/api/v1/process/start", auth, "", "application/json");
    ASSERT_TRUE(start);
    ASSERT_LT(start->status, 300) << start->body;
    // A player of the test's own, in the first free slot, once the game is up.
    ASSERT_TRUE(zarvo->waitForCount("up=true", mod.name == "nq" ? 1 : 2, seconds(60)))
        << zarvo->output();
    std::string added = game("sim_addplayer Wolf 203.0.113.7:27005 " + guid);
    // The player's slot once the game lists the player, and the level set
    // once the game's admin system knows the player (the list may still
    // show the last game's session for a moment).
    int slot = -1;
    std::string last;
    ASSERT_TRUE(eventually(
        [&] {
          auto players = c.Get("/api/v1/players", auth);
          if (!players || players->status != 200) return false;
          last = players->body;
          nlohmann::json list = nlohmann::json::parse(players->body);
          for (const nlohmann::json& p : list["results"]) {
            if (p.value("guid", "") == guid && p.contains("session")) {
              slot = p["session"]["slot"].get<int>();
              auto set = c.Put("/api/v1/players/" + std::to_string(slot) + "/level", auth,
                               R"({"level": 5})", "application/json");
              if (set) last = std::to_string(set->status) + " " + set->body;
              return set && set->status == 200;
            }
          }
          return false;
        },
        seconds(60)))
        << added << last;
    auto unknown = c.Put("/api/v1/players/" + std::to_string(slot) + "/level", auth,
                         R"({"level": 7})", "application/json");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 400) << unknown->body;

    std::string saved = fileText(install_.home() + "/" + mod.name +
                                 (mod.name == "nq" ? "/shrubbot.cfg" : "/user.db"));
    EXPECT_NE(saved.find(mod.saved), std::string::npos) << saved;
    auto players = c.Get("/api/v1/players", auth);
    ASSERT_TRUE(players);
    nlohmann::json listed =
        find(nlohmann::json::parse(players->body)["results"],
             [&](const nlohmann::json& p) { return p.value("guid", "") == guid; });
    EXPECT_EQ(listed.value("level", -1), 5) << players->body;

    auto stop = c.Post("/api/v1/process/stop", auth, "", "application/json");
    ASSERT_TRUE(stop);
    ASSERT_LT(stop->status, 300) << stop->body;
  }
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

}  // namespace
}  // namespace zarvo::testing
