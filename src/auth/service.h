// The sign-in service: users sign in with a name and a password and get a
// session token for the cookie; every signed-in request is checked with
// Session. There is no session table: a token is valid while its signature
// holds, its expiry has not passed, it has not been signed out, and its
// user's password is still the one it was issued under. Only signed-out
// tokens are remembered until they expire, in memory and, once
// keepRevokedIn names one, in a file, so that they stay signed out across
// restarts and handovers.
//
//   Service sessions(users_file, *LoadKey(key_file), std::chrono::hours(12),
//                    std::chrono::system_clock::now);
//   Result<Ticket> t = sessions.Login("alice", password, "192.0.2.7", "");  // one PBKDF2 run
//   std::optional<std::string> user = sessions.Session(t->token);
//   sessions.Logout(t->token);
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "auth/derivations.h"
#include "auth/throttle.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::auth {

// The failure of a sign-in with an unknown user or a wrong password.
inline const ErrorKind ErrWrongPassword{"wrong username or password"};

// The payload of a sign-in refused because its address or user name failed
// too often lately: how long to wait before trying again.
struct TooManyTries {
  std::chrono::seconds retryAfter{1};
};
// The message of that refusal.
inline constexpr std::string_view kTooManyTries = "too many sign-in attempts: try again later";

// The wall clock; replaceable in tests. Must be safe to call from any thread.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A signed-in session: the token for the cookie and its expiry (whole
// seconds), and the device cookie's new value and expiry (device.h).
struct Ticket {
  std::string token;
  std::chrono::system_clock::time_point expires;
  std::string device;
  std::chrono::system_clock::time_point deviceExpires;
};

// The operations the API needs from the sign-in service.
class Sessions {
 public:
  virtual ~Sessions() = default;
  // Checks the password of a sign-in from `address` (the client's address)
  // and issues a token of its own. `device`: the device cookie the client
  // sent, empty for none. Errors: ErrWrongPassword, a TooManyTries payload
  // (a refusal before any check), or a users file read error (to be logged,
  // not shown).
  [[nodiscard]] virtual Result<Ticket> Login(std::string_view user, std::string_view password,
                                             std::string_view address, std::string_view device) = 0;
  // The user of a valid session token; nothing for any invalid, expired,
  // signed-out or outdated token.
  virtual std::optional<std::string> Session(std::string_view token) const = 0;
  // Signs the token out until its expiry; anything else is ignored.
  virtual void Logout(std::string_view token) = 0;

  // Cheap checks for choosing a request's lane on the server's I/O thread:
  // no file is read, secrets are compared in constant time.
  // Whether the token is one this service signed, unexpired and not signed
  // out (a password changed since is not seen here).
  virtual bool Signed(std::string_view /*token*/) const { return false; }
  // Whether sign-ins from the address failed lately.
  virtual bool Failing(std::string_view /*address*/) const { return false; }
  // Whether the value is a device cookie this service signed, unexpired.
  virtual bool KnownDevice(std::string_view /*device*/) const { return false; }
};

class Service final : public Sessions {
 public:
  // `users`: the users file's path, read anew at every sign-in and check;
  // `key`: the session key (LoadKey); `ttl`: the session lifetime; `now`: the
  // clock; `steady`: the clock of the sign-in throttle.
  Service(std::string users, std::string key, Duration ttl, Clock now,
          LoginThrottle::SteadyClock steady = std::chrono::steady_clock::now,
          LoginThrottle::Config throttle = {});

  // Loads the signed-out tokens kept in `path` (a missing file has none)
  // and from then on rewrites it, atomically and without the expired ones,
  // at every sign-out; a failed write is logged on `logger`. Lines are
  // "<expiry in Unix seconds> <signature>". Errors: a read error, a
  // malformed line. Call before serving.
  [[nodiscard]] Status keepRevokedIn(std::string path, Logger logger);

  // Each sign-in costs one password derivation (an unknown user is checked
  // against a decoy hash so that it costs the same). Tries are throttled
  // (LoginThrottle; a device cookie naming the user is counted per device,
  // not per name), and derivations are handed out in order of standing
  // (Derivations: known devices, then clean tries, then suspect ones, two
  // at once, one of them at most for suspect tries); a try that finds no
  // place in time is refused like a throttled one. A success issues a new
  // device cookie for kDeviceLifetime. Thread-safe.
  Result<Ticket> Login(std::string_view user, std::string_view password, std::string_view address,
                       std::string_view device) override;
  // One HMAC, one SHA-256 and one read of the users file; never blocks on
  // a sign-in. Thread-safe.
  std::optional<std::string> Session(std::string_view token) const override;
  // Also drops the signed-out tokens that have expired. Thread-safe.
  void Logout(std::string_view token) override;
  // One HMAC and a look-up each. Thread-safe.
  bool Signed(std::string_view token) const override;
  bool Failing(std::string_view address) const override;
  bool KnownDevice(std::string_view device) const override;

  // The number of signed-out tokens remembered, for tests.
  size_t revokedCount() const;

 private:
  int64_t nowSeconds() const;
  Result<std::string> decoyHash();
  Result<Ticket> check(std::string_view user, std::string_view password);
  bool revoked(std::string_view token) const;
  void saveRevoked();  // requires revoked_mu_

  // Set at construction.
  const std::string users_;
  const std::string key_;
  const std::string device_key_;
  const Duration ttl_;
  const Clock now_;

  // Thread-safe themselves.
  mutable LoginThrottle throttle_;
  Derivations derivations_{{.slots = 2, .suspectSlots = 1}};

  std::mutex decoy_mu_;               // guards decoy_
  std::optional<std::string> decoy_;  // guarded by decoy_mu_; made at first need

  // Where the signed-out tokens are kept, and what logs a failed write; set
  // by keepRevokedIn. Guarded by revoked_mu_.
  std::string revoked_file_;
  Logger revoked_log_ = Logger::discard();

  mutable std::mutex revoked_mu_;
  // Signature part of each signed-out token to its expiry in Unix seconds.
  std::map<std::string, int64_t, std::less<>> revoked_;  // guarded by revoked_mu_
};

// What the serve command builds the service from.
struct SessionsConfig {
  std::string users_file;        // empty: no sign-in
  std::string session_key_file;  // empty: users_file + ".key"
  Duration ttl = std::chrono::hours(12);
  Clock now = std::chrono::system_clock::now;
};

// The sign-in service of a serve run, or null without a users file. Loads or
// creates the key (error "session key: ..."); warns "no users yet: add one
// with zarvo passwd" (users_file, err) when the users file does not exist
// and logs "UI login enabled" (users_file, session_key: the key file's path,
// session_ttl). Signed-out tokens are kept in the key file's path +
// ".revoked" (error "revoked sessions: ...").
[[nodiscard]] Result<std::unique_ptr<Service>> newSessions(const SessionsConfig& config,
                                                           const Logger& logger);

}  // namespace zarvo::auth
