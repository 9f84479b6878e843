// The sign-in endpoints.
#include "api/auth_endpoints.h"

#include <nlohmann/json.hpp>

#include "api/errors.h"
#include "audit/trail.h"
#include "auth/cookie.h"
#include "auth/device.h"
#include "auth/endpoints.h"
#include "base/netaddr.h"
#include "base/text.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const Identity& identity) {
  j = Json::object();
  if (!identity.user.empty()) j["user"] = identity.user;
  j["method"] = identity.method;
}

SignInEndpoints::SignInEndpoints(const Config& cfg, const Common& common)
    : common_(common), sessions_(cfg.Sessions), secure_cookie_(cfg.SecureCookie) {}

void SignInEndpoints::addRoutes(Router& router) const {
  using E = SignInEndpoints;
  common_.add(router, *this,
              {
                  {"POST /api/v1/auth/login", kPublic, &E::login},
                  {"POST /api/v1/auth/logout", kPublic, &E::logout},
                  {"GET /api/v1/auth/me", kSignedIn, &E::me},
              });
}

void SignInEndpoints::login(Call& call) const {
  if (!sessions_) return writeError(call.res, 403, auth::kLoginDisabled);
  static constexpr std::string_view kWant = "body: want ";
  std::string user;
  std::string password;
  if (!readBody(call, auth::kBadLoginBody.substr(kWant.size()),
                {{"username", &user}, {"password", &password}}, EmptyBody::kRefused)) {
    return;
  }
  // A browser that signed in before presents its device cookie: its tries
  // are not held by the lockout of the name that guessers elsewhere cause.
  std::string device = requestCookie(call.req, auth::kDeviceCookieName).value_or("");
  Result<auth::Ticket> ticket = sessions_->Login(user, password, call.req.remoteAddr, device);
  // A name from outside goes to the log cut, as the audit trail keeps it.
  std::string logged_user(cutCodePoints(toValidUTF8(user), audit::kMaxUser));
  int refused = ticket ? 200 : errorStatus(Failed::kLogin, ticket.error());
  if (refused == 429) {
    common_.log().warn(auth::kLogLoginFailed,
                       {{"user", logged_user},
                        {"remote", joinHostPort(call.req.remoteAddr, call.req.remotePort)},
                        {"err", ticket.error()}});
    const auto* throttled = as<auth::TooManyTries>(ticket.error());
    setHeader(call.res, "Retry-After", std::to_string(throttled->retryAfter.count()));
    return writeError(call.res, refused, auth::kTooManyTries);
  }
  if (refused == 401) {
    common_.log().warn(auth::kLogLoginFailed,
                       {{"user", logged_user},
                        {"remote", joinHostPort(call.req.remoteAddr, call.req.remotePort)},
                        {"forwarded_for", call.header("X-Forwarded-For")}});
    return writeError(call.res, refused, auth::ErrWrongPassword.text());
  }
  if (!ticket) {
    common_.log().error(auth::kLogLogin, {{"err", ticket.error()}});
    return writeError(call.res, refused, auth::kLoginUnavailable);
  }
  common_.log().info(auth::kLogLogin, {{"user", user}});
  // Signed in now: the trail records the sign-in as this user's.
  call.caller = Identity{.user = user, .method = "session", .ok = true};
  setHeader(
      call.res, "Set-Cookie",
      auth::setCookieHeader(auth::sessionCookie(ticket->token, ticket->expires, secure_cookie_)));
  if (!ticket->device.empty()) {
    call.res.headers.push_back(
        {"Set-Cookie", auth::setCookieHeader(auth::deviceCookie(
                           ticket->device, ticket->deviceExpires, secure_cookie_))});
  }
  Json body = Json::object();
  body["expires_at"] = Time(ticket->expires);
  body["user"] = user;
  writeJSON(call.res, 200, body);
}

void SignInEndpoints::logout(Call& call) const {
  if (sessions_) {
    // Who signs out, known before the session ends: the trail records the
    // sign-out of a session only, never a visitor's.
    Identity who = common_.identify(call);
    if (who.ok) call.caller = who;
    if (std::optional<std::string> token = sessionToken(call.req)) sessions_->Logout(*token);
  }
  setHeader(call.res, "Set-Cookie",
            auth::setCookieHeader(auth::clearedSessionCookie(secure_cookie_)));
  writeNoContent(call.res);
}

void SignInEndpoints::me(Call& call) const {
  writeJSON(call.res, 200, call.caller ? *call.caller : common_.identify(call));
}

}  // namespace zarvo::api
