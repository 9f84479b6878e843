#include "api/errors.h"

#include <nlohmann/json.hpp>

#include "admin/errors.h"
#include "api/respond.h"
#include "control/errors.h"
#include "relay/errors.h"

namespace zarvo::api {

int controlErrorStatus(const Error& error) {
  if (is(error, control::ErrUnknown)) return 404;
  if (is(error, control::ErrNotAvailable)) return 501;
  if (is(error, control::ErrBadValue)) return 400;
  if (as<admin::CommandError>(error) != nullptr) return 422;
  if (is(error, admin::ErrNotRunning)) return 409;
  return 503;
}

void writeControlError(httpserver::Response& res, const Error& error) {
  int status = controlErrorStatus(error);
  if (status == 409) return writeError(res, status, admin::ErrNotRunning.text());
  writeError(res, status, error);
}

int adminErrorStatus(const Error& error) {
  if (is(error, admin::ErrUnknownLevel) || is(error, admin::ErrBadGUID) ||
      is(error, admin::ErrBadSlot)) {
    return 400;
  }
  if (as<admin::CommandError>(error) != nullptr) return 422;
  if (is(error, admin::ErrNotRunning)) return 409;
  return 503;
}

void writeAdminError(httpserver::Response& res, const Error& error) {
  writeError(res, adminErrorStatus(error), error);
}

int relayErrorStatus(const Error& error) {
  if (is(error, relay::ErrFlagsOnly)) return 501;
  if (is(error, relay::ErrBadSettings)) return 400;
  if (is(error, relay::ErrPortTaken)) return 409;
  if (is(error, relay::ErrNotSet) || is(error, relay::ErrStillHeld)) return 422;
  return 500;
}

void writeRelayError(httpserver::Response& res, const Error& error) {
  writeError(res, relayErrorStatus(error), error);
}

void changeRequest(Call& call, const Logger& log, std::string_view label, std::string_view detail,
                   std::string_view by,
                   const std::function<zarvo::Status(const Context&)>& operation) {
  zarvo::Status done = operation(call.ctx);
  // Sent, not yet read by the game: on its way, not in force yet.
  bool pending = !done && is(done.error(), control::ErrPending);
  if (!done && !pending) return writeControlError(call.res, done.error());
  log.info(label, {{"detail", detail}, {"by", by}, {"pending", pending}});
  if (!pending) return writeNoContent(call.res);
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["pending"] = true;
  writeJSON(call.res, 202, body);
}

int statusRank(std::string_view status) {
  if (status == preflight::kWarn) return 1;
  if (status == preflight::kFail) return 2;
  return 0;
}

std::string worstStatus(const std::vector<preflight::CheckResult>& results) {
  std::string worst(preflight::kOk);
  for (const preflight::CheckResult& r : results) {
    if (statusRank(r.status) > statusRank(worst)) worst = r.status;
  }
  return worst;
}

}  // namespace zarvo::api
