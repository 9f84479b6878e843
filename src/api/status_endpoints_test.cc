// The health probe, the status summary, the process views and commands, the
// console lines and the master servers' lists.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "masters/checker.h"
#include "supervisor/supervisor.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::Reply;
using testing::send;

// The token matches the one the fixture puts in its configuration.
const testing::Headers kSignedIn = {{"Authorization", "Bearer t"}};

Time unixTime(int64_t unix_seconds) {
  return Time(std::chrono::system_clock::time_point(seconds(unix_seconds)));
}

// Runs requests against a real API built over fakes. A test sets the fields of cfg_ before it
// calls handler(), which builds the API from them, but may change the fakes between requests,
// since the endpoints read them anew for each one.
class Endpoints : public ::testing::Test {
 protected:
  Endpoints() {
    cfg_ = fakes_.config();
    cfg_.Token = "t";
    cfg_.Now = [] { return unixTime(1714564800).timePoint(); };
    // The counter is read at each call, so a test moves the clock by adding milliseconds to
    // steady_ms_.
    cfg_.Monotonic = [this] {
      return std::chrono::steady_clock::time_point(milliseconds(steady_ms_.load()));
    };
  }
  // The API stays in api_ so that it outlives the handler returned. A second call destroys the API
  // built before.
  HandlerFunc handler() {
    api_ = std::make_unique<API>(cfg_);
    return api_->Handler();
  }
  void gameUp() {
    fakes_.game->snapshot.Up = true;
    fakes_.game->snapshot.Error = "";
    fakes_.game->snapshot.UpdatedAt = unixTime(1714564805);
  }

  testing::Fakes fakes_;
  Config cfg_;
  std::atomic<int64_t> steady_ms_{1'000'000};
  // Declared last, so it is destroyed first, while the fakes and the counter behind its clock
  // still exist.
  std::unique_ptr<API> api_;
};

TEST_F(Endpoints, HealthzFollowsTheGame) {
  fakes_.game->snapshot.Error = "ET server not answering";
  // Only a running process can be "starting", so in backoff a silent game is a plain failure
  // whatever its start time.
  fakes_.process->status.State = supervisor::State::kBackoff;
  HandlerFunc h = handler();
  Reply down = send(h, "GET", "/healthz");
  EXPECT_EQ(down.status, 503);
  // Comparing the raw text also fixes the key order, the indentation and the final newline, which
  // a comparison of parsed JSON would not fully show.
  EXPECT_EQ(down.body,
            "{\n  \"status\": \"fail\",\n  \"version\": \"1.2.3\",\n  \"process\": "
            "\"backoff\",\n  \"error\": \"ET server not answering\"\n}\n");
  EXPECT_EQ(down.header("Content-Type"), "application/json");

  // Just launched, not answering yet: starting, not down; later: down.
  fakes_.process->status.State = supervisor::State::kRunning;
  // The probe measures the grace period against the real system clock, not against cfg_.Now, so
  // the start time has to be relative to the real time too.
  fakes_.process->status.StartedAt = Time(std::chrono::system_clock::now() - seconds(2));
  Reply starting = send(h, "GET", "/healthz");
  EXPECT_EQ(starting.status, 200);
  // The snapshot still holds its error, but the "starting" answer leaves it out.
  EXPECT_EQ(starting.json(),
            Json({{"status", "starting"}, {"version", "1.2.3"}, {"process", "running"}}));
  // One second past the grace period, the same silent game counts as failed.
  fakes_.process->status.StartedAt =
      Time(std::chrono::system_clock::now() - API::kStartingGrace - seconds(1));
  EXPECT_EQ(send(h, "GET", "/healthz").status, 503);

  // The start time is still outside the grace period; a game that answers is reported as ok before
  // that time is looked at.
  gameUp();
  Reply up = send(h, "GET", "/healthz");
  EXPECT_EQ(up.status, 200);
  EXPECT_EQ(up.json(), Json({{"status", "ok"}, {"version", "1.2.3"}, {"process", "running"}}));
}

TEST_F(Endpoints, StatusGivesUptimeAndTheDownloadLink) {
  std::string url;
  // The link is asked for at each request through this reference, so the test can change it after
  // the handler is built. While it is empty, the key is left out.
  cfg_.DownloadURL = [&url] { return url; };
  HandlerFunc h = handler();
  // ordered_json compares objects with their key order, so the keys here must stand in the order
  // the endpoint writes them.
  Json want = {{"version", "1.2.3"},
               {"started_at", "2024-05-01T12:00:00Z"},
               {"uptime", "0s"},
               {"process", "stopped"},
               {"game", "fail"}};
  EXPECT_EQ(send(h, "GET", "/api/v1/status").json(), want);

  // 3,725,600 ms is 1 h 2 min 5.6 s, and the uptime is rounded to the whole second, hence "1h2m6s"
  // below.
  steady_ms_ += 3'725'600;
  url = "http://dl.example/et";
  gameUp();
  want["uptime"] = "1h2m6s";
  want["game"] = "ok";
  want["download_url"] = url;
  Reply r = send(h, "GET", "/api/v1/status");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), want);
}

TEST_F(Endpoints, ProcessViewWithoutAGame) {
  fakes_.game->snapshot.Error = "not polled yet";
  // A source of usage figures is present, yet "resources" must be missing from the view: with no
  // process ID there is nothing to sample.
  cfg_.Resources = std::make_shared<testing::FakeResources>();
  HandlerFunc h = handler();
  Reply r = send(h, "GET", "/api/v1/process", kSignedIn);
  EXPECT_EQ(r.status, 200);
  // A snapshot never updated gives a null "checked_at", and "restart_needed" is written even when
  // there are no reasons.
  EXPECT_EQ(r.body, R"({
  "state": "stopped",
  "restarts": 0,
  "game": {
    "status": "fail",
    "error": "not polled yet",
    "checked_at": null
  },
  "restart_needed": []
}
)");
}

TEST_F(Endpoints, ProcessViewOfARunningGame) {
  gameUp();
  supervisor::Status& st = fakes_.process->status;
  st.State = supervisor::State::kRunning;
  st.PID = 4242;
  st.StartedAt = unixTime(1714564801);
  st.LogFile = "/var/lib/et/logs/a.log";
  auto resources = std::make_shared<testing::FakeResources>();
  // The fields not set here are still written, as zeros.
  resources->usage = procstat::Usage{.CPUPercent = 1.5, .Threads = 3};
  auto restart = std::make_shared<testing::FakeRestartCheck>();
  // The first reason has an empty file name, so its view has only "kind"; the second has both
  // keys.
  restart->reasons = {{"binary", ""}, {"config", "server.cfg"}};
  cfg_.Resources = resources;
  cfg_.Restart = restart;
  cfg_.ScheduledRestart = [] {
    return nlohmann::ordered_json{{"at", "05:00"}, {"state", "postponed"}, {"humans", 2}};
  };
  HandlerFunc h = handler();
  Json view = send(h, "GET", "/api/v1/process", kSignedIn).json();
  Json want = {
      {"state", "running"},
      {"pid", 4242},
      {"started_at", "2024-05-01T12:00:01Z"},
      {"restarts", 0},
      {"log_file", "/var/lib/et/logs/a.log"},
      {"game", {{"status", "ok"}, {"checked_at", "2024-05-01T12:00:05Z"}}},
      {"resources",
       {{"cpu_percent", 1.5}, {"cpu_seconds", 0}, {"memory_bytes", 0}, {"threads", 3}, {"fds", 0}}},
      {"restart_needed",
       Json::array({{{"kind", "binary"}}, {{"kind", "config"}, {"file", "server.cfg"}}})},
      {"scheduled_restart", {{"at", "05:00"}, {"state", "postponed"}, {"humans", 2}}}};
  EXPECT_EQ(view, want);
  // The sample must be taken for the game's own process ID.
  EXPECT_EQ(resources->last_pid, 4242);

  // A failed sample only drops "resources".
  resources->usage = fail(Error("open /proc/4242/stat: no such file"));
  view = send(h, "GET", "/api/v1/process", kSignedIn).json();
  EXPECT_FALSE(view.contains("resources"));
  EXPECT_EQ(view["restart_needed"].size(), 2u);
}

TEST_F(Endpoints, CheckSkipsThePortUnlessStoppedAndGivesTheWorst) {
  // Collects the SkipPort option of each run, in the order of the requests.
  std::vector<bool> skipped;
  cfg_.Check = [&skipped](const preflight::Options& options) {
    skipped.push_back(options.SkipPort);
    return preflight::Report{
        {{"binary", "ok", "etded.x86"}, {"omnibot", "warn", "missing"}, {"home", "info", "made"}}};
  };
  HandlerFunc h = handler();
  for (supervisor::State s : {supervisor::State::kStopped, supervisor::State::kRunning,
                              supervisor::State::kBackoff, supervisor::State::kStopping}) {
    fakes_.process->status.State = s;
    Reply r = send(h, "GET", "/api/v1/process/check", kSignedIn);
    EXPECT_EQ(r.status, 200);
    // Of "ok", "warn" and "info", the warning is the worst and becomes the overall status, though
    // it is neither first nor last in the report.
    EXPECT_EQ(r.json()["status"], "warn");
    EXPECT_EQ(r.json()["checks"][1],
              Json({{"name", "omnibot"}, {"status", "warn"}, {"detail", "missing"}}));
  }
  // One entry for each state of the loop: only the stopped state has the port checked.
  EXPECT_EQ(skipped, (std::vector<bool>{false, true, true, true}));

  // The replaced check needs a new handler. A report without results gives an empty array, not
  // null, and counts as "ok".
  cfg_.Check = [](const preflight::Options&) { return preflight::Report{}; };
  Reply empty = send(handler(), "GET", "/api/v1/process/check", kSignedIn);
  EXPECT_EQ(empty.json(), Json({{"checks", Json::array()}, {"status", "ok"}}));
}

TEST_F(Endpoints, LogsGiveTheTailInAnEnvelope) {
  // More lines than the default tail of 100, so that the default really cuts some off.
  for (int i = 0; i < 150; ++i) fakes_.process->lines.push_back("line " + std::to_string(i));
  HandlerFunc h = handler();
  // Each case names the number that must reach Tail. "%2B5" decodes to "+5", a valid signed
  // integer, while a bare "+" in a query means a space, and " 5" is not an integer. 99999999999
  // fits 64 bits but not an int, so it is clamped to INT_MAX; the twenty-digit number does not fit
  // 64 bits and falls back to 100. Of a repeated parameter the first value counts.
  struct Case {
    std::string query;
    int tail;
  } cases[] = {{"", 100},
               {"?tail=abc", 100},
               {"?tail=5", 5},
               {"?tail=%2B5", 5},
               {"?tail=0", 0},
               {"?tail=-3", -3},
               {"?tail=", 100},
               {"?tail=5x", 100},
               {"?tail=+5", 100},
               {"?tail=%205", 100},
               {"?tail=99999999999", INT_MAX},
               {"?tail=99999999999999999999", 100},
               {"?tail=7&tail=9", 7}};
  for (const Case& c : cases) {
    Reply r = send(h, "GET", "/api/v1/logs" + c.query, kSignedIn);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(fakes_.process->last_tail(), c.tail) << c.query;
  }
  Json five = send(h, "GET", "/api/v1/logs?tail=2", kSignedIn).json();
  // "count" is the number of lines returned, not the 150 the process holds.
  EXPECT_EQ(five, Json({{"count", 2},
                        {"next", nullptr},
                        {"previous", nullptr},
                        {"results", {"line 148", "line 149"}}}));
}

// The engines' echoes of this program's remote-console commands can be left
// out; an echo of another address, and everything else, stays.
TEST_F(Endpoints, LogsCanLeaveOutOurOwnRconEchoes) {
  // With an empty address "mine=hide" would hide nothing, so it has to be set before the handler
  // is built.
  cfg_.RconFrom = "127.0.0.1";
  // Of these six lines three go: the first, an echo complete in one line, then the third, which
  // ends after the port, and "cvarlist", the command that belongs to it. The chat line stays
  // because the echo text does not open it.
  fakes_.process->lines = {"  100750 Rcon from 127.0.0.1:43784: status",
                           "  100800 ClientBegin: 2",
                           "Rcon from 127.0.0.1:27961:",
                           "cvarlist",
                           "  100900 Rcon from 192.0.2.7:27960: status",
                           "say Rcon from 127.0.0.1:1: x"};
  HandlerFunc h = handler();
  Json all = send(h, "GET", "/api/v1/logs", kSignedIn).json();
  // Without the parameter nothing is filtered, even though the address is configured.
  EXPECT_EQ(all["count"], 6);
  Json mine = send(h, "GET", "/api/v1/logs?mine=hide", kSignedIn).json();
  EXPECT_EQ(mine["results"],
            Json({"  100800 ClientBegin: 2", "  100900 Rcon from 192.0.2.7:27960: status",
                  "say Rcon from 127.0.0.1:1: x"}));
}

TEST_F(Endpoints, ProcessCommandsMapTheSupervisorsErrors) {
  HandlerFunc h = handler();
  fakes_.process->status.State = supervisor::State::kRunning;
  fakes_.process->status.PID = 77;
  // A command that succeeds answers with the process status read after it, which here is what the
  // fake was given above.
  Reply ok = send(h, "POST", "/api/v1/process/start", kSignedIn);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json()["state"], "running");
  EXPECT_EQ(ok.json()["pid"], 77);

  fakes_.process->start_result = fail(Error(supervisor::ErrAlreadyRunning));
  Reply running = send(h, "POST", "/api/v1/process/start", kSignedIn);
  EXPECT_EQ(running.status, 409);
  EXPECT_EQ(running.json(), Json({{"error", "server already running"}}));

  // The error's kind selects 422, while the client gets the detailed message that goes with it.
  fakes_.process->restart_result =
      fail(Error(supervisor::ErrPreflightFailed, "preflight failed: binary: etded.x86 missing"));
  Reply preflight = send(h, "POST", "/api/v1/process/restart", kSignedIn);
  EXPECT_EQ(preflight.status, 422);
  EXPECT_EQ(preflight.json(), Json({{"error", "preflight failed: binary: etded.x86 missing"}}));

  // An error that is none of the supervisor's known kinds becomes a 500.
  fakes_.process->stop_result = fail(Error("pid 77 still alive after SIGKILL"));
  EXPECT_EQ(send(h, "POST", "/api/v1/process/stop", kSignedIn).status, 500);

  EXPECT_EQ(fakes_.process->calls(),
            (std::vector<std::string>{"start", "start", "restart", "stop"}));
  // The game is polled again after each command, the three failed ones included.
  EXPECT_EQ(fakes_.game->refreshes, 4);
  // Stop and restart run on a budget of their own, not the request's.
  std::optional<Context> ctx = fakes_.process->last_ctx();
  // The assertion ends the test here if there is no context or no deadline, before the lines below
  // dereference them.
  ASSERT_TRUE(ctx && ctx->remaining());
  // The range leaves five seconds for the time that passes between the stop command and this
  // check.
  EXPECT_GT(*ctx->remaining(), seconds(55));
  EXPECT_LE(*ctx->remaining(), seconds(60));
}

// Sets the fields that the tests below compare or sort by; the others keep their defaults.
masters::Server listed(std::string address, bool online, int players, std::string name) {
  masters::Server s;
  s.Address = std::move(address);
  s.Online = online;
  s.Players = players;
  s.Name = std::move(name);
  s.Masters = {"etmaster.idsoftware.com:27950"};
  return s;
}

TEST_F(Endpoints, MastersListsOrderedServersWithTheirMeta) {
  masters::List& list = fakes_.registry->list;
  // The offline server comes first and the player counts rise, so the order by "-players" further
  // down is the exact reverse of the list and cannot come about by accident.
  list.Data = {listed("1.1.1.1:27960", false, 0, ""), listed("2.2.2.2:27960", true, 3, "b"),
               listed("3.3.3.3:27960", true, 9, "a")};
  list.Meta.Online = 2;
  list.Meta.Players = 12;
  HandlerFunc h = handler();
  Json all = send(h, "GET", "/api/v1/masters").json();
  EXPECT_EQ(all["count"], 3);
  // Without "ordering" the servers keep the order of the registry's list.
  EXPECT_EQ(all["results"][0]["address"], "1.1.1.1:27960");
  EXPECT_EQ(all["meta"], Json(list.Meta));
  EXPECT_EQ(all["results"][1], Json(list.Data[1]));

  // The minus sign sorts downwards: 9, 3, 0 players.
  Json sorted = send(h, "GET", "/api/v1/masters?ordering=-players").json();
  std::vector<std::string> addresses;
  for (const Json& s : sorted["results"]) addresses.push_back(s["address"]);
  EXPECT_EQ(addresses,
            (std::vector<std::string>{"3.3.3.3:27960", "2.2.2.2:27960", "1.1.1.1:27960"}));

  // An unknown column is refused with the list of valid ones, rather than ignored.
  Reply bad = send(h, "GET", "/api/v1/masters?ordering=ping");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"],
            "ordering: unknown column \"ping\", want one of address, humans, map, masters, "
            "max_players, mod, name, online, password, players");
}

TEST_F(Endpoints, ServerDetailsMapTheCheckersErrors) {
  HandlerFunc h = handler();
  masters::Details details;
  details.Server = listed("2.2.2.2:27960", true, 3, "b");
  fakes_.registry->details = details;
  // No sign-in is sent, so these requests pass the limit on anonymous callers. They run one after
  // another and so stay below the two allowed at once.
  Reply ok = send(h, "GET", "/api/v1/masters/servers/2.2.2.2:27960");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.json(), Json(details));
  // The wildcard takes the whole segment, so the port after the colon belongs to the address.
  EXPECT_EQ(fakes_.registry->last_address(), "2.2.2.2:27960");

  // The first error is wrapped: its kind must still be recognised through the wrapping to give
  // 404, while the answer carries the full wrapped message.
  struct Case {
    Error error;
    int status;
  } cases[] = {{wrap(Error(masters::ErrNotListed), "details"), 404},
               {Error(masters::ErrNoAnswer), 504},
               {Error(ErrDeadlineExceeded), 503}};
  for (const Case& c : cases) {
    fakes_.registry->details = fail(c.error);
    Reply r = send(h, "GET", "/api/v1/masters/servers/9.9.9.9:1");
    EXPECT_EQ(r.status, c.status) << c.error.message();
    EXPECT_EQ(r.json(), Json({{"error", c.error.message()}}));
  }
}

TEST_F(Endpoints, SignedInRoutesNeedTheCaller) {
  HandlerFunc h = handler();
  // The type spelled out in the first element is what lets the compiler deduce the type of the
  // whole list; the bare braces after it could not.
  for (auto [method, target] : {std::pair<std::string, std::string>{"GET", "/api/v1/process"},
                                {"GET", "/api/v1/process/check"},
                                {"GET", "/api/v1/logs"},
                                {"POST", "/api/v1/process/start"},
                                {"POST", "/api/v1/process/stop"},
                                {"POST", "/api/v1/process/restart"}}) {
    EXPECT_EQ(send(h, method, target).status, 401) << target;
  }
  // The refusal must come before the command runs, not merely replace its answer.
  EXPECT_TRUE(fakes_.process->calls().empty());
  for (std::string target : {"/healthz", "/api/v1/status", "/api/v1/masters"}) {
    // Only 401 is ruled out, since a public route may answer with another error, such as the
    // probe's 503 while the game is down.
    EXPECT_NE(send(h, "GET", target).status, 401) << target;
  }
}

}  // namespace
}  // namespace zarvo::api
