// Who the caller is, the sign-in guard, and what the endpoint groups share.
#include "api/endpoints.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <optional>
#include <utility>

#include "api/errors.h"
#include "auth/cookie.h"

namespace zarvo::api {

namespace {

// The space belongs to the prefix, and the match is case-sensitive: a header with "bearer x" is
// not taken for a token and the cookie decides.
constexpr std::string_view kBearer = "Bearer ";

// An empty configured token matches nothing, so a bare "Bearer " cannot sign in where no token is
// set. The sizes must agree before CRYPTO_memcmp, which reads token.size() bytes from both sides.
bool sameToken(std::string_view presented, std::string_view token) {
  return !token.empty() && presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace

zarvo::Logger apiLogger(const Config& cfg) {
  return cfg.Logger ? *cfg.Logger : zarvo::Logger::stderrLogger(LogLevel::kInfo);
}

std::optional<std::string> requestCookie(const httpserver::Request& req, std::string_view name) {
  for (const httpserver::Header& h : req.headers) {
    // Header names ignore case. The size test comes first because strncasecmp compares at most six
    // characters and would accept a longer name starting with "Cookie".
    if (h.name.size() != 6 || ::strncasecmp(h.name.data(), "Cookie", 6) != 0) continue;
    std::optional<std::string> value = auth::findCookie(h.value, name);
    if (value) return value;
  }
  return std::nullopt;
}

std::optional<std::string> sessionToken(const httpserver::Request& req) {
  return requestCookie(req, auth::kCookieName);
}

// The clocks fall back to the real ones here, so now() and monotonic() can call them without a
// null test.
Common::Common(const Config& cfg)
    : token_(cfg.Token),
      sessions_(cfg.Sessions),
      audit_(cfg.Audit),
      log_(apiLogger(cfg)),
      now_(cfg.Now ? cfg.Now : [] { return std::chrono::system_clock::now(); }),
      monotonic_(cfg.Monotonic ? cfg.Monotonic : [] { return std::chrono::steady_clock::now(); }) {}

std::chrono::system_clock::time_point Common::now() const { return now_(); }

std::chrono::steady_clock::time_point Common::monotonic() const { return monotonic_(); }

Identity Common::identify(const Call& call) const {
  std::string authorization = call.header("Authorization");
  // A bearer header settles the matter alone: with a wrong token the result is not ok, even if the
  // request also carries a valid session cookie.
  if (authorization.size() > kBearer.size() - 1 && authorization.starts_with(kBearer)) {
    std::string_view presented = std::string_view(authorization).substr(kBearer.size());
    return {"", "token", sameToken(presented, token_)};
  }
  if (!sessions_) return {};
  std::optional<std::string> token = sessionToken(call.req);
  if (!token) return {};
  std::optional<std::string> user = sessions_->Session(*token);
  // A cookie whose session is not found still reports the method "session", with an empty user and
  // ok false.
  return {user.value_or(""), "session", user.has_value()};
}

bool Common::signedIn(Call& call) const {
  // With neither a token nor sessions configured no credentials could succeed, so the answer is
  // 403 rather than a 401 asking for them.
  if (token_.empty() && !sessions_) {
    writeError(call.res, 403, "disabled on this server");
    return false;
  }
  if (Identity who = identify(call); who.ok) {
    // Kept only on success, so that by() need not look the session up again.
    call.caller = std::move(who);
    return true;
  }
  setHeader(call.res, "WWW-Authenticate", "Bearer");
  writeError(call.res, 401, "authentication required");
  return false;
}

std::string Common::by(const Call& call) const {
  // Handlers of public routes have no kept caller, so the request's credentials are examined here.
  return call.caller ? call.caller->user : identify(call).user;
}

void Common::change(Call& call, std::string_view label, std::string_view detail,
                    const std::function<zarvo::Status(const Context&)>& operation) const {
  changeRequest(call, log_, label, detail, by(call), operation);
}

void Common::notBuilt(Call& call) { writeError(call.res, 501, "not implemented yet"); }

std::shared_ptr<control::GameControl> currentControl(
    Call& call, const std::function<std::shared_ptr<control::GameControl>()>& control) {
  // The caller holds the returned shared_ptr while it works, which keeps this object alive even if
  // the source hands out another one meanwhile. An unset function counts as no control.
  std::shared_ptr<control::GameControl> found = control ? control() : nullptr;
  if (!found) writeError(call.res, 501, "no game control: no mod running");
  return found;
}

std::shared_ptr<admin::System> currentAdmin(
    Call& call, const std::function<std::shared_ptr<admin::System>()>& admin) {
  std::shared_ptr<admin::System> found = admin ? admin() : nullptr;
  if (!found) writeError(call.res, 501, "no admin system known for this mod (nq, jaymod)");
  return found;
}

bool setUp(Call& call, bool present, std::string_view what) {
  if (present) return true;
  writeError(call.res, 501, std::string(what) + " not set up");
  return false;
}

}  // namespace zarvo::api
