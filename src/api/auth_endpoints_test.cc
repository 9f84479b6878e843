// Sign-in, sign-out and the caller's identity over the real sign-in service
// with a users file of the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "auth/cookie.h"
#include "auth/device.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/token.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
using std::chrono::system_clock;
using testing::Reply;
using testing::send;

const std::string kKey(32, 'k');
const std::string kPassword = "correct horse";
const std::string kBadBody =
    R"({"error":"body: want {\"username\": \"...\", \"password\": \"...\"}"})";

class SignIn : public ::testing::Test {
 protected:
  SignIn() {
    users_ = dir_.file("users");
    setPassword("alice", kPassword);
    setPassword("bob", "hunter2");
    auto service = std::make_shared<auth::Service>(
        users_, kKey, std::chrono::hours(12),
        [this] { return system_clock::time_point(seconds(now_.load())); },
        [this] { return std::chrono::steady_clock::time_point(seconds(now_.load())); });
    Config cfg = fakes_.config();
    cfg.Sessions = service;
    cfg.Token = "script-token";
    cfg.Logger = zarvo::Logger(sink_, LogLevel::kDebug);
    api_ = std::make_unique<API>(std::move(cfg));
    handler_ = api_->Handler();
  }

  // A cheap hash, so that tests do not spend the full work on each user.
  void setPassword(const std::string& user, const std::string& password) {
    Result<std::string> hash = auth::hashWithIterations(password, 1000);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(auth::setHash(users_, user, *hash));
  }

  Reply login(const std::string& body, testing::Headers headers = {}) {
    return send(handler_, "POST", "/api/v1/auth/login", headers, body);
  }
  Reply loginAs(const std::string& user, const std::string& password) {
    Json body = {{"username", user}, {"password", password}};
    return login(body.dump());
  }
  // The session token of a sign-in's Set-Cookie.
  static std::string tokenOf(const Reply& r) {
    std::string cookie = r.header("Set-Cookie");
    size_t start = cookie.find('=') + 1;
    return cookie.substr(start, cookie.find(';') - start);
  }
  Reply me(const std::string& token) {
    return send(handler_, "GET", "/api/v1/auth/me", {{"Cookie", "zarvo_session=" + token}});
  }
  // Nothing secret ever reaches the log.
  void expectNoSecretsLogged(const std::vector<std::string>& secrets) {
    std::string log = sink_->text();
    for (const std::string& s : secrets) EXPECT_EQ(log.find(s), std::string::npos) << s;
  }

  zarvo::testing::TempDir dir_;
  std::string users_;
  std::atomic<int64_t> now_{1714564803};
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  testing::Fakes fakes_;
  std::unique_ptr<API> api_;
  HandlerFunc handler_;
};

TEST_F(SignIn, SetsTheCookieAndAnswersTheExpiry) {
  Reply r = loginAs("alice", kPassword);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, "{\n  \"expires_at\": \"2024-05-02T00:00:03Z\",\n  \"user\": \"alice\"\n}\n");
  std::string token = tokenOf(r);
  auto expiry = system_clock::time_point(seconds(now_.load() + 12 * 3600));
  EXPECT_EQ(r.header("Set-Cookie"),
            auth::setCookieHeader(auth::sessionCookie(token, expiry, true)));
  EXPECT_NE(r.header("Set-Cookie").find("; HttpOnly; Secure; SameSite=Strict"), std::string::npos);
  // And the device cookie, for a year, sent back only to the sign-in.
  ASSERT_EQ(r.headerCount("Set-Cookie"), 2u);
  std::string device;
  for (const httpserver::Header& h : r.headers) {
    if (h.name == "Set-Cookie" && h.value.starts_with("zarvo_device=")) device = h.value;
  }
  std::string value = device.substr(device.find('=') + 1, device.find(';') - device.find('=') - 1);
  EXPECT_EQ(
      device,
      auth::setCookieHeader(auth::deviceCookie(
          value, system_clock::time_point(seconds(now_.load())) + auth::kDeviceLifetime, true)));

  Reply who = me(token);
  EXPECT_EQ(who.status, 200);
  EXPECT_EQ(who.body, "{\n  \"user\": \"alice\",\n  \"method\": \"session\"\n}\n");
  EXPECT_NE(sink_->text().find("level=INFO msg=login user=alice"), std::string::npos);
  expectNoSecretsLogged({kPassword, token});
}

TEST_F(SignIn, RepeatedFailuresAreAnsweredWithTooManyRequests) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(loginAs("alice", "guess").status, 401);
  Reply r = loginAs("alice", kPassword);
  EXPECT_EQ(r.status, 429);
  EXPECT_EQ(r.header("Retry-After"), "1");
  EXPECT_EQ(r.json(), Json({{"error", "too many sign-in attempts: try again later"}}));
  EXPECT_EQ(r.headerCount("Set-Cookie"), 0u);
  now_ += 1;
  EXPECT_EQ(loginAs("alice", kPassword).status, 200);
}

TEST_F(SignIn, TheBearerTokenIsItsOwnIdentity) {
  Reply r = send(handler_, "GET", "/api/v1/auth/me", {{"Authorization", "Bearer script-token"}});
  EXPECT_EQ(r.body, "{\n  \"method\": \"token\"\n}\n");
}

TEST_F(SignIn, RefusesWrongPasswordsAndLogsWhoTried) {
  for (auto [user, password] :
       {std::pair<std::string, std::string>{"alice", "hunter2"}, {"mallory", kPassword}}) {
    Reply r = login(Json({{"username", user}, {"password", password}}).dump(),
                    {{"X-Forwarded-For", "203.0.113.9"}});
    EXPECT_EQ(r.status, 401) << user;
    EXPECT_EQ(r.json(), Json({{"error", "wrong username or password"}}));
    EXPECT_EQ(r.headerCount("Set-Cookie"), 0u);
  }
  std::string log = sink_->text();
  EXPECT_NE(log.find("level=WARN msg=\"login failed\" user=alice remote=127.0.0.1:40000 "
                     "forwarded_for=203.0.113.9"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("user=mallory"), std::string::npos);
  expectNoSecretsLogged({kPassword, "hunter2"});
}

TEST_F(SignIn, RefusesBodiesItCannotRead) {
  std::string huge = R"({"username": "alice", "password": ")" + std::string(5000, 'x') + "\"}";
  std::string cases[] = {
      "",
      "  \n",
      "{",
      R"({"username": "alice", "password": 5})",
      R"({"username": ["alice"], "password": "x"})",
      R"(["alice", "x"])",
      "{\"username\": \"al\xffice\", \"password\": \"x\"}",
      huge,
  };
  for (const std::string& body : cases) {
    Reply r = login(body);
    EXPECT_EQ(r.status, 400) << body.substr(0, 50);
    EXPECT_EQ(r.json().dump(), kBadBody);
  }
  // Keys match in any case; unknown keys and what follows the value are
  // ignored.
  EXPECT_EQ(login(R"({"UserName": "alice", "PASSWORD": "correct horse", "x": 1} junk)").status,
            200);
}

TEST_F(SignIn, AnUnreadableUsersFileIsNotShownToTheClient) {
  std::filesystem::remove(users_);
  std::filesystem::create_directory(users_);  // reading it fails
  Reply r = loginAs("alice", kPassword);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json(), Json({{"error", "login unavailable, see zarvo's logs"}}));
  EXPECT_NE(sink_->text().find("level=ERROR msg=login"), std::string::npos);
  EXPECT_NE(sink_->text().find("err="), std::string::npos);
}

TEST_F(SignIn, SignOutRevokesThatTokenOnly) {
  std::string first = tokenOf(loginAs("alice", kPassword));
  now_ += 1;
  std::string second = tokenOf(loginAs("alice", kPassword));
  ASSERT_NE(first, second);

  Reply out = send(handler_, "POST", "/api/v1/auth/logout", {{"Cookie", "zarvo_session=" + first}});
  EXPECT_EQ(out.status, 204);
  EXPECT_EQ(out.body, "");
  EXPECT_EQ(out.header("Set-Cookie"), auth::setCookieHeader(auth::clearedSessionCookie(true)));
  EXPECT_EQ(me(first).status, 401);
  EXPECT_EQ(me(second).status, 200);
  // The bearer token is unaffected, and signing out without a cookie works.
  EXPECT_EQ(send(handler_, "POST", "/api/v1/auth/logout").status, 204);
  EXPECT_EQ(
      send(handler_, "GET", "/api/v1/auth/me", {{"Authorization", "Bearer script-token"}}).status,
      200);
}

TEST_F(SignIn, RefusesTamperedExpiredAndForeignTokens) {
  std::string token = tokenOf(loginAs("alice", kPassword));
  ASSERT_EQ(me(token).status, 200);
  size_t dot = token.find('.');
  std::string payload_changed = token;
  payload_changed[1] = payload_changed[1] == 'A' ? 'B' : 'A';
  std::string signature_changed = token;
  signature_changed[dot + 1] = signature_changed[dot + 1] == 'A' ? 'B' : 'A';
  std::optional<auth::Claims> claims = auth::checkToken(token, kKey);
  ASSERT_TRUE(claims);
  std::string foreign = auth::signToken(*claims, std::string(32, 'f'));
  // Bob's claims under Alice's signature.
  auth::Claims as_bob = *claims;
  as_bob.sub = "bob";
  std::string bob_payload = auth::signToken(as_bob, kKey);
  std::string forged = bob_payload.substr(0, bob_payload.find('.')) + token.substr(dot);
  for (const std::string& bad :
       {payload_changed, signature_changed, token.substr(0, dot), token.substr(0, token.size() - 1),
        foreign, forged, std::string("."), std::string(";"), std::string(4000, 'a')}) {
    Reply r = me(bad);
    EXPECT_EQ(r.status, 401) << bad.substr(0, 40);
  }
  now_ += 12 * 3600 - 1;
  EXPECT_EQ(me(token).status, 200);
  now_ += 1;
  EXPECT_EQ(me(token).status, 401);
}

TEST_F(SignIn, AUsersFileChangedUnderASessionEndsIt) {
  std::string alice = tokenOf(loginAs("alice", kPassword));
  std::string bob = tokenOf(loginAs("bob", "hunter2"));
  setPassword("alice", "a new one");
  EXPECT_EQ(me(alice).status, 401);
  EXPECT_EQ(me(bob).status, 200);

  // A file that loses bob's line, then goes away altogether.
  std::ofstream(users_, std::ios::trunc) << "# users\nalice:x\n";
  EXPECT_EQ(me(bob).status, 401);
  std::filesystem::remove(users_);
  EXPECT_EQ(me(bob).status, 401);
  EXPECT_EQ(loginAs("bob", "hunter2").status, 401);
}

}  // namespace
}  // namespace zarvo::api
