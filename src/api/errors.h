// How the errors of other components become HTTP answers, and the worst of
// a list of health statuses. Private to the API.
//
//   if (Status s = control->Set(ctx, id, value); !s) return writeControlError(call.res, s.error());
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

// Errors of the game control and its admin console: control::ErrUnknown
// 404, control::ErrNotAvailable 501, control::ErrBadValue 400, an
// admin::CommandError 422, admin::ErrNotRunning 409 with exactly "server not
// running", anything else 503; checked in that order, wrapped anywhere in
// the chain.
int controlErrorStatus(const Error& error);
void writeControlError(httpserver::Response& res, const Error& error);

// Errors of the admin systems: admin::ErrUnknownLevel, ErrBadGUID and
// ErrBadSlot 400, an admin::CommandError 422, admin::ErrNotRunning 409 (its
// own text), anything else 503.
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
