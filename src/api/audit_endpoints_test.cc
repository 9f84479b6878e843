// The audit trail of the API: what a change request is recorded as (and
// that no secret is), and the list of the trail with its order, filter and
// pages.
#include "api/audit_endpoints.h"

#include <gmock/gmock.h>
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
using ::testing::HasSubstr;
using testing::kAlice;
using ::testing::Not;
using testing::Reply;
using testing::send;

const testing::Headers kToken = {{"Authorization", "Bearer t0ken-for-scripts"}};

class AuditTrail : public testing::EndpointTest {
 protected:
  AuditTrail() {
    cfg_.Token = "t0ken-for-scripts";
    cfg_.Now = [this] { return now_; };
    cfg_.Audit = trail_;
    cfg_.RelayConfig = relay_;
    handler_ = handler();
  }
  // The trail's entries, newest first, as the route lists them.
  Json list(const std::string& query = "") {
    Reply r = send(handler_, "GET", "/api/v1/audit" + query, kAlice);
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json();
  }
  std::string file() { return readFile(dir_.file("audit.log")).value_or(""); }

  zarvo::testing::TempDir dir_;
  std::chrono::system_clock::time_point now_{seconds(1714564800)};  // 2024-05-01T12:00:00Z
  std::shared_ptr<audit::Trail> trail_ = std::make_shared<audit::Trail>(
      audit::Options{.Path = dir_.file("audit.log")}, Logger::discard());
  std::shared_ptr<testing::FakeRelayConfig> relay_ = std::make_shared<testing::FakeRelayConfig>();
  HandlerFunc handler_;
};

TEST_F(AuditTrail, RecordsEveryChangeWithWhoFromWhereAndTheResult) {
  EXPECT_EQ(send(handler_, "POST", "/api/v1/process/restart", kAlice).status, 200);
  now_ += seconds(1);
  fakes_.process->start_result = fail(Error("game binary missing"));
  Reply failed = send(handler_, "POST", "/api/v1/process/start", kToken);
  EXPECT_GE(failed.status, 400);
  // Reads and refused callers change nothing.
  EXPECT_EQ(send(handler_, "GET", "/api/v1/process", kAlice).status, 200);
  EXPECT_EQ(send(handler_, "POST", "/api/v1/process/stop").status, 401);

  Json body = list();
  EXPECT_EQ(body["count"], 2);
  EXPECT_EQ(body["next"], nullptr);
  ASSERT_EQ(body["results"].size(), 2u);
  Json started = body["results"][0];
  EXPECT_EQ(started["time"], "2024-05-01T12:00:01Z");
  EXPECT_EQ(started["source"], "api");
  EXPECT_EQ(started["who"], "token");
  EXPECT_EQ(started["from"], "127.0.0.1");
  EXPECT_EQ(started["what"], "POST /api/v1/process/start");
  EXPECT_EQ(started["status"], failed.status);
  EXPECT_THAT(started["error"].get<std::string>(), HasSubstr("game binary missing"));
  EXPECT_EQ(body["results"][1],
            Json::parse(R"({"time": "2024-05-01T12:00:00Z", "source": "api", "who": "alice",
                            "from": "127.0.0.1", "what": "POST /api/v1/process/restart",
                            "status": 200})"));
}

TEST_F(AuditTrail, NoPasswordOrTokenReachesTheFile) {
  send(handler_, "POST", "/api/v1/auth/login", {},
       R"({"username": "mallory", "password": "Sw0rdfish-secret"})");
  send(handler_, "PUT", "/api/v1/relay", kAlice,
       R"({"url": "http://bob:hunter2-secret@127.0.0.1:9000/?key=k3y-secret", )"
       R"("token": "relay-t0ken-secret", "port": 27960})");
  send(handler_, "POST", "/api/v1/process/restart?access_token=q-secret", kToken);
  ASSERT_TRUE(trail_->Flush(Context::background().withTimeout(seconds(10))));
  std::string text = file();
  for (std::string_view secret :
       {"Sw0rdfish", "hunter2", "k3y", "relay-t0ken", "t0ken-for-scripts", "q-secret"}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
  }
  Json body = list("?ordering=time");
  ASSERT_EQ(body["results"].size(), 3u);
  EXPECT_EQ(body["results"][0]["params"],
            "url=http://***@127.0.0.1:9000/?*** token=*** port=27960");
  // The visitor's failed sign-in: a summary whose user is the name given.
  EXPECT_EQ(body["results"][2]["who"], "");
  EXPECT_EQ(body["results"][2]["user"], "mallory");
  EXPECT_EQ(body["results"][2]["status"], 401);
  EXPECT_EQ(body["results"][2].value("params", ""), "");
}

TEST_F(AuditTrail, EveryTextOfAnEntryIsRedactedAsTheParamsAre) {
  relay_->result =
      fail(Error("relay http://bob:hunter2-secret@127.0.0.1:9000/r?key=k3y-secret: refused; "
                 "token=t-secret"));
  Reply r = send(handler_, "PUT", "/api/v1/relay", kAlice,
                 R"({"url": "http://bob:hunter2-secret@127.0.0.1:9000/r?key=k3y-secret", )"
                 R"("token": "x", "port": 27960})");
  EXPECT_GE(r.status, 400);
  Json entry = list()["results"][0];
  EXPECT_THAT(entry["error"].get<std::string>(),
              HasSubstr("http://***@127.0.0.1:9000/r?*** refused; token=***"));
  EXPECT_THAT(entry.dump(), Not(HasSubstr("secret")));
}

TEST_F(AuditTrail, VisitorsAreSummarisedAndNeverRecordedOneByOne) {
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(send(handler_, "POST", "/api/v1/auth/logout").status, 204);
  }
  for (int i = 0; i < 3; ++i) {
    send(handler_, "POST", "/api/v1/auth/login", {},
         R"({"username": "admin", "password": "guess"})");
  }
  std::string long_name(4000, 'n');  // within the body limit
  send(handler_, "POST", "/api/v1/auth/login", {},
       Json({{"username", long_name}, {"password", "guess"}}).dump());
  now_ += seconds(1);
  EXPECT_EQ(send(handler_, "POST", "/api/v1/auth/logout", kAlice).status, 204);

  // Alice has signed out: the token reads the trail.
  Json body = send(handler_, "GET", "/api/v1/audit?ordering=time", kToken).json();
  ASSERT_EQ(body["count"], 3) << body.dump(2);
  Json admin = body["results"][0];
  EXPECT_EQ(admin["who"], "");
  EXPECT_EQ(admin["user"], "admin");
  EXPECT_EQ(admin["count"], 3);
  EXPECT_EQ(admin["what"], "POST /api/v1/auth/login");
  EXPECT_EQ(body["results"][1]["user"], std::string(audit::kMaxUser, 'n'));
  EXPECT_EQ(body["results"][1]["count"], 1);
  // A session's sign-out is its user's.
  EXPECT_EQ(body["results"][2]["who"], "alice");
  EXPECT_EQ(body["results"][2]["what"], "POST /api/v1/auth/logout");
  // The log has the name cut too.
  for (const std::string& line : logged("login failed")) {
    EXPECT_THAT(line, Not(HasSubstr(std::string(audit::kMaxUser + 1, 'n'))));
  }
}

TEST(AuditParams, SummarisesWildcardsQueryAndBody) {
  struct Case {
    std::string body;
    std::string query;
    std::vector<std::pair<std::string, std::string>> params;
    std::string want;
  };
  httpserver::Response res;
  for (const Case& c : std::vector<Case>{
           {R"({"reason": "team killing", "minutes": 60})",
            "",
            {{"id", "3"}},
            R"(id=3 reason="team killing" minutes=60)"},
           {R"({"value": "letmein"})", "", {{"id", "g_password"}}, "id=g_password value=***"},
           {R"({"args": ["a", "b", "c", "d", "e", "f", "g"]})",
            "",
            {{"name", "cmd"}},
            "name=cmd args=[a, b, c, d, e, ... 7 in all]"},
           {R"({"lines": [["x"]], "opts": {"a": 1}, "on": true, "n": null})",
            "",
            {},
            "lines=[...] opts={...} on=true n=null"},
           {"not json", "", {}, "body=8B"},
           {"[1, 2]", "", {}, "body=6B"},
           {"", "q=a+b&Api_Key=zz&flag", {}, R"(q="a b" Api_Key=*** flag="")"},
           {R"({"name": ")" + std::string(100, 'x') + R"("})",
            "",
            {},
            "name=" + std::string(80, 'x') + "..."},
       }) {
    httpserver::Request req;
    req.body = c.body;
    Call call{req, res, Context::background(), {}, c.query, c.params, {}, {}};
    EXPECT_EQ(auditParams(call), c.want) << c.body << " " << c.query;
  }
}

TEST_F(AuditTrail, ListIsNewestFirstOrderedFilteredAndPaged) {
  for (std::string_view map : {"oasis", "goldrush", "radar", "fueldump", "battery"}) {
    send(handler_, "POST", "/api/v1/game/map", kAlice, Json({{"name", map}}).dump());
    now_ += seconds(1);
  }
  Json body = list();
  ASSERT_EQ(body["results"].size(), 5u);
  EXPECT_EQ(body["results"][0]["params"], "name=battery");
  EXPECT_EQ(body["results"][4]["params"], "name=oasis");

  EXPECT_EQ(list("?ordering=time")["results"][0]["params"], "name=oasis");
  Json found = list("?q=GOLD");
  EXPECT_EQ(found["count"], 1);
  EXPECT_EQ(found["results"][0]["params"], "name=goldrush");
  // No game control here: every change failed the same way.
  EXPECT_EQ(list("?q=501")["count"], 5);

  Json second = list("?q=name&limit=2&page=2");
  EXPECT_EQ(second["count"], 5);
  ASSERT_EQ(second["results"].size(), 2u);
  EXPECT_EQ(second["results"][0]["params"], "name=radar");
  EXPECT_EQ(second["next"], "/api/v1/audit?q=name&limit=2&page=3");
  EXPECT_EQ(second["previous"], "/api/v1/audit?q=name&limit=2&page=1");
  EXPECT_EQ(list("?limit=2&page=3")["next"], nullptr);

  EXPECT_EQ(list("?ordering=-status,who,from,-time")["count"], 5);
  for (std::string_view bad : {"?limit=0", "?limit=1001", "?page=x", "?ordering=size",
                               "?ordering=who,-who", "?ordering=time,who,from,what,status"}) {
    Reply r = send(handler_, "GET", "/api/v1/audit" + std::string(bad), kAlice);
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_TRUE(r.json().contains("error")) << bad;
  }
  EXPECT_EQ(send(handler_, "GET", "/api/v1/audit").status, 401);
  cfg_.Audit = nullptr;
  EXPECT_EQ(send(handler(), "GET", "/api/v1/audit", kAlice).status, 501);
}

}  // namespace
}  // namespace zarvo::api
