/*
 * Checks the error table, the answers written from it, the worst health status and the
 * change-request pattern. The errors are built directly, bare or wrapped, and the answers go to
 * in-memory responses, so no game or HTTP server is needed. Most tests walk a list of errors with
 * the status expected for each; others compare whole response bodies, which pins the JSON layout
 * as well as the text.
 */
#include "api/errors.h"

#include <gtest/gtest.h>

#include "admin/errors.h"
#include "api/respond.h"
#include "auth/service.h"
#include "bans/manager.h"
#include "control/errors.h"
#include "masters/registry.h"
#include "mods/catalog.h"
#include "relay/errors.h"
#include "supervisor/supervisor.h"

namespace zarvo::api {
namespace {

struct ErrorCase {
  Error error;
  int status;
};

// Wrapped kinds must still be found, and each row of the control table has a case here. The last
// two cases match no row and show the 503 fallback.
TEST(ControlErrors, MapByIdentityAnywhereInTheChain) {
  ErrorCase cases[] = {
      {wrap(Error(control::ErrUnknown), "setting {}", "g_foo"), 404},
      {wrap(Error(control::ErrNotAvailable), "war"), 501},
      {Error(control::ErrBadValue, "bad value: 7"), 400},
      {wrap(admin::commandError("map", "no such map"), "change map"), 422},
      {wrap(Error(admin::ErrNotRunning), "cvarlist"), 409},
      // The supervisor's error of the same text means the same.
      {wrap(Error(supervisor::ErrNotRunning), "set"), 409},
      // A text alone is no kind.
      {Error("server not running"), 503},
      {Error("rcon: no answer"), 503},
  };
  // The message is printed on a failure because the line number is the same for all cases.
  for (const ErrorCase& c : cases)
    EXPECT_EQ(controlErrorStatus(c.error), c.status) << c.error.message();
}

// The wrapping context must vanish from a 409 but stay for other statuses. The second write reuses
// the response, so it also shows that the new body replaces the old one.
TEST(ControlErrors, NotRunningAnswersExactlyItsOwnText) {
  httpserver::Response res;
  writeControlError(res, wrap(Error(admin::ErrNotRunning), "rcon 127.0.0.1:27960"));
  EXPECT_EQ(res.status, 409);
  EXPECT_EQ(res.body, "{\n  \"error\": \"server not running\"\n}\n");

  writeControlError(res, wrap(Error(control::ErrUnknown), "setting x"));
  EXPECT_EQ(res.body, "{\n  \"error\": \"setting x: unknown\"\n}\n");
}

// The last case resembles the text of a listed kind but carries none, so it falls to 503.
TEST(AdminErrors, MapByIdentity) {
  ErrorCase cases[] = {
      {Error(admin::ErrUnknownLevel, "unknown admin level: 9"), 400},
      {wrap(Error(admin::ErrBadGUID), "set level"), 400},
      {Error(admin::ErrBadSlot), 400},
      {admin::commandError("!setlevel", "insufficient"), 422},
      {Error(admin::ErrNotRunning), 409},
      {Error("unknown admin level"), 503},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(adminErrorStatus(c.error), c.status) << c.error.message();
  // The admin answer keeps the "levels: " prefix, where the control answer for the same error
  // would drop it.
  httpserver::Response res;
  writeAdminError(res, wrap(Error(admin::ErrNotRunning), "levels"));
  EXPECT_EQ(res.body, "{\n  \"error\": \"levels: server not running\"\n}\n");
}

// Pairs each error with its operation, since the operation chooses the rows. For instance,
// admin::ErrNotRunning has no row under kRelay and gives 500, while the supervisor's error of that
// name is 409 under kAdmin. The preflight case shows that a kind is still found when it carries a
// cause.
TEST(OperationErrors, MapByIdentityElseTheOperationsOwnStatus) {
  struct Case {
    Failed failed;
    Error error;
    int status;
  };
  const Case cases[] = {
      {Failed::kProcess, wrap(Error(supervisor::ErrAlreadyRunning), "start"), 409},
      {Failed::kProcess, withCause(supervisor::ErrPreflightFailed, Error("no pk3")), 422},
      {Failed::kProcess, Error("pid 4 still alive after SIGKILL"), 500},
      {Failed::kModSwitch, Error(mods::ErrModNotInstalled), 404},
      {Failed::kModSwitch, Error(mods::ErrInstallCheckFailed), 422},
      {Failed::kModSwitch, Error("write mod file"), 500},
      {Failed::kMasters, Error(masters::ErrNotListed), 404},
      {Failed::kMasters, wrap(Error(masters::ErrNoAnswer), "1.2.3.4:27960"), 504},
      {Failed::kMasters, Error("no masters"), 503},
      {Failed::kBans, Error(bans::ErrNotBanned), 404},
      {Failed::kBans, Error(bans::ErrNoBanTarget), 501},
      // A refusal of the game inside a failed ban is still the ban's failure.
      {Failed::kBans, wrap(admin::commandError("!ban", "no"), "game"), 502},
      {Failed::kLogin, Error(auth::ErrWrongPassword), 401},
      {Failed::kLogin, Error::typed(auth::TooManyTries{std::chrono::seconds(3)}, "too many"), 429},
      {Failed::kLogin, Error("read users"), 500},
      {Failed::kAdmin, wrap(Error(supervisor::ErrNotRunning), "!setlevel"), 409},
      {Failed::kRelay, Error(admin::ErrNotRunning), 500},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(errorStatus(c.failed, c.error), c.status) << c.error.message();
  }
  // Goes through the overload that takes the operation, so both the status lookup and the wrapped
  // text are covered.
  httpserver::Response res;
  writeError(res, Failed::kBans, wrap(Error(bans::ErrNotBanned), "unban"));
  EXPECT_EQ(res.status, 404);
  EXPECT_EQ(res.body, "{\n  \"error\": \"unban: address not banned\"\n}\n");
}

// The second and last cases have similar texts, yet only the one built from relay::ErrBadSettings
// gives 400; the plain error gives 500.
TEST(RelayErrors, MapByIdentity) {
  ErrorCase cases[] = {
      {Error(relay::ErrFlagsOnly), 501},
      {Error(relay::ErrBadSettings, "bad relay settings: the token is missing"), 400},
      {wrap(Error(relay::ErrPortTaken), "register"), 409},
      {Error(relay::ErrNotSet), 422},
      {Error(relay::ErrStillHeld), 422},
      {Error("bad relay settings"), 500},
  };
  for (const ErrorCase& c : cases)
    EXPECT_EQ(relayErrorStatus(c.error), c.status) << c.error.message();
}

TEST(WorstStatus, TakesOnlyStrictlyHigherRanks) {
  // Only the status word matters to worstStatus, so the other two fields are filler.
  auto results = [](std::initializer_list<const char*> words) {
    std::vector<preflight::CheckResult> out;
    for (const char* w : words) out.push_back({"x", w, ""});
    return out;
  };
  EXPECT_EQ(worstStatus({}), "ok");
  EXPECT_EQ(worstStatus(results({"ok", "info", "ok"})), "ok");
  EXPECT_EQ(worstStatus(results({"info", "warn", "ok"})), "warn");
  // The rank goes 1, then 2; the later "warn" and the unknown "odd" (rank 0) leave "fail" in
  // place.
  EXPECT_EQ(worstStatus(results({"warn", "fail", "warn", "odd"})), "fail");
  // Neither word ranks above 0, so the starting "ok" is returned rather than either of them.
  EXPECT_EQ(worstStatus(results({"odd", "info"})), "ok");
}

}  // namespace
}  // namespace zarvo::api

namespace zarvo::api {
namespace {

// Runs a success and then a refusal against one log sink, so that the line count at the end covers
// both.
TEST(ChangeRequest, AnswersNoContentAndLogsWhoOrMapsTheError) {
  auto sink = std::make_shared<MemoryLogSink>();
  Logger log(sink, LogLevel::kInfo);
  httpserver::Request req;
  httpserver::Response res;
  Call call{req, res, Context::background(), {}, {}, {}, {}, {}};
  // Filled only by the operation, so a value here proves that it ran.
  std::optional<Context> seen;
  changeRequest(call, log, "map", "oasis", "alice", [&](const Context& ctx) -> Status {
    seen = ctx;
    return {};
  });
  EXPECT_TRUE(seen);
  EXPECT_EQ(res.status, 204);
  EXPECT_EQ(res.body, "");
  EXPECT_NE(sink->text().find("msg=map detail=oasis by=alice"), std::string::npos);

  // The refusal gets a response of its own, so the 204 from the first call cannot affect what is
  // checked.
  httpserver::Response refused;
  Call again{req, refused, Context::background(), {}, {}, {}, {}, {}};
  changeRequest(again, log, "map", "x", "",
                [](const Context&) -> Status { return fail(admin::commandError("map", "no")); });
  EXPECT_EQ(refused.status, 422);
  // Still the one line from the success: the refused change added none.
  EXPECT_EQ(sink->lines().size(), 1u);
}

}  // namespace
}  // namespace zarvo::api
