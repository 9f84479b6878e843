// The game endpoints over fakes: statistics and the public player list, the
// lock, the mods, the admin levels, the game control's state and changes,
// and the download check.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "admin/errors.h"
#include "api/api.h"
#include "api/testing/endpoint_fixture.h"
#include "api/testing/fakes.h"
#include "control/errors.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
using testing::kAlice;
using testing::Reply;
using testing::send;

// Sends whole HTTP requests to the API's game routes and checks the answers, with fakes standing
// in for the monitor, supervisor, mods, admin and control. A test puts values or errors into a
// fake, sends a request through handler(), then compares the status and body with what the fake
// was asked and what was logged. The fakes are shared with the running handler, so changing a
// field between two requests changes the next answer. What sits in cfg_ itself has to be set
// before handler() is called, as the download test does by making a second one.
class GameEndpoints : public testing::EndpointTest {
 protected:
  GameEndpoints() {
    // This password comes back in the answers of a locked server and is the value the supervisor
    // is expected to set.
    cfg_.LockPassword = "c0ffee42";
    // Control and admin are handed over as functions that read the member when called. They
    // capture this, so a handler must not be used after the fixture is gone.
    cfg_.Control = [this] { return control_; };
    cfg_.Admin = [this] { return admin_; };
    cfg_.Mods = mods_;
  }
  std::shared_ptr<testing::FakeControl> control_ = std::make_shared<testing::FakeControl>();
  std::shared_ptr<testing::FakeAdmin> admin_ = std::make_shared<testing::FakeAdmin>();
  std::shared_ptr<testing::FakeMods> mods_ = std::make_shared<testing::FakeMods>();
};

monitor::Player seen(int slot, std::string name, int score, std::string guid) {
  monitor::Player p;
  p.slot = slot;
  p.name = name;
  p.name_raw = "^1" + name;
  p.score = score;
  p.ping = 40;
  p.team = etproto::Team::kAxis;
  p.address = "10.0.0." + std::to_string(slot) + ":27960";
  p.guid = std::move(guid);
  return p;
}

// The monitor's last result decides the answer: a value is passed on as JSON, an error becomes a
// 503 with the error's own text.
TEST_F(GameEndpoints, StatsAndPlayersAnswerTheMonitorOr503) {
  monitor::Stats stats;
  stats.hostname = "Wolf";
  stats.map = "oasis";
  stats.password = true;
  fakes_.game->stats = stats;
  // Bob has an ordinary 32-digit GUID and amy one that starts with OMNIBOT. seen() sets no bot
  // mark, yet the reply must call amy a bot and Bob not.
  fakes_.game->players = std::vector<monitor::Player>{
      seen(0, "Bob", 5, "0123456789ABCDEF0123456789ABCDEF"), seen(1, "amy", 9, "OMNIBOT0001")};
  HandlerFunc h = handler();
  Reply r = send(h, "GET", "/api/v1/game/stats");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json(stats));

  // Nobody sees GUIDs or addresses here, signed in or not.
  for (const testing::Headers& who : {testing::Headers{}, kAlice}) {
    // The minus sorts downwards, so amy with 9 comes before Bob with 5, the reverse of the order
    // in which the monitor holds them.
    Reply list = send(h, "GET", "/api/v1/game/players?ordering=-score", who);
    EXPECT_EQ(list.status, 200);
    // The raw body is searched, not single fields, so an address or GUID that leaks under a new
    // key fails the test too.
    EXPECT_EQ(list.body.find("10.0.0."), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("0123456789"), std::string::npos) << list.body;
    EXPECT_EQ(
        list.json(),
        Json({{"count", 2},
              {"next", nullptr},
              {"previous", nullptr},
              {"results",
               {{{"name", "amy"},
                 {"name_raw", "^1amy"},
                 {"bot", true},
                 {"connected", true},
                 {"session", {{"slot", 1}, {"team", "axis"}, {"score", 9}, {"ping", 40}}}},
                {{"name", "Bob"},
                 {"name_raw", "^1Bob"},
                 {"bot", false},
                 {"connected", true},
                 {"session", {{"slot", 0}, {"team", "axis"}, {"score", 5}, {"ping", 40}}}}}}}));
  }

  // A GUID must not be usable even as a sort key, as the order alone would say something about it.
  // The error lists the columns that are allowed.
  Reply bad = send(h, "GET", "/api/v1/game/players?ordering=guid");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json()["error"],
            "ordering: unknown column \"guid\", want one of bot, name, ping, score, slot, team");

  // The same handler is used again: it asks the monitor at each request and keeps no earlier good
  // answer to fall back on.
  fakes_.game->stats = fail(Error("ET server not answering"));
  fakes_.game->players = fail(Error("rcon not available"));
  EXPECT_EQ(send(h, "GET", "/api/v1/game/stats").json(),
            Json({{"error", "ET server not answering"}}));
  Reply down = send(h, "GET", "/api/v1/game/players");
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.json(), Json({{"error", "rcon not available"}}));
}

// The lock state has two sources. Until a lock or unlock has succeeded it is the password flag of
// the latest statistics; from then on it is the remembered outcome, whatever the statistics say.
TEST_F(GameEndpoints, LockStateFollowsTheGameUntilALockOrUnlock) {
  HandlerFunc h = handler();
  // With nothing remembered and no statistics either, there is no state to report, hence the 503.
  fakes_.game->stats = fail(Error("not polled yet"));
  EXPECT_EQ(send(h, "GET", "/api/v1/game/lock", kAlice).status, 503);
  monitor::Stats stats;
  stats.password = true;
  fakes_.game->stats = stats;
  Json locked = {{"locked", true}, {"password", "c0ffee42"}};
  EXPECT_EQ(send(h, "GET", "/api/v1/game/lock", kAlice).json(), locked);

  // A failed unlock changes nothing; a good one shows before the next poll.
  fakes_.process->set_result = fail(Error("write to the console: broken pipe"));
  // The supervisor's error reaches the client unchanged. Since the outcome is remembered only on
  // success, the read that follows still takes its answer from the statistics, where password is
  // true.
  Reply failed = send(h, "POST", "/api/v1/game/unlock", kAlice);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json(), Json({{"error", "write to the console: broken pipe"}}));
  EXPECT_EQ(send(h, "GET", "/api/v1/game/lock", kAlice).json(), locked);

  fakes_.process->set_result = Status{};
  // An unlocked answer has no password key at all, not an empty one.
  Json unlocked = {{"locked", false}};
  EXPECT_EQ(send(h, "POST", "/api/v1/game/unlock", kAlice).json(), unlocked);
  // The fake statistics still say password = true here, so this answer can come only from the
  // remembered unlock.
  EXPECT_EQ(send(h, "GET", "/api/v1/game/lock", kAlice).json(), unlocked);
  Reply lock = send(h, "POST", "/api/v1/game/lock", kAlice);
  EXPECT_EQ(lock.status, 200);
  EXPECT_EQ(lock.json(), locked);
  // The same kind of failure gave a 503 at the start of the test. Now that a lock is remembered,
  // the state is known without the monitor.
  fakes_.game->stats = fail(Error("ET server not answering"));
  EXPECT_EQ(send(h, "GET", "/api/v1/game/lock", kAlice).json(), locked);

  // Three requests made three calls. The first is the unlock that failed, so a failed attempt is
  // not repeated behind the client's back, and unlocking sets the word none.
  EXPECT_EQ(fakes_.process->calls(),
            (std::vector<std::string>{"set g_password=none", "set g_password=none",
                                      "set g_password=c0ffee42"}));
  // No request so far has written a log record, neither the failed unlock nor the good changes.
  EXPECT_TRUE(logged("msg=").empty());
  EXPECT_EQ(send(h, "POST", "/api/v1/game/lock").status, 401);
}

// The early poll runs on another thread, so the test compares times: the poll must come after the
// answer, and no sooner than the delay.
TEST_F(GameEndpoints, LockAsksForAPollHalfASecondLaterWithoutWaiting) {
  HandlerFunc h = handler();
  // Taken before the request is sent, because the delay starts somewhere between asked and
  // answered.
  auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(send(h, "POST", "/api/v1/game/lock", kAlice).status, 200);
  auto answered = std::chrono::steady_clock::now();
  std::vector<std::chrono::steady_clock::time_point> polls =
      fakes_.game->waitRefreshes(1, seconds(10));
  // Must stop the test when no poll came within ten seconds, since the next lines index polls[0].
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_GE(polls[0], answered);
  // Measured from asked, not answered. Say the delay is 500 ms, the request starts at 0, the poll
  // is scheduled at 2 and the answer arrives at 5: the poll at 502 is 502 after asked but only 497
  // after answered, which would fail for no reason.
  EXPECT_GE(polls[0] - asked, API::kLockPollDelay);
}

// Both installed entries carry false as their last field, yet the reply marks nq. The mark is
// therefore worked out from the current mod when answering, not copied from the list.
TEST_F(GameEndpoints, InstalledModsMarkTheRunningOne) {
  mods_->current = "nq";
  mods_->installed = {{"etmain", "", "", false}, {"nq", "No Quarter", "shrubbot", false}};
  Reply r = send(handler(), "GET", "/api/v1/game/mods", kAlice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json::parse(R"({"count": 2, "next": null, "previous": null, "results": [
      {"name": "etmain", "description": "", "admin": "", "current": false},
      {"name": "nq", "description": "No Quarter", "admin": "shrubbot", "current": true}],
      "meta": {"current": "nq"}})"));
}

// Covers one good switch, three failing ones and one bad body, and counts refreshes, log records
// and switch calls across all of them.
TEST_F(GameEndpoints, ModSwitchMapsItsErrorsAndRefreshesWhatever) {
  HandlerFunc h = handler();
  // The key is written Name on purpose: field names in the body are matched without regard to
  // case.
  Reply ok = send(h, "PUT", "/api/v1/game/mod", kAlice, R"({"Name": "jaymod"})");
  EXPECT_EQ(ok.status, 204);
  EXPECT_EQ(logged("msg=mod").size(), 1u);
  EXPECT_EQ(logged("detail=jaymod by=alice").size(), 1u);
  // Its own budget, not the request's.
  std::optional<Context> ctx = mods_->last_ctx();
  // The context must carry a deadline before its remaining time can be read.
  ASSERT_TRUE(ctx && ctx->remaining());
  // More than 55 seconds must still be left after the switch has returned, so the switch works
  // under a long limit set for it.
  EXPECT_GT(*ctx->remaining(), seconds(55));

  // The status is chosen by the known error inside the wrapping, while the client gets the full
  // wrapped message. An error that is neither of the two known ones, such as the full disk, gives
  // 500.
  struct Case {
    Error error;
    int status;
  } cases[] = {{wrap(Error(mods::ErrModNotInstalled), "{:?}", "etpro"), 404},
               {wrap(Error(mods::ErrInstallCheckFailed), "with nq"), 422},
               {Error("keep the choice: disk full"), 500}};
  for (const Case& c : cases) {
    mods_->switch_result = fail(c.error);
    Reply r = send(h, "PUT", "/api/v1/game/mod", kAlice, R"({"name": "x"})");
    EXPECT_EQ(r.status, c.status) << c.error.message();
    EXPECT_EQ(r.json(), Json({{"error", c.error.message()}}));
  }
  // One good switch and three failed ones make four refreshes: the monitor is asked to look again
  // even after a failure, as the server may have changed by then.
  EXPECT_EQ(fakes_.game->refreshes, 4);
  // Still the single record of the good switch, so failures add none.
  EXPECT_EQ(logged("msg=mod").size(), 1u);

  // A name of the wrong type is refused before the switch is called, which is why the count of
  // switches below stays at four.
  Reply bad = send(h, "PUT", "/api/v1/game/mod", kAlice, R"({"name": 3})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.json(), Json({{"error", R"(body: want {"name": "mod"})"}}));
  EXPECT_EQ(mods_->switched().size(), 4u);
}

// Asking for the current mod is a no-op only while the server runs. Both conditions count: the
// name must match and the state must be kRunning.
TEST_F(GameEndpoints, ModAlreadyRunningIsLeftAlone) {
  mods_->current = "nq";
  fakes_.process->status.State = supervisor::State::kRunning;
  HandlerFunc h = handler();
  Reply same = send(h, "PUT", "/api/v1/game/mod", kAlice, R"({"name": "nq"})");
  // 200 with a body tells the client that nothing was done, where a real switch answers 204
  // without one.
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.json(), Json::parse(R"({"name": "nq", "changed": false})"));
  EXPECT_TRUE(mods_->switched().empty());

  // Stopped, the same mod is a start through the switch as before.
  fakes_.process->status.State = supervisor::State::kStopped;
  EXPECT_EQ(send(h, "PUT", "/api/v1/game/mod", kAlice, R"({"name": "nq"})").status, 204);
  EXPECT_EQ(mods_->switched().size(), 1u);
}

// Each level's flags are also split into tokens: "ab" becomes a and b, and an empty string becomes
// an empty list, not null.
TEST_F(GameEndpoints, LevelsCarryTheirTokensAndTheFlags) {
  admin_->levels = std::vector<admin::Level>{{0, "Guest", ""}, {5, "Boss", "ab"}};
  HandlerFunc h = handler();
  Json want = Json::parse(R"({"count": 2, "next": null, "previous": null, "results": [
      {"level": 0, "name": "Guest", "flags": "", "tokens": []},
      {"level": 5, "name": "Boss", "flags": "ab", "tokens": [
        {"text": "a", "flag": "a"}, {"text": "b", "flag": "b"}]}]})");
  EXPECT_EQ(send(h, "GET", "/api/v1/game/levels", kAlice).json(), want);

  // The reply had no meta before, as the fake had no flags to describe. With one flag known, meta
  // appears and the rest of the reply stays the same.
  admin_->flags = {{"a", std::string(admin::kKindCommand), {"kick"}, "may kick"}};
  want["meta"] = {{"flags", admin_->flags}};
  EXPECT_EQ(send(h, "GET", "/api/v1/game/levels", kAlice).json(), want);

  // Levels that cannot be read fail the whole request; there is no partial list.
  admin_->levels = fail(Error("read level.db: permission denied"));
  Reply r = send(h, "GET", "/api/v1/game/levels", kAlice);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.json(), Json({{"error", "read level.db: permission denied"}}));
}

// The state and the custom commands are read separately and fail differently: losing the commands
// still gives a 200, losing the state does not.
TEST_F(GameEndpoints, ControlStateEndsWithTheCustomCommands) {
  control::State state;
  state.features.commands = true;
  state.map.current = "oasis";
  control_->state = state;
  control_->commands = std::vector<admin::Command>{{"spree", "Shows sprees", 1}};
  HandlerFunc h = handler();
  // The expected body is the state's own JSON with the commands added as a last key.
  Json want = state;
  want["commands"] =
      Json::array({{{"name", "spree"}, {"description", "Shows sprees"}, {"params", 1}}});
  EXPECT_EQ(send(h, "GET", "/api/v1/game/control", kAlice).json(), want);

  // The list must be present but empty, so clients can loop over it without a check. The reason
  // goes only into the log, as a warning.
  control_->commands = fail(Error("read shrubbot.cfg: no such file"));
  want["commands"] = Json::array();
  Reply r = send(h, "GET", "/api/v1/game/control", kAlice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), want);
  ASSERT_EQ(logged("custom commands").size(), 1u);
  EXPECT_NE(logged("custom commands")[0].find("level=WARN"), std::string::npos);

  // The reply leaves out the wrapping word cvarlist, and the status is 409 because the server is
  // in the wrong state, not broken.
  control_->state = fail(wrap(Error(admin::ErrNotRunning), "cvarlist"));
  Reply down = send(h, "GET", "/api/v1/game/control", kAlice);
  EXPECT_EQ(down.status, 409);
  EXPECT_EQ(down.json(), Json({{"error", "server not running"}}));
}

// Each change must lead to one call of the control and one log record that names the action and
// the user, with an empty 204 as the answer.
TEST_F(GameEndpoints, ChangesCallTheControlAndLogWhoDidWhat) {
  HandlerFunc h = handler();
  // Two cases have no body where one is possible: for a setting this means the empty value, for a
  // command no arguments. The announcement's record holds where it was shown but not its text.
  struct Case {
    std::string method, target, body;
    std::string call;    // what the control was asked
    std::string record;  // the info record written
  } cases[] = {
      {"POST", "/api/v1/game/actions/shuffle", "", "action shuffle",
       "msg=\"game action\" detail=shuffle by=alice"},
      {"PUT", "/api/v1/game/settings/gravity", R"({"value": "400"})", "set gravity=400",
       "msg=setting detail=\"gravity=400\" by=alice"},
      {"PUT", "/api/v1/game/settings/motd", "", "set motd=", "msg=setting detail=\"motd=\""},
      {"DELETE", "/api/v1/game/settings/gravity", "", "reset gravity",
       "msg=\"setting reset\" detail=gravity by=alice"},
      {"POST", "/api/v1/game/announce", R"({"message": "psst secret", "where": "chat"})",
       "announce chat psst secret", "msg=announce detail=chat by=alice"},
      {"POST", "/api/v1/game/commands/spree", R"({"args": ["Bob", "3"]})", "command spree Bob 3",
       "msg=command detail=spree by=alice"},
      {"POST", "/api/v1/game/commands/spree", "", "command spree",
       "msg=command detail=spree by=alice"},
      {"PUT", "/api/v1/game/modules/god", R"({"enabled": false})", "module god off",
       R"(msg="lua module" detail="{\"enabled\":false,\"id\":\"god\"}" by=alice)"},
      // A path's bytes that are not UTF-8 reach the control as sent; the
      // record shows them replaced.
      {"PUT", "/api/v1/game/modules/g%FFd", R"({"enabled": true})",
       "module g\xff"
       "d on",
       R"(msg="lua module" detail="{\"enabled\":true,\"id\":\"g)"
       "\xef\xbf\xbd"
       R"(d\"}" by=alice)"},
  };
  for (const Case& c : cases) {
    // Serves for both counts. Each case adds one call and one log line, so the two lists stay
    // equally long: before the third case both hold 2, after it both must hold 3.
    size_t before = control_->calls().size();
    Reply r = send(h, c.method, c.target, kAlice, c.body);
    EXPECT_EQ(r.status, 204) << c.target << ": " << r.body;
    EXPECT_EQ(r.body, "");
    // Stops the test on a mismatch, since back() needs a call to look at and later counts would be
    // off as well.
    ASSERT_EQ(control_->calls().size(), before + 1) << c.target;
    EXPECT_EQ(control_->calls().back(), c.call);
    std::vector<std::string> lines = log_->lines();
    ASSERT_EQ(lines.size(), before + 1) << log_->text();
    EXPECT_NE(lines.back().find(c.record), std::string::npos) << lines.back();
  }
  // The words of an announcement must not end up in the log.
  EXPECT_TRUE(logged("psst").empty());
}

// Refusals come from two places: the control, whose error picks the status, and the check of the
// body, which answers before the control is called.
TEST_F(GameEndpoints, RefusedChangesAreMappedAndNotLogged) {
  HandlerFunc h = handler();
  control_->result = fail(wrap(Error(control::ErrUnknown), "setting {:?}", "nope"));
  Reply unknown = send(h, "DELETE", "/api/v1/game/settings/nope", kAlice);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.json(), Json({{"error", "setting \"nope\": unknown"}}));
  // A command that the game's admin mod turned down gives 422 with the request itself well formed.
  control_->result = fail(admin::commandError("!spree", "no such player"));
  EXPECT_EQ(send(h, "POST", "/api/v1/game/commands/spree", kAlice).status, 422);
  EXPECT_TRUE(logged("by=").empty());

  // Each body has the right key with a value of the wrong type. The hint is the part of the error
  // after "body: want ".
  struct Case {
    std::string method, target, body, hint;
  } bad[] = {
      {"PUT", "/api/v1/game/settings/gravity", R"({"value": 400})", R"({"value": "..."})"},
      {"POST", "/api/v1/game/announce", R"({"where": ["chat"]})",
       R"({"message": "...", "where": "chat|center|popup"})"},
      {"POST", "/api/v1/game/commands/spree", R"({"args": "Bob"})",
       R"({"args": ["..."]} or nothing)"},
      {"PUT", "/api/v1/game/modules/god", R"({"enabled": "yes"})", R"({"enabled": true})"},
  };
  for (const Case& c : bad) {
    Reply r = send(h, c.method, c.target, kAlice, c.body);
    EXPECT_EQ(r.status, 400) << c.target;
    EXPECT_EQ(r.json(), Json({{"error", "body: want " + c.hint}})) << c.target;
  }
  // A missing key, a null and an empty body are well formed but name no choice. They get their own
  // message, so a module is not switched by a default.
  for (const char* body : {"{}", R"({"enabled": null})", ""}) {
    Reply r = send(h, "PUT", "/api/v1/game/modules/god", kAlice, body);
    EXPECT_EQ(r.status, 400) << body;
    EXPECT_EQ(r.json(), Json({{"error", R"(want {"enabled": true} or {"enabled": false})"}}))
        << body;
  }
  // Only the first two requests reached the control, which noted them although it refused them.
  // None of the seven bad bodies did.
  EXPECT_EQ(control_->calls().size(), 2u);
}

// The check is optional: without a function in the configuration the route exists but answers 501.
TEST_F(GameEndpoints, DownloadCheckGivesTheWorstOr501) {
  Reply none = send(handler(), "GET", "/api/v1/game/download/check", kAlice);
  EXPECT_EQ(none.status, 501);
  EXPECT_EQ(none.json(), Json({{"error", "downloads are not checked on this server"}}));

  // Set before a new handler is made, because the endpoints keep their own copy of the function
  // from construction.
  cfg_.CheckDownloads = [](const Context& ctx) {
    // The check gets a context with a deadline, so a slow download server cannot hold the request
    // for good.
    EXPECT_TRUE(ctx.deadline().has_value());
    return preflight::Report{{{"download", "info", "http://dl"}, {"oasis.pk3", "warn", "404"}}};
  };
  // The overall status is the worst of the single ones: info and warn together give warn.
  Reply r = send(handler(), "GET", "/api/v1/game/download/check", kAlice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json::parse(R"({"checks": [
      {"name": "download", "status": "info", "detail": "http://dl"},
      {"name": "oasis.pk3", "status": "warn", "detail": "404"}], "status": "warn"})"));
}

}  // namespace
}  // namespace zarvo::api
