#include "auth/service.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>

#include "auth/key.h"
#include "auth/password.h"
#include "auth/token.h"
#include "auth/users.h"
#include "base/syserror.h"

namespace zarvo::auth {

namespace {

// What unknown users are checked against; its value does not matter, only
// that checking it costs what checking a real hash costs.
constexpr std::string_view kDecoyText = "zarvo decoy password";

bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

Service::Service(std::string users, std::string key, Duration ttl, Clock now)
    : users_(std::move(users)), key_(std::move(key)), ttl_(ttl), now_(std::move(now)) {}

int64_t Service::nowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()).count();
}

Result<std::string> Service::decoyHash() {
  if (!decoy_) {
    Result<std::string> hash = Hash(kDecoyText);
    if (!hash) return fail(hash.error());
    decoy_ = std::move(*hash);
  }
  return *decoy_;
}

Result<Ticket> Service::Login(std::string_view user, std::string_view password) {
  std::lock_guard lock(login_mu_);
  Result<Users> users = readUsers(users_);
  if (!users) return fail(users.error());
  auto found = users->find(user);
  if (found == users->end()) {
    Result<std::string> decoy = decoyHash();
    if (!decoy) return fail(decoy.error());
    (void)verifyPassword(password, *decoy);
    return fail(ErrWrongPassword);
  }
  if (!verifyPassword(password, found->second)) return fail(ErrWrongPassword);
  auto expires = std::chrono::floor<std::chrono::seconds>(now_() + ttl_);
  Claims claims{found->first, expires.time_since_epoch().count(), fingerprint(found->second)};
  return Ticket{signToken(claims, key_), expires};
}

std::optional<std::string> Service::Session(std::string_view token) const {
  std::optional<Claims> claims = checkToken(token, key_);
  if (!claims || nowSeconds() >= claims->exp) return std::nullopt;
  {
    std::lock_guard lock(revoked_mu_);
    if (revoked_.contains(signaturePart(token))) return std::nullopt;
  }
  Result<Users> users = readUsers(users_);
  if (!users) return std::nullopt;
  auto found = users->find(claims->sub);
  if (found == users->end() || !sameText(fingerprint(found->second), claims->fp)) {
    return std::nullopt;
  }
  return claims->sub;
}

void Service::Logout(std::string_view token) {
  std::optional<Claims> claims = checkToken(token, key_);
  int64_t now = nowSeconds();
  std::lock_guard lock(revoked_mu_);
  std::erase_if(revoked_, [now](const auto& entry) { return entry.second <= now; });
  if (claims && claims->exp > now) {
    revoked_.emplace(std::string(signaturePart(token)), claims->exp);
  }
}

size_t Service::revokedCount() const {
  std::lock_guard lock(revoked_mu_);
  return revoked_.size();
}

Result<std::unique_ptr<Service>> newSessions(const SessionsConfig& config, const Logger& logger) {
  if (config.users_file.empty()) return std::unique_ptr<Service>();
  std::string key_file =
      config.session_key_file.empty() ? config.users_file + ".key" : config.session_key_file;
  Result<std::string> key = LoadKey(key_file);
  if (!key) return fail(wrap(key.error(), "session key"));
  struct stat st {};
  if (::stat(config.users_file.c_str(), &st) != 0 && errno == ENOENT) {
    logger.warn("no users yet: add one with zarvo passwd",
                {{"users_file", config.users_file},
                 {"err", errnoError(errno, "stat " + config.users_file)}});
  }
  logger.info(
      "UI login enabled",
      {{"users_file", config.users_file}, {"session_key", key_file}, {"session_ttl", config.ttl}});
  return std::make_unique<Service>(config.users_file, std::move(*key), config.ttl, config.now);
}

}  // namespace zarvo::auth
