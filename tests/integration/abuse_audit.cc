// The audit trail, the log and the lists against anonymous floods: a
// visitor's requests are summarised, never written one by one, and cannot
// push an admin's change out; every text of an entry is redacted; orderings
// are bounded; the game's chat is no admin's command where the mod has no
// admin system; names are cut in the log.
#include <csignal>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "abuse.h"

namespace zarvo::testing {

namespace {

using nlohmann::json;
using std::chrono::seconds;

const char* const kJSON = "application/json";

// Alice's session cookie header, after a sign-in.
httplib::Headers signIn(AbuseTest& t) {
  httplib::Client c = t.client();
  auto login =
      c.Post("/api/v1/auth/login", R"({"username":"alice","password":"correct horse"})", kJSON);
  EXPECT_TRUE(login && login->status == 200);
  if (!login) return {};
  return {{"Cookie", AbuseTest::sessionCookie(login)}};
}

// The trail as GET /api/v1/audit lists it, oldest first.
json trail(AbuseTest& t, const httplib::Headers& who) {
  auto r = t.client().Get("/api/v1/audit?ordering=time&limit=1000", who);
  EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
  return r && r->status == 200 ? json::parse(r->body) : json::object();
}

// A GET that must be refused with 400 and a JSON error naming `want`.
void expectRefused(httplib::Client& c, const std::string& target, const httplib::Headers& who,
                   const std::string& want) {
  auto r = c.Get(target, who);
  ASSERT_TRUE(r) << target.substr(0, 60);
  EXPECT_EQ(r->status, 400) << target.substr(0, 60);
  json body = json::parse(r->body, nullptr, false);
  ASSERT_TRUE(body.is_object() && body.contains("error")) << r->body;
  EXPECT_NE(body["error"].get<std::string>().find(want), std::string::npos) << r->body;
}

std::string manyKeys(const std::string& key, int n) {
  std::string out = key;
  for (int i = 1; i < n; ++i) out += "," + key;
  return out;
}

void visitorsFlood(AbuseTest& t) {
  // Small files: a flood written one by one would rotate them at once.
  auto zarvo = t.serve({"--insecure-cookie", "--audit-max-bytes", "4096", "--audit-files", "2"});
  httplib::Headers alice = signIn(t);
  httplib::Client c = t.client();
  auto change = c.Post("/api/v1/process/stop", alice, "", kJSON);
  ASSERT_TRUE(change);

  // Anonymous sign-outs and sign-ins naming "admin", from one address.
  for (int i = 0; i < 2000; ++i) ASSERT_TRUE(c.Post("/api/v1/auth/logout", "", kJSON));
  int tries = 0;
  for (int i = 0; i < 300; ++i) {
    auto r = c.Post("/api/v1/auth/login", R"({"username":"admin","password":"guess"})", kJSON);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 401 || r->status == 429) << r->status;
    ++tries;
  }

  json body = trail(t, alice);
  bool kept = false;
  int64_t counted = 0;
  for (const json& e : body["results"]) {
    EXPECT_NE(e["what"], "POST /api/v1/auth/logout") << e;
    EXPECT_NE(e["who"], "admin") << e;
    if (e["who"] == "alice" && e["what"] == "POST /api/v1/process/stop") kept = true;
    if (e.value("user", "") == "admin") {
      EXPECT_EQ(e["who"], "");
      counted += e.value("count", 0);
    }
  }
  EXPECT_TRUE(kept) << body.dump(1);
  EXPECT_EQ(counted, tries) << body.dump(1);
  // Two sign-ins, the change and a summary or two of the minute.
  EXPECT_LE(body["count"].get<int>(), 6) << body.dump(1);
  EXPECT_FALSE(std::filesystem::exists(t.install_.home() + "/audit.log.1"));
}

void orderingKeys(AbuseTest& t, const std::string& target, const httplib::Headers& who,
                  const std::string& column) {
  httplib::Client c = t.client();
  // Thousands of keys within the head's limit: refused before any is looked
  // up; past the limit the head itself is refused.
  expectRefused(c, target + manyKeys(column, 2000), who, "at most 4 keys");
  auto huge = c.Get(target + manyKeys(column, 8000), who);
  ASSERT_TRUE(huge);
  EXPECT_GE(huge->status, 400);
  EXPECT_LT(huge->status, 500);
  expectRefused(c, target + column + ",-" + column, who, "given twice");
}

void relayURLRedacted(AbuseTest& t) {
  auto zarvo = t.serve({"--insecure-cookie"});
  httplib::Headers alice = signIn(t);
  httplib::Client c = t.client();
  // A host that is no address: refused (never looked up) with the URL in
  // the error.
  std::string url = "http://bob:hunter2-secret@localhost:1/relay?key=k3y-secret#frag-secret";
  auto r =
      c.Put("/api/v1/relay", alice,
            json({{"url", url}, {"token", "relay-t0ken-secret"}, {"port", 27960}}).dump(), kJSON);
  ASSERT_TRUE(r);
  json body = trail(t, alice);
  bool found = false;
  for (const json& e : body["results"]) {
    if (e["what"] != "PUT /api/v1/relay") continue;
    found = true;
    EXPECT_EQ(e.dump().find("secret"), std::string::npos) << e;
    for (const char* field : {"params", "error"}) {
      EXPECT_NE(e.value(field, "").find("http://***@localhost:1/relay?***"), std::string::npos)
          << field << ": " << e;
    }
  }
  EXPECT_TRUE(found) << body.dump(1) << "\n" << r->status << " " << r->body;
}

void legacyChat(AbuseTest& t) {
  // The game's remote-console password known (the players are polled) and
  // given to the game, whose console the test types into.
  auto zarvo = t.serve({"--insecure-cookie", "--rcon-password-file", t.install_.root() + "/rcon",
                        "--poll-interval", "1s"});
  httplib::Headers alice = signIn(t);
  httplib::Client c = t.client();
  auto mod = c.Put("/api/v1/game/mod", alice, R"({"name":"legacy"})", kJSON);
  ASSERT_TRUE(mod);
  auto start = c.Post("/api/v1/process/start", AbuseTest::kBearer, "", kJSON);
  ASSERT_TRUE(start);
  ASSERT_LT(start->status, 300) << start->body;
  ASSERT_TRUE(zarvo->waitForLine("up=true", seconds(60))) << zarvo->output();
  // A human of the game's crowd, who chats.
  int slot = -1;
  std::string players;
  ASSERT_TRUE(eventually(
      [&] {
        auto r = c.Get("/api/v1/players", AbuseTest::kBearer);
        if (!r || r->status != 200) return false;
        players = r->body;
        json listed = json::parse(r->body);
        for (const json& p : listed["results"]) {
          if (p.contains("session") && !p.value("bot", false)) slot = p["session"]["slot"];
        }
        return slot >= 0;
      },
      seconds(60)))
      << players;
  // The chat, then a line after it: once zarvo's tail shows the second,
  // it has handled the first.
  std::string say = "sim_playersay " + std::to_string(slot) + " ";
  ASSERT_TRUE(eventually([&] {
    t.game(say + "!ban 3 x");
    t.game(say + "after-the-ban");
    auto r = c.Get("/api/v1/logs?tail=200", AbuseTest::kBearer);
    return r && r->status == 200 && r->body.find("after-the-ban") != std::string::npos &&
           r->body.find("!ban 3 x") != std::string::npos;
  }));
  json listed = trail(t, alice);
  for (const json& e : listed["results"]) EXPECT_NE(e["source"], "game") << e;
  // Stopped as a service stops: zarvo ends its game too.
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

void longNameLogged(AbuseTest& t) {
  auto zarvo = t.serve({"--insecure-cookie"});
  httplib::Client c = t.client();
  // As long as the API's body limit (4 KiB) lets through.
  std::string name(4000, 'n');
  for (int i = 0; i < 3; ++i) {
    auto r = c.Post("/api/v1/auth/login", json({{"username", name}, {"password", "guess"}}).dump(),
                    kJSON);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->status == 401 || r->status == 429) << r->status << " " << r->body;
  }
  ASSERT_TRUE(zarvo->waitForCount("login failed", 3, seconds(10)));
  std::string output = zarvo->output();
  EXPECT_EQ(output.find(std::string(65, 'n')), std::string::npos);
  EXPECT_NE(output.find("user=" + std::string(64, 'n') + " "), std::string::npos);
}

}  // namespace

std::vector<AbuseCase> auditAbuseCases() {
  return {
      AbuseCase{"1", "anonymous sign-out and failed sign-in flood", visitorsFlood},
      AbuseCase{"7", "ordering with thousands of keys",
                [](AbuseTest& t) {
                  auto zarvo = t.serve({});
                  orderingKeys(t, "/api/v1/masters?ordering=", {}, "name");
                  orderingKeys(t, "/api/v1/players?ordering=", AbuseTest::kBearer, "name");
                }},
      AbuseCase{"10", "a relay URL with user, password and query", relayURLRedacted},
      AbuseCase{"12", "the trail listed with thousands of ordering keys",
                [](AbuseTest& t) {
                  auto zarvo = t.serve({});
                  orderingKeys(t, "/api/v1/audit?ordering=", AbuseTest::kBearer, "who");
                }},
      AbuseCase{"14", "a player's !ban on the legacy mod", legacyChat},
      AbuseCase{"15", "sign-ins with a 4 KB user name", longNameLogged},
  };
}

}  // namespace zarvo::testing
