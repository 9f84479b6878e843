// GET /metrics over fakes: the token guard and --metrics-public, text that
// follows the exposition format, and values that move with what happens.
#include "api/metrics_endpoints.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/testing/endpoint_fixture.h"
#include "api/testing/fakes.h"
#include "metrics/testing/check.h"

namespace zarvo::api {
namespace {

using ::testing::IsEmpty;
using testing::kAlice;
using testing::Reply;
using testing::send;

const testing::Headers kMetricsToken = {{"Authorization", "Bearer t0ken"}};

// The constructor fills cfg_ before a test calls handler(). The endpoints copy the token, the
// public flag and the recorder pointer when they are built, so a later change to cfg_ needs a new
// handler to show.
class Metrics : public testing::EndpointTest {
 protected:
  Metrics() {
    cfg_.Token = "t0ken";
    cfg_.Metrics = std::make_shared<metrics::Recorder>();
    cfg_.BanCount = [] { return 7; };
  }
  // The samples of a scrape, after checking its text.
  std::map<std::string, double> scrape(const HandlerFunc& h) {
    Reply r = send(h, "GET", "/metrics", kMetricsToken);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    std::map<std::string, double> samples;
    // The check returns the problems found in the text, none being a pass, and fills samples under
    // keys that include the labels, such as zarvo_game_state{state="running"}.
    EXPECT_THAT(metrics::testing::check(r.body, &samples), IsEmpty()) << r.body;
    return samples;
  }
};

TEST_F(Metrics, AskForTheBearerTokenUnlessPublic) {
  HandlerFunc h = handler();
  EXPECT_EQ(send(h, "GET", "/metrics").status, 401);
  // A signed-in user is refused as well; the scrape accepts the bearer token alone.
  EXPECT_EQ(send(h, "GET", "/metrics", kAlice).status, 401);
  EXPECT_EQ(send(h, "GET", "/metrics", {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(send(h, "GET", "/metrics", kMetricsToken).status, 200);
  cfg_.MetricsPublic = true;
  EXPECT_EQ(send(handler(), "GET", "/metrics").status, 200);
  cfg_.MetricsPublic = false;
  cfg_.Token = "";
  EXPECT_EQ(send(handler(), "GET", "/metrics").status, 403);
  // The token is still empty here, so the 501 shows that a missing recorder is reported ahead of a
  // missing token.
  cfg_.Metrics = nullptr;
  EXPECT_EQ(send(handler(), "GET", "/metrics").status, 501);
}

TEST_F(Metrics, ValuesFollowTheGameAndTheRequests) {
  fakes_.process->status.State = supervisor::State::kRunning;
  fakes_.process->status.PID = 4242;
  fakes_.process->status.Restarts = 3;
  etproto::Status status;
  // Each player takes one digit in order: a 1, b 1, c 2 and d 3. That makes a axis, c allies and d
  // a spectator; b would be axis too but counts as a bot, so axis stays at 1.
  status.cvars["P"] = "1123";
  status.players = {{.score = 1, .ping = 40, .name = "a"},
                    {.score = 1, .ping = 0, .name = "[BOT]b"},
                    {.score = 1, .ping = 60, .name = "c"},
                    {.score = 1, .ping = 70, .name = "d"}};
  fakes_.game->snapshot =
      monitor::Snapshot{.Up = true, .Error = "", .UpdatedAt = {}, .Status = status};
  HandlerFunc h = handler();
  std::map<std::string, double> before = scrape(h);
  EXPECT_EQ(before["zarvo_game_relaunches_total"], 3);
  EXPECT_EQ(before["zarvo_game_state{state=\"running\"}"], 1);
  EXPECT_EQ(before["zarvo_game_state{state=\"stopped\"}"], 0);
  EXPECT_EQ(before["zarvo_game_up"], 1);
  EXPECT_EQ(before["zarvo_players{team=\"axis\"}"], 1);
  EXPECT_EQ(before["zarvo_players{team=\"allies\"}"], 1);
  EXPECT_EQ(before["zarvo_players{team=\"spectator\"}"], 1);
  EXPECT_EQ(before["zarvo_bots"], 1);
  EXPECT_EQ(before["zarvo_bans"], 7);
  // A reading of the real test process, so no exact value can be expected.
  EXPECT_GT(before["zarvo_process_private_memory_bytes"], 0);

  // A request and a relaunch later: each counted.
  EXPECT_EQ(send(h, "GET", "/api/v1/process", kAlice).status, 200);
  EXPECT_EQ(send(h, "GET", "/api/v1/nothing/here", kAlice).status, 404);
  // The endpoints share the fake process, so the same handler sees the new value at the next
  // scrape.
  fakes_.process->status.Restarts = 4;
  std::map<std::string, double> after = scrape(h);
  EXPECT_EQ(after["zarvo_game_relaunches_total"], 4);
  // The first scrape may lack this series; indexing the map then gives 0, and the sum still holds.
  EXPECT_EQ(after["zarvo_http_requests_total{group=\"process\",code=\"200\"}"],
            before["zarvo_http_requests_total{group=\"process\",code=\"200\"}"] + 1);
  EXPECT_EQ(after["zarvo_http_requests_total{group=\"other\",code=\"404\"}"], 1);
  // Two scrapes were made, but the second was written before it was counted itself.
  EXPECT_EQ(after["zarvo_http_requests_total{group=\"metrics\",code=\"200\"}"], 1);
  EXPECT_EQ(after["zarvo_http_request_duration_seconds_count{group=\"process\"}"], 1);
}

}  // namespace
}  // namespace zarvo::api
