/*
 * Turns the errors of other components into HTTP answers through one constant table. A caller
 * names the kind of operation that failed; errorStatus scans that operation's rows in order and
 * otherwise takes the operation's fallback status. The control, admin and relay helpers fix the
 * operation and write the answer. changeRequest runs an operation and answers for its success,
 * pending state or failure, using the control rows for failures. The last two functions reduce a
 * list of health results to one status word.
 */
#include "api/errors.h"

#include <nlohmann/json.hpp>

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

// The typed errors of the table, found anywhere in the chain.
bool commandRefused(const Error& error) { return as<admin::CommandError>(error) != nullptr; }
bool throttledLogin(const Error& error) { return as<auth::TooManyTries>(error) != nullptr; }

// A row of the table: after an operation of `failed`, an error with `kind`
// in its chain (or, without a kind, one that `typed` finds) answers
// `status`.
struct ErrorRow {
  Failed failed;
  const ErrorKind* kind;
  int status;
  // Must be set in a row whose kind is null, because errorStatus then calls it without a test.
  bool (*typed)(const Error&) = nullptr;
};

// An operation's rows are tried in order; the first that matches wins.
const ErrorRow kErrorRows[] = {
    {Failed::kControl, &control::ErrUnknown, 404},
    {Failed::kControl, &control::ErrNotAvailable, 501},
    {Failed::kControl, &control::ErrBadValue, 400},
    {Failed::kControl, nullptr, 422, commandRefused},
    {Failed::kControl, &admin::ErrNotRunning, 409},
    {Failed::kControl, &supervisor::ErrNotRunning, 409},

    {Failed::kAdmin, &admin::ErrUnknownLevel, 400},
    {Failed::kAdmin, &admin::ErrBadGUID, 400},
    {Failed::kAdmin, &admin::ErrBadSlot, 400},
    {Failed::kAdmin, nullptr, 422, commandRefused},
    {Failed::kAdmin, &admin::ErrNotRunning, 409},
    {Failed::kAdmin, &supervisor::ErrNotRunning, 409},

    {Failed::kRelay, &relay::ErrFlagsOnly, 501},
    {Failed::kRelay, &relay::ErrBadSettings, 400},
    {Failed::kRelay, &relay::ErrPortTaken, 409},
    {Failed::kRelay, &relay::ErrNotSet, 422},
    {Failed::kRelay, &relay::ErrStillHeld, 422},

    {Failed::kProcess, &supervisor::ErrAlreadyRunning, 409},
    {Failed::kProcess, &supervisor::ErrPreflightFailed, 422},

    {Failed::kModSwitch, &mods::ErrModNotInstalled, 404},
    {Failed::kModSwitch, &mods::ErrInstallCheckFailed, 422},

    {Failed::kMasters, &masters::ErrNotListed, 404},
    {Failed::kMasters, &masters::ErrNoAnswer, 504},

    {Failed::kBans, &bans::ErrNotBanned, 404},
    {Failed::kBans, &bans::ErrNoBanTarget, 501},

    {Failed::kLogin, nullptr, 429, throttledLogin},
    {Failed::kLogin, &auth::ErrWrongPassword, 401},
};

// The status of any other error.
int otherwiseStatus(Failed failed) {
  // There is no default, so a compiler that checks enum switches can point out a new Failed value
  // left out here; until it is added, such a value answers 500.
  switch (failed) {
    case Failed::kControl:
    case Failed::kAdmin:
    case Failed::kMasters:
      return 503;
    case Failed::kBans:
      return 502;
    case Failed::kRelay:
    case Failed::kProcess:
    case Failed::kModSwitch:
    case Failed::kLogin:
      break;
  }
  return 500;
}

}  // namespace

// The same error can answer differently by operation: an admin::CommandError is 422 after
// kControl, but kBans has no row for it, so it falls through to 502. When a chain holds several
// listed kinds, the earlier row decides, not the outermost error.
int errorStatus(Failed failed, const Error& error) {
  for (const ErrorRow& row : kErrorRows) {
    if (row.failed != failed) continue;
    bool matches = row.kind ? is(error, *row.kind) : row.typed(error);
    if (matches) return row.status;
  }
  return otherwiseStatus(failed);
}

void writeError(httpserver::Response& res, Failed failed, const Error& error) {
  // Failed is a scoped enum and does not convert to int, so passing a status picks the other
  // overload and this does not call itself.
  writeError(res, errorStatus(failed, error), error);
}

int controlErrorStatus(const Error& error) { return errorStatus(Failed::kControl, error); }

void writeControlError(httpserver::Response& res, const Error& error) {
  int status = controlErrorStatus(error);
  // Both kControl rows with 409 mean that the server is not running, so the status alone selects
  // this fixed text, without the context wrapped around the error. A new 409 row for kControl
  // would get the same text.
  if (status == 409) return writeError(res, status, admin::ErrNotRunning.text());
  writeError(res, status, error);
}

int adminErrorStatus(const Error& error) { return errorStatus(Failed::kAdmin, error); }

void writeAdminError(httpserver::Response& res, const Error& error) {
  // Unlike writeControlError, this keeps the wrapped text for a 409 too.
  writeError(res, Failed::kAdmin, error);
}

int relayErrorStatus(const Error& error) { return errorStatus(Failed::kRelay, error); }

void writeRelayError(httpserver::Response& res, const Error& error) {
  writeError(res, Failed::kRelay, error);
}

void changeRequest(Call& call, const Logger& log, std::string_view label, std::string_view detail,
                   std::string_view by,
                   const std::function<zarvo::Status(const Context&)>& operation) {
  zarvo::Status done = operation(call.ctx);
  // Sent, not yet read by the game: on its way, not in force yet.
  bool pending = !done && is(done.error(), control::ErrPending);
  // Pending arrives as an error but counts as a success: it is logged and answered 202. Any other
  // failure returns here, before the log line, so refused changes are not logged as made.
  if (!done && !pending) return writeControlError(call.res, done.error());
  log.info(label, {{"detail", detail}, {"by", by}, {"pending", pending}});
  if (!pending) return writeNoContent(call.res);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["pending"] = true;
  writeJSON(call.res, 202, body);
}

// An unknown word ranks with "ok", so a new status word stays hidden from worstStatus until it
// gets a rank here.
int statusRank(std::string_view status) {
  if (status == preflight::kWarn) return 1;
  if (status == preflight::kFail) return 2;
  return 0;
}

// An empty list gives "ok". For "warn", "fail", "warn" the ranks are 1, 2, 1: the first two each
// replace the worst so far, and the last does not.
std::string worstStatus(const std::vector<preflight::CheckResult>& results) {
  std::string worst(preflight::kOk);
  for (const preflight::CheckResult& r : results) {
    if (statusRank(r.status) > statusRank(worst)) worst = r.status;
  }
  return worst;
}

}  // namespace zarvo::api
