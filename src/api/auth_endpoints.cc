// Who the caller is, the authentication guard, and the sign-in endpoints.
#include <openssl/crypto.h>

#include "api/impl.h"
#include "auth/cookie.h"
#include "auth/endpoints.h"
#include "base/netaddr.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const Identity& identity) {
  j = Json::object();
  if (!identity.user.empty()) j["user"] = identity.user;
  j["method"] = identity.method;
}

namespace {

constexpr std::string_view kBearer = "Bearer ";

bool sameToken(std::string_view presented, std::string_view token) {
  return !token.empty() && presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

// The first session cookie of the request's Cookie headers.
std::optional<std::string> sessionCookie(const httplib::Request& req) {
  size_t n = req.get_header_value_count("Cookie");
  for (size_t i = 0; i < n; ++i) {
    std::optional<std::string> value =
        auth::findCookie(req.get_header_value("Cookie", i), auth::kCookieName);
    if (value) return value;
  }
  return std::nullopt;
}

}  // namespace

Identity API::Impl::identify(const Call& call) const {
  std::string authorization = call.header("Authorization");
  if (authorization.size() > kBearer.size() - 1 && authorization.starts_with(kBearer)) {
    std::string_view presented = std::string_view(authorization).substr(kBearer.size());
    return {"", "token", sameToken(presented, cfg_.Token)};
  }
  if (!cfg_.Sessions) return {};
  std::optional<std::string> token = sessionCookie(call.req);
  if (!token) return {};
  std::optional<std::string> user = cfg_.Sessions->Session(*token);
  return {user.value_or(""), "session", user.has_value()};
}

bool API::Impl::auth(Call& call) const {
  if (cfg_.Token.empty() && !cfg_.Sessions) {
    writeError(call.res, 403, "disabled on this server");
    return false;
  }
  if (Identity who = identify(call); who.ok) {
    call.caller = std::move(who);
    return true;
  }
  setHeader(call.res, "WWW-Authenticate", "Bearer");
  writeError(call.res, 401, "authentication required");
  return false;
}

void API::Impl::login(Call& call) const {
  if (!cfg_.Sessions) return writeError(call.res, 403, auth::kLoginDisabled);
  static constexpr std::string_view kWant = "body: want ";
  std::string user;
  std::string password;
  if (!readBody(call, auth::kBadLoginBody.substr(kWant.size()),
                {{"username", &user}, {"password", &password}}, EmptyBody::kRefused)) {
    return;
  }
  Result<auth::Ticket> ticket = cfg_.Sessions->Login(user, password, call.req.remote_addr);
  if (const auto* throttled = ticket ? nullptr : as<auth::TooManyTries>(ticket.error())) {
    log_.warn(auth::kLogLoginFailed,
              {{"user", user},
               {"remote", joinHostPort(call.req.remote_addr, call.req.remote_port)},
               {"err", ticket.error()}});
    setHeader(call.res, "Retry-After", std::to_string(throttled->retryAfter.count()));
    return writeError(call.res, 429, auth::kTooManyTries);
  }
  if (!ticket && is(ticket.error(), auth::ErrWrongPassword)) {
    log_.warn(auth::kLogLoginFailed,
              {{"user", user},
               {"remote", joinHostPort(call.req.remote_addr, call.req.remote_port)},
               {"forwarded_for", call.header("X-Forwarded-For")}});
    return writeError(call.res, 401, auth::ErrWrongPassword.text());
  }
  if (!ticket) {
    log_.error(auth::kLogLogin, {{"err", ticket.error()}});
    return writeError(call.res, 500, auth::kLoginUnavailable);
  }
  log_.info(auth::kLogLogin, {{"user", user}});
  setHeader(call.res, "Set-Cookie",
            auth::setCookieHeader(
                auth::sessionCookie(ticket->token, ticket->expires, cfg_.SecureCookie)));
  Json body = Json::object();
  body["expires_at"] = Time(ticket->expires);
  body["user"] = user;
  writeJSON(call.res, 200, body);
}

void API::Impl::logout(Call& call) const {
  if (cfg_.Sessions) {
    if (std::optional<std::string> token = sessionCookie(call.req)) cfg_.Sessions->Logout(*token);
  }
  setHeader(call.res, "Set-Cookie",
            auth::setCookieHeader(auth::clearedSessionCookie(cfg_.SecureCookie)));
  writeNoContent(call.res);
}

void API::Impl::me(Call& call) const {
  writeJSON(call.res, 200, call.caller ? *call.caller : identify(call));
}

}  // namespace zarvo::api
