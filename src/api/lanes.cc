/*
 * Places a request by the first check that decides. Proof of identity is tried first, then a
 * browser known from an earlier sign-in, and last the failures recorded for the address. So a
 * valid session outranks a bad address. Without a session service only the bearer token can raise
 * a request, and nothing can lower it.
 */
#include "api/lanes.h"

#include <openssl/crypto.h>

#include "api/endpoints.h"
#include "auth/device.h"

namespace zarvo::api {

namespace {

constexpr std::string_view kLaneBearer = "Bearer ";
constexpr std::string_view kSignInPath = "/api/v1/auth/login";

bool laneTokenMatches(std::string_view presented, std::string_view token) {
  // Without the empty check, a bare "Bearer " would match when no token is configured.
  // CRYPTO_memcmp reads the same number of bytes from both sides, so the sizes must agree first.
  return !token.empty() && presented.size() == token.size() &&
         CRYPTO_memcmp(presented.data(), token.data(), token.size()) == 0;
}

}  // namespace

LaneChooser::LaneChooser(std::string token, std::shared_ptr<auth::Sessions> sessions)
    : token_(std::move(token)), sessions_(std::move(sessions)) {}

bool LaneChooser::authenticated(const httpserver::Request& req) const {
  std::optional<std::string_view> authorization = req.header("Authorization");
  if (authorization && authorization->starts_with(kLaneBearer)) {
    // A bearer header settles the matter alone: with a wrong token, the session cookie is not
    // consulted.
    return laneTokenMatches(authorization->substr(kLaneBearer.size()), token_);
  }
  if (!sessions_) return false;
  std::optional<std::string> session = sessionToken(req);
  return session && sessions_->Signed(*session);
}

httpserver::Lane LaneChooser::operator()(const httpserver::Request& req) const {
  if (authenticated(req)) return httpserver::Lane::kAuthenticated;
  if (!sessions_) return httpserver::Lane::kAnonymous;
  // A browser that signed in before is not held back with the guessers
  // that share its address; its own failures hold it in the sign-in.
  if (req.path == kSignInPath) {
    std::optional<std::string> device = requestCookie(req, auth::kDeviceCookieName);
    if (device && sessions_->KnownDevice(*device)) return httpserver::Lane::kAnonymous;
  }
  if (sessions_->Failing(req.remoteAddr)) return httpserver::Lane::kLow;
  return httpserver::Lane::kAnonymous;
}

}  // namespace zarvo::api
