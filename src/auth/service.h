// The sign-in service: users sign in with a name and a password and get a
// session token for the cookie; every signed-in request is checked with
// Session. There is no session table: a token is valid while its signature
// holds, its expiry has not passed, it has not been signed out, and its
// user's password is still the one it was issued under. Only signed-out
// tokens are remembered, in memory, until they expire.
//
//   Service sessions(users_file, *LoadKey(key_file), std::chrono::hours(12),
//                    std::chrono::system_clock::now);
//   Result<Ticket> t = sessions.Login("alice", password);   // one PBKDF2 run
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

#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::auth {

// The failure of a sign-in with an unknown user or a wrong password.
inline const ErrorKind ErrWrongPassword{"wrong username or password"};

// The wall clock; replaceable in tests. Must be safe to call from any thread.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// A signed-in session: the token for the cookie and its expiry (whole
// seconds).
struct Ticket {
  std::string token;
  std::chrono::system_clock::time_point expires;
};

// The operations the API needs from the sign-in service.
class Sessions {
 public:
  virtual ~Sessions() = default;
  // Checks the password and issues a token. Errors: ErrWrongPassword, or a
  // users file read error (to be logged, not shown).
  [[nodiscard]] virtual Result<Ticket> Login(std::string_view user, std::string_view password) = 0;
  // The user of a valid session token; nothing for any invalid, expired,
  // signed-out or outdated token.
  virtual std::optional<std::string> Session(std::string_view token) const = 0;
  // Signs the token out until its expiry; anything else is ignored.
  virtual void Logout(std::string_view token) = 0;
};

class Service final : public Sessions {
 public:
  // `users`: the users file's path, read anew at every sign-in and check;
  // `key`: the session key (LoadKey); `ttl`: the session lifetime; `now`: the
  // clock.
  Service(std::string users, std::string key, Duration ttl, Clock now);

  // Sign-ins run one at a time, each costing one password derivation (an
  // unknown user is checked against a decoy hash so that it costs the same),
  // which bounds the rate of guessing. Thread-safe.
  Result<Ticket> Login(std::string_view user, std::string_view password) override;
  // One HMAC, one SHA-256 and one read of the users file; never blocks on
  // a sign-in. Thread-safe.
  std::optional<std::string> Session(std::string_view token) const override;
  // Also drops the signed-out tokens that have expired. Thread-safe.
  void Logout(std::string_view token) override;

  // The number of signed-out tokens remembered, for tests.
  size_t revokedCount() const;

 private:
  int64_t nowSeconds() const;
  Result<std::string> decoyHash();  // requires login_mu_

  // Set at construction.
  const std::string users_;
  const std::string key_;
  const Duration ttl_;
  const Clock now_;

  // Held for the whole of each sign-in; guards decoy_.
  std::mutex login_mu_;
  std::optional<std::string> decoy_;  // guarded by login_mu_; made at first need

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
// session_ttl).
[[nodiscard]] Result<std::unique_ptr<Service>> newSessions(const SessionsConfig& config,
                                                           const Logger& logger);

}  // namespace zarvo::auth
