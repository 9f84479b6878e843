// How the errors of other components become HTTP answers, and the worst of
// a list of health statuses. Private to the API.
//
// One table (errors.cc) holds every error kind an endpoint answers with a
// status of its own, by the kind of operation that failed; the endpoints
// never test kinds to choose a status.
//
//   if (Status s = control->Set(ctx, id, value); !s) return writeControlError(call.res, s.error());
//   if (!lifted) return writeError(call.res, Failed::kBans, lifted.error());
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "api/respond.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "preflight/checker.h"

namespace zarvo::api {

// The kinds of operation whose errors the table maps, each with its rows
// and its status for any other error.
enum class Failed {
  kControl,    // the game control and its admin console (503 otherwise)
  kAdmin,      // the admin systems (503 otherwise)
  kRelay,      // the relay settings and client (500 otherwise)
  kProcess,    // the supervisor's start, stop and restart (500 otherwise)
  kModSwitch,  // switching the mod (500 otherwise)
  kMasters,    // a master server's details of a server (503 otherwise)
  kBans,       // the ban manager's ban and unban (502 otherwise)
  kLogin,      // signing in (500 otherwise)
};

// The status of `error` after an operation of `failed`: that of the first
// row of the operation whose error kind is anywhere in the chain (or whose
// typed error, admin::CommandError or auth::TooManyTries, is), else
// the operation's status for any other error. The game's "server not
// running", the admin console's and the supervisor's alike, is 409 wherever
// it has a row.
int errorStatus(Failed failed, const Error& error);

// Answers `error` with errorStatus and the error's own text.
void writeError(httpserver::Response& res, Failed failed, const Error& error);

// Errors of the game control and its admin console: control::ErrUnknown
// 404, control::ErrNotAvailable 501, control::ErrBadValue 400, an
// admin::CommandError 422, "server not running" 409 with exactly that text,
// anything else 503; checked in that order, wrapped anywhere in the chain.
int controlErrorStatus(const Error& error);
void writeControlError(httpserver::Response& res, const Error& error);

// Errors of the admin systems: admin::ErrUnknownLevel, ErrBadGUID and
// ErrBadSlot 400, an admin::CommandError 422, "server not running" 409 (the
// error's own text), anything else 503.
int adminErrorStatus(const Error& error);
void writeAdminError(httpserver::Response& res, const Error& error);

// Errors of the relay settings and client: relay::ErrFlagsOnly 501,
// ErrBadSettings 400, ErrPortTaken 409, ErrNotSet and ErrStillHeld 422,
// anything else 500.
int relayErrorStatus(const Error& error);
void writeRelayError(httpserver::Response& res, const Error& error);

// A change request: runs the operation with the request's context; a
// failure is answered through writeControlError; a success is logged at
// info level with the label as the message and the attributes `detail` and
// `by` (the caller's user, empty for the bearer token), and answered 204.
// A change sent that the game has not read yet (control::ErrPending) is
// logged so and answered 202 {"pending": true}.
void changeRequest(Call& call, const Logger& log, std::string_view label, std::string_view detail,
                   std::string_view by,
                   const std::function<zarvo::Status(const Context&)>& operation);

// The rank of a health status word: "warn" 1, "fail" 2, any other 0.
int statusRank(std::string_view status);

// The worst status of the results: starting from "ok", a result's status
// replaces it only when its rank is strictly higher (so the first "fail"
// stays, and "info" never shows).
std::string worstStatus(const std::vector<preflight::CheckResult>& results);

}  // namespace zarvo::api
