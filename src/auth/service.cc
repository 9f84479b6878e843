/*
 * Signs users in and out and decides whether a session token still holds. A sign-in passes the
 * throttle, waits for a derivation place, is checked against the users file and yields a session
 * token and a device token. Sessions live in their tokens; the server remembers just the
 * signatures of those signed out, in a map under revoked_mu_ that can be mirrored to a file.
 * newSessions wires this up and loads that file before the service is handed out.
 */
#include "auth/service.h"

#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cerrno>

#include "auth/device.h"
#include "auth/key.h"
#include "auth/password.h"
#include "auth/token.h"
#include "auth/users.h"
#include "base/atomic_file.h"
#include "base/number.h"
#include "base/random.h"
#include "base/syserror.h"

namespace zarvo::auth {

namespace {

// What unknown users are checked against; its value does not matter, only
// that checking it costs what checking a real hash costs.
constexpr std::string_view kDecoyText = "zarvo decoy password";

// Constant-time comparison for texts of equal length; the length check comes first because
// CRYPTO_memcmp reads the same number of bytes from both.
bool sameText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// How long a try may wait for a password derivation.
constexpr auto kSuspectSlotWait = std::chrono::seconds(1);
// take blocks the calling thread, so a suspect try ties one up for a tenth of this time at most.
constexpr auto kCleanSlotWait = std::chrono::seconds(10);

constexpr std::string_view kRevokedTempPrefix = ".revoked-";

// The wait travels inside the typed error. It is raised to at least a second, so that a caller is
// never told to retry after 0 seconds.
Error tooManyTries(std::chrono::seconds wait) {
  return Error::typed(TooManyTries{std::max(wait, std::chrono::seconds(1))},
                      std::string(kTooManyTries));
}

}  // namespace

// device_key_ is derived from the member key_, as the parameter has been moved from by then.
// Members are initialised in order of declaration, so key_ must stay declared before device_key_.
Service::Service(std::string users, std::string key, Duration ttl, Clock now,
                 LoginThrottle::SteadyClock steady, LoginThrottle::Config throttle)
    : users_(std::move(users)),
      key_(std::move(key)),
      device_key_(deviceKey(key_)),
      ttl_(ttl),
      now_(std::move(now)),
      throttle_(throttle, std::move(steady)) {}

int64_t Service::nowSeconds() const {
  return std::chrono::floor<std::chrono::seconds>(now_().time_since_epoch()).count();
}

// Made on first need, as it costs a full derivation. The lock is held throughout, so simultaneous
// first callers wait for one hash instead of each making their own; a failure is not stored, and
// the next call tries again.
Result<std::string> Service::decoyHash() {
  std::lock_guard lock(decoy_mu_);
  if (!decoy_) {
    Result<std::string> hash = Hash(kDecoyText);
    if (!hash) return fail(hash.error());
    decoy_ = std::move(*hash);
  }
  return *decoy_;
}

Result<Ticket> Service::Login(std::string_view user, std::string_view password,
                              std::string_view address, std::string_view device) {
  // A device cookie counts only for the user it names.
  std::optional<Device> known =
      device.empty() ? std::nullopt : checkDevice(device, device_key_, now_());
  // An empty id stands for no known device: a valid cookie for "bob" gives no advantage to a
  // sign-in as "alice".
  std::string device_id = known && known->user == user ? known->nonce : std::string();
  LoginThrottle::Verdict verdict = throttle_.begin(address, user, device_id);
  // A throttled try leaves here without throttle_.end; each try that begin lets through reaches it
  // below.
  if (verdict.wait > std::chrono::seconds(0)) return fail(tooManyTries(verdict.wait));
  // The throttle's suspicion outranks a known device.
  Standing standing = verdict.suspect     ? Standing::kSuspect
                      : device_id.empty() ? Standing::kClean
                                          : Standing::kKnownDevice;
  // The lambda gives the place back before throttle_.end runs, and brings its several returns to
  // that one call.
  Result<Ticket> ticket = [&]() -> Result<Ticket> {
    Derivations::Place place = derivations_.take(
        standing, standing == Standing::kSuspect ? kSuspectSlotWait : kCleanSlotWait);
    if (!place) return fail(tooManyTries(std::chrono::seconds(1)));
    return check(user, password);
  }();
  throttle_.end(address, user, ticket.has_value(), device_id);
  return ticket;
}

// Reads the users file at each sign-in, so an added user or changed password counts without a
// restart.
Result<Ticket> Service::check(std::string_view user, std::string_view password) {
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
  // Cut to whole seconds because the token's exp holds seconds; the ticket and the token then name
  // the same moment.
  auto expires = std::chrono::floor<std::chrono::seconds>(now_() + ttl_);
  // The fingerprint of the stored hash ties the session to the current password: once the hash
  // changes, Session refuses the token.
  Claims claims{found->first, expires.time_since_epoch().count(), fingerprint(found->second),
                randomHex(8)};
  auto device_expires = std::chrono::floor<std::chrono::seconds>(now_() + kDeviceLifetime);
  return Ticket{signToken(claims, key_), expires,
                signDevice(found->first, device_expires, device_key_), device_expires};
}

bool Service::revoked(std::string_view token) const {
  std::lock_guard lock(revoked_mu_);
  return revoked_.contains(signaturePart(token));
}

// Checks signature, expiry and sign-out without reading the users file. A token of a deleted user
// still passes here, so use Session where the user must exist.
bool Service::Signed(std::string_view token) const {
  std::optional<Claims> claims = checkToken(token, key_);
  return claims && nowSeconds() < claims->exp && !revoked(token);
}

bool Service::Failing(std::string_view address) const { return throttle_.failing(address); }

bool Service::KnownDevice(std::string_view device) const {
  return checkDevice(device, device_key_, now_()).has_value();
}

// The checks that need no users file come first. If that file can't be read the answer is no
// session, not an error.
std::optional<std::string> Service::Session(std::string_view token) const {
  std::optional<Claims> claims = checkToken(token, key_);
  if (!claims || nowSeconds() >= claims->exp || revoked(token)) return std::nullopt;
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
  // Expired tokens are refused anyway, so their entries can go; this keeps the map from growing
  // with every sign-out.
  size_t expired =
      std::erase_if(revoked_, [now](const auto& entry) { return entry.second <= now; });
  bool added = false;
  if (claims && claims->exp > now) {
    // emplace reports false for a token already signed out, so repeating a sign-out writes
    // nothing.
    added = revoked_.emplace(std::string(signaturePart(token)), claims->exp).second;
  }
  // Written only on a change: a stranger's sign-outs of made-up tokens cost
  // no disk writes.
  if (added || expired > 0) saveRevoked();
}

// Call with revoked_mu_ held, as Logout does. The whole map is rewritten each time; when writing
// fails the sign-out still holds in memory, but a restart may forget it.
void Service::saveRevoked() {
  if (revoked_file_.empty()) return;
  std::string text;
  for (const auto& [signature, expiry] : revoked_) {
    text += std::to_string(expiry) + " " + signature + "\n";
  }
  Status written = writeFileAtomic(revoked_file_, text, 0600, kRevokedTempPrefix);
  if (!written) {
    revoked_log_.error("keep the signed-out sessions",
                       {{"file", revoked_file_}, {"err", written.error()}});
  }
}

// Lines are gathered in a local map first, so a bad line returns an error and leaves the service
// unchanged. A missing file counts as an empty list.
Status Service::keepRevokedIn(std::string path, Logger logger) {
  Result<std::string> text = readFile(path);
  if (!text && !is(text.error(), ErrNotExist)) return fail(text.error());
  std::map<std::string, int64_t, std::less<>> loaded;
  std::string_view rest = text ? std::string_view(*text) : std::string_view();
  int64_t now = nowSeconds();
  for (int line_number = 1; !rest.empty(); ++line_number) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    size_t blank = line.find(' ');
    std::optional<int64_t> expiry = parseInteger<int64_t>(line.substr(0, blank));
    // In "1714564900 abc" the blank is at 10, the expiry before it and the signature after; a line
    // without a blank, a number or a signature is refused.
    if (blank == std::string_view::npos || !expiry || blank + 1 == line.size()) {
      return failf("{}:{}: want \"<expiry> <signature>\"", path, line_number);
    }
    if (*expiry > now) loaded.emplace(std::string(line.substr(blank + 1)), *expiry);
  }
  std::lock_guard lock(revoked_mu_);
  // merge keeps the entries already in revoked_ where a signature is in both.
  revoked_.merge(loaded);
  revoked_file_ = std::move(path);
  revoked_log_ = std::move(logger);
  return {};
}

size_t Service::revokedCount() const {
  std::lock_guard lock(revoked_mu_);
  return revoked_.size();
}

Result<std::unique_ptr<Service>> newSessions(const SessionsConfig& config, const Logger& logger) {
  // A null service with no error means that sign-in is switched off, so callers must test the
  // pointer as well as the result.
  if (config.users_file.empty()) return std::unique_ptr<Service>();
  std::string key_file =
      config.session_key_file.empty() ? config.users_file + ".key" : config.session_key_file;
  Result<std::string> key = LoadKey(key_file);
  if (!key) return fail(wrap(key.error(), "session key"));
  struct stat st {};
  // Only a warning, since the users file is read again at each sign-in and may be created later.
  if (::stat(config.users_file.c_str(), &st) != 0 && errno == ENOENT) {
    logger.warn("no users yet: add one with zarvo passwd",
                {{"users_file", config.users_file},
                 {"err", errnoError(errno, "stat " + config.users_file)}});
  }
  auto service =
      std::make_unique<Service>(config.users_file, std::move(*key), config.ttl, config.now);
  // The list sits beside the key whose tokens it names: "users" gives "users.key" and
  // "users.key.revoked" by default. An unreadable list stops the start, as signed-out sessions
  // would otherwise count again.
  Status revoked = service->keepRevokedIn(key_file + ".revoked", logger);
  if (!revoked) return fail(wrap(revoked.error(), "revoked sessions"));
  logger.info(
      "UI login enabled",
      {{"users_file", config.users_file}, {"session_key", key_file}, {"session_ttl", config.ttl}});
  return service;
}

}  // namespace zarvo::auth
