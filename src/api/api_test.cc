// The frame every endpoint shares: routing, the middleware chain and the
// guards.
#include "api/api.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/testing/fakes.h"
#include "masters/checker.h"

namespace zarvo::api {
namespace {

using testing::Fakes;
using testing::Reply;
using testing::send;

class Frame : public ::testing::Test {
 protected:
  HandlerFunc handler(Config cfg) {
    api_ = std::make_unique<API>(std::move(cfg));
    return api_->Handler();
  }
  // Token "secret", a session "good" of alice, a UI of one page.
  Config full() {
    Config cfg = fakes_.config();
    cfg.Token = "secret";
    auto sessions = std::make_shared<testing::FakeSessions>();
    sessions->tokens["good"] = "alice";
    cfg.Sessions = sessions;
    cfg.UI = std::make_shared<FileTree>(FileTree::Files{{"index.html", "<p>hi</p>"}});
    return cfg;
  }

  Fakes fakes_;
  std::unique_ptr<API> api_;
};

TEST_F(Frame, RoutesByMethodAndPath) {
  for (bool with_ui : {false, true}) {
    Config cfg = full();
    if (!with_ui) cfg.UI = nullptr;
    HandlerFunc h = handler(std::move(cfg));
    struct Case {
      std::string method, target;
      int status;
      std::string allow;
    } cases[] = {
        {"GET", "/api/v1/status", 200, ""},
        {"HEAD", "/api/v1/status", 200, ""},
        {"POST", "/api/v1/status", 405, "GET, HEAD"},
        {"GET", "/api/v1/status/", with_ui ? 404 : 404, ""},
        {"GET", "/api/v1/process/start", with_ui ? 404 : 405, with_ui ? "" : "POST"},
        {"PUT", "/api/v1/game/settings/x", 401, ""},
        {"PATCH", "/api/v1/game/settings/x", 405,
         with_ui ? "DELETE, GET, HEAD, PUT" : "DELETE, PUT"},
        {"POST", "/api/v1/nothing", with_ui ? 405 : 404, with_ui ? "GET, HEAD" : ""},
        {"OPTIONS", "/api/v1/status", 405, "GET, HEAD"},
        {"GET", "/api/v1/nothing", 404, ""},
        {"GET", "/api/v1/masters/servers/", with_ui ? 404 : 404, ""},
    };
    for (const Case& c : cases) {
      Reply r = send(h, c.method, c.target);
      EXPECT_EQ(r.status, c.status) << with_ui << " " << c.method << " " << c.target;
      EXPECT_EQ(r.header("Allow"), c.allow) << c.method << " " << c.target;
      if (c.status == 404) {
        EXPECT_EQ(r.body, "404 page not found\n");
      } else if (c.status == 405) {
        EXPECT_EQ(r.body, "Method Not Allowed\n");
      }
    }
  }
}

TEST_F(Frame, RedirectsUncleanPathsAndRefusesBadOnes) {
  HandlerFunc h = handler(full());
  struct Case {
    std::string method, target;
    int status;
    std::string location;
  } cases[] = {
      {"GET", "//api/v1/status", 301, "/api/v1/status"},
      {"GET", "/api/v1/../v1/status?x=1", 301, "/api/v1/status?x=1"},
      {"GET", "/api/v1/%2e%2e/v1/status", 301, "/api/v1/status"},
      {"GET", "/api/v1/%2E%2e/%2e%2e/%2e%2e/etc/passwd", 301, "/etc/passwd"},
      {"GET", "/./status", 301, "/status"},
      {"POST", "/api/v1//auth/login", 308, "/api/v1/auth/login"},
      {"GET", "/x/../%5Cevil.example", 301, "/%5Cevil.example"},
      {"GET", "/./%5Cevil.example", 301, "/%5Cevil.example"},
      {"GET", "/a%00b", 400, ""},
      {"GET", "/a%0d%0aSet-Cookie:%20x", 400, ""},
      {"GET", "/a%zz", 400, ""},
      {"GET", "*", 400, ""},
      {"GET", "http://example.com/api/v1/status", 400, ""},
  };
  for (const Case& c : cases) {
    Reply r = send(h, c.method, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Location"), c.location) << c.target;
  }
}

TEST_F(Frame, WildcardsTakeOneDecodedSegment) {
  HandlerFunc h = handler(full());
  fakes_.registry->details = fail(Error(masters::ErrNotListed));
  EXPECT_EQ(send(h, "GET", "/api/v1/masters/servers/1.2.3.4%3A27960").status, 404);
  EXPECT_EQ(fakes_.registry->last_address(), "1.2.3.4:27960");
  // An escaped slash stays inside its segment.
  send(h, "GET", "/api/v1/masters/servers/a%2Fb");
  EXPECT_EQ(fakes_.registry->last_address(), "a/b");
}

TEST_F(Frame, EveryAnswerCarriesTheSecurityHeaders) {
  HandlerFunc h = handler(full());
  for (std::string target : {"/api/v1/status", "/api/v1/process", "/api/v1/nothing", "//x"}) {
    Reply r = send(h, "GET", target);
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff") << target;
    EXPECT_EQ(r.headerCount("Cache-Control"), 1u) << target;
  }
  EXPECT_EQ(send(h, "GET", "/api/v1/process").header("Cache-Control"), "no-store");
  Reply post = send(h, "POST", "/api/v1/process/start", {{"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(post.header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(post.header("Cache-Control"), "no-store");
}

TEST_F(Frame, RefusesCrossOriginRequestsBeforeRouting) {
  HandlerFunc h = handler(full());
  const std::string kSite = "cross-origin request detected from Sec-Fetch-Site header\n";
  const std::string kOrigin =
      "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is missing, "
      "and Origin does not match Host\n";
  struct Case {
    std::string method, target;
    testing::Headers headers;
    int status;
    std::string body;
  } cases[] = {
      {"POST", "/api/v1/process/start", {{"Sec-Fetch-Site", "cross-site"}}, 403, kSite},
      {"POST", "/api/v1/nothing", {{"Sec-Fetch-Site", "same-site"}}, 403, kSite},
      {"POST", "/api/v1/process/start", {{"Sec-Fetch-Site", "same-origin"}}, 401, ""},
      {"POST", "/api/v1/process/start", {{"Sec-Fetch-Site", "none"}}, 401, ""},
      {"POST", "/api/v1/process/start", {}, 401, ""},
      {"POST",
       "/api/v1/process/start",
       {{"Origin", "http://zarvo:8080"}, {"Host", "zarvo:8080"}},
       401,
       ""},
      {"POST",
       "/api/v1/process/start",
       {{"Origin", "https://evil"}, {"Host", "zarvo:8080"}},
       403,
       kOrigin},
      {"POST",
       "/api/v1/process/start",
       {{"Origin", "http://zarvo"}, {"Host", "zarvo:8080"}},
       403,
       kOrigin},
      {"POST", "/api/v1/process/start", {{"Origin", "null"}}, 403, kOrigin},
      {"DELETE", "/api/v1/bans/1.2.3.4", {{"Origin", "null"}, {"Host", ""}}, 403, kOrigin},
      {"GET", "/api/v1/status", {{"Sec-Fetch-Site", "cross-site"}}, 200, ""},
      {"OPTIONS", "/api/v1/status", {{"Sec-Fetch-Site", "cross-site"}}, 405, ""},
  };
  for (const Case& c : cases) {
    Reply r = send(h, c.method, c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.target;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  EXPECT_TRUE(fakes_.process->calls().empty());
}

TEST_F(Frame, AuthenticatesByTokenThenCookie) {
  HandlerFunc h = handler(full());
  struct Case {
    testing::Headers headers;
    int status;
  } cases[] = {
      {{{"Authorization", "Bearer secret"}}, 200},
      {{{"Authorization", "Bearer secret "}}, 401},
      {{{"Authorization", "Bearer secre"}}, 401},
      {{{"Authorization", "bearer secret"}}, 401},
      {{{"Authorization", "Bearer"}}, 401},
      {{{"Authorization", "Bearer "}}, 401},
      {{{"Cookie", "zarvo_session=good"}}, 200},
      {{{"Cookie", "a=1; zarvo_session=good"}}, 200},
      {{{"Cookie", "zarvo_session=bad"}, {"Cookie", "zarvo_session=good"}}, 401},
      {{{"Cookie", "zarvo_session=good"}, {"Cookie", "zarvo_session=bad"}}, 200},
      {{{"Cookie", "zarvo_session=bad"}}, 401},
      // Lower-case "bearer" and a bare "Bearer" fall through to the cookie.
      {{{"Authorization", "bearer secret"}, {"Cookie", "zarvo_session=good"}}, 200},
      {{{"Authorization", "Bearer"}, {"Cookie", "zarvo_session=good"}}, 200},
      // A wrong token is not rescued by a good cookie.
      {{{"Authorization", "Bearer wrong"}, {"Cookie", "zarvo_session=good"}}, 401},
      {{}, 401},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    Reply r = send(h, "GET", "/api/v1/process", c.headers);
    EXPECT_EQ(r.status, c.status) << "case " << i;
    if (r.status == 401) {
      EXPECT_EQ(r.header("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(r.json(), nlohmann::ordered_json({{"error", "authentication required"}}));
    }
  }
}

TEST_F(Frame, AnEmptyTokenRefusesEveryBearer) {
  Config cfg = full();
  cfg.Token = "";
  HandlerFunc h = handler(std::move(cfg));
  EXPECT_EQ(send(h, "GET", "/api/v1/process", {{"Authorization", "Bearer "}}).status, 401);
  EXPECT_EQ(send(h, "GET", "/api/v1/process", {{"Authorization", "Bearer x"}}).status, 401);
}

TEST_F(Frame, WithoutTokenOrSessionsSignedInRoutesAreDisabled) {
  HandlerFunc h = handler(fakes_.config());
  for (std::string target :
       {"/api/v1/process", "/api/v1/logs", "/api/v1/auth/me", "/api/v1/game/control"}) {
    Reply r = send(h, "GET", target, {{"Authorization", "Bearer x"}});
    EXPECT_EQ(r.status, 403) << target;
    EXPECT_EQ(r.json(), nlohmann::ordered_json({{"error", "disabled on this server"}}));
  }
  EXPECT_EQ(send(h, "GET", "/api/v1/status").status, 200);
  EXPECT_EQ(send(h, "POST", "/api/v1/auth/login", {}, R"({"username":"a","password":"b"})").json(),
            nlohmann::ordered_json({{"error", "login disabled on this server"}}));
  EXPECT_EQ(send(h, "POST", "/api/v1/auth/logout").status, 204);
}

TEST_F(Frame, FeatureGuardsAnswer501OnlyToSignedInCallers) {
  Config cfg = full();
  cfg.Control = [] { return std::shared_ptr<control::GameControl>(); };
  HandlerFunc h = handler(std::move(cfg));
  const testing::Headers kToken = {{"Authorization", "Bearer secret"}};
  struct Case {
    std::string method, target, error;
  } cases[] = {
      {"GET", "/api/v1/game/control", "no game control: no mod running"},
      {"POST", "/api/v1/players/3/unstuck", "no game control: no mod running"},
      {"GET", "/api/v1/game/levels", "no admin system known for this mod (nq, jaymod)"},
      {"POST", "/api/v1/players/3/kick", "no admin system known for this mod (nq, jaymod)"},
      {"GET", "/api/v1/bans", "bans not set up"},
      {"DELETE", "/api/v1/bans/1.2.3.4", "bans not set up"},
      {"PUT", "/api/v1/relay", "relay settings not set up"},
      {"POST", "/api/v1/relay/disable", "relay settings not set up"},
      {"GET", "/api/v1/game/mods", "mods not set up"},
      {"PUT", "/api/v1/game/mod", "mods not set up"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(send(h, c.method, c.target).status, 401) << c.target;
    Reply r = send(h, c.method, c.target, kToken);
    EXPECT_EQ(r.status, 501) << c.target;
    EXPECT_EQ(r.json(), nlohmann::ordered_json({{"error", c.error}})) << c.target;
  }
}

TEST_F(Frame, FeatureGuardsLetThroughWhatIsThere) {
  Config cfg = full();
  cfg.Control = [] { return std::make_shared<testing::FakeControl>(); };
  cfg.Admin = [] { return std::make_shared<testing::FakeAdmin>(); };
  cfg.Bans = std::make_shared<testing::FakeBans>();
  cfg.RelayConfig = std::make_shared<testing::FakeRelayConfig>();
  cfg.Mods = std::make_shared<testing::FakeMods>();
  HandlerFunc h = handler(std::move(cfg));
  for (std::string target : {"/api/v1/game/control", "/api/v1/game/levels", "/api/v1/bans",
                             "/api/v1/relay", "/api/v1/game/mods"}) {
    Reply r = send(h, "GET", target, {{"Authorization", "Bearer secret"}});
    std::string error = r.json().value("error", "");
    EXPECT_TRUE(error.empty() || error == "not implemented yet") << target << ": " << error;
  }
}

TEST_F(Frame, LogsOneDebugRecordPerRequest) {
  auto sink = std::make_shared<MemoryLogSink>();
  Config cfg = full();
  cfg.Logger = zarvo::Logger(sink, LogLevel::kDebug);
  HandlerFunc h = handler(std::move(cfg));
  send(h, "GET", "/api/v1/process?tail=1",
       {{"Authorization", "Bearer secret"}, {"Cookie", "zarvo_session=good"}});
  send(h, "POST", "/api/v1/nothing");
  std::vector<std::string> lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("msg=http method=GET path=/api/v1/process status=200 duration="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("method=POST path=/api/v1/nothing status=405"), std::string::npos);
  EXPECT_EQ(sink->text().find("secret"), std::string::npos);
  EXPECT_EQ(sink->text().find("good"), std::string::npos);
}

TEST_F(Frame, TheHandlerOutlivesTheAPI) {
  HandlerFunc h = handler(full());
  api_.reset();
  EXPECT_EQ(send(h, "GET", "/healthz").status, 503);
}

}  // namespace
}  // namespace zarvo::api
