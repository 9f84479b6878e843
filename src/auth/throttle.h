// Slows password guessing down. Sign-in tries are counted per source
// address (an IPv6 address by its /64) and per user name; the first two
// failures of either are free (a typo costs nothing), after the n-th one
// (n > 2) the next try of it must wait first * 2^(n-3), at most the cap (15 minutes for an address,
// 30 seconds for a name, so that no stranger can lock a user out for long). A success clears both.
// A try is "suspect" while its address or name has failures or another try in flight: the sign-in
// service gives suspects fewer password derivations, so that guessers cannot crowd out a user
// signing in from elsewhere.
//
// A try from a known device (a browser holding the device cookie of an earlier sign-in as that
// user) is counted per device instead of per name: guesses from elsewhere, which lock the name,
// never hold it, and its own failures hold it as long as an address's would. Its address still
// counts.
//
//   LoginThrottle throttle({}, std::chrono::steady_clock::now);
//   LoginThrottle::Verdict v = throttle.begin(address, user);
//   if (v.wait > 0s) return refuse(v.wait);      // end() is not called then
//   bool ok = check(password);
//   throttle.end(address, user, ok);
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

namespace zarvo::auth {

class LoginThrottle {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using SteadyClock = std::function<TimePoint()>;

  struct Config {
    // Failures without a wait, then the first wait.
    int free = 2;
    std::chrono::milliseconds first{std::chrono::seconds(1)};
    std::chrono::milliseconds maxAddress{std::chrono::minutes(15)};
    std::chrono::milliseconds maxUser{std::chrono::seconds(30)};
    std::chrono::milliseconds maxDevice{std::chrono::minutes(15)};
    // A key whose wait has been over this long is forgotten.
    std::chrono::milliseconds forget{std::chrono::hours(1)};
    // Keys remembered of each sort at most; past it the oldest go first.
    size_t maxKeys = 10000;
  };

  struct Verdict {
    std::chrono::seconds wait{0};  // rounded up; zero: the try goes ahead
    bool suspect = false;
  };

  // `now`: the steady clock, replaceable in tests; safe from any thread.
  LoginThrottle(Config config, SteadyClock now);

  // Starts a try, unless it must wait first (then nothing is recorded).
  // `device`: the known device's key (the device cookie's nonce), empty for
  // none; it stands in for `user`. Thread-safe.
  Verdict begin(std::string_view address, std::string_view user, std::string_view device = {});
  // Ends a try begun with a zero wait, with the same arguments. Thread-safe.
  void end(std::string_view address, std::string_view user, bool succeeded,
           std::string_view device = {});
  // Whether the address has failed lately: failures not cleared by a
  // success, the last of them less than `forget` ago. Thread-safe.
  bool failing(std::string_view address);

  // The key of an address: itself, or for IPv6 its /64 network.
  static std::string addressKey(std::string_view address);

 private:
  struct Entry {
    int failures = 0;
    int in_flight = 0;
    TimePoint until{};  // no try before
    TimePoint last{};   // the last failure or try
  };
  using Entries = std::map<std::string, Entry, std::less<>>;
  // The entries a try counts in besides its address's, its key and the cap
  // of its waits. Requires mu_.
  std::tuple<Entries*, std::string_view, std::chrono::milliseconds> second(std::string_view user,
                                                                           std::string_view device);

  void record(Entries& entries, std::string_view key, bool succeeded, std::chrono::milliseconds cap,
              TimePoint now);
  void prune(Entries& entries, TimePoint now);

  // Set at construction.
  const Config config_;
  const SteadyClock now_;

  std::mutex mu_;      // guards addresses_, users_ and devices_
  Entries addresses_;  // guarded by mu_
  Entries users_;      // guarded by mu_
  Entries devices_;    // guarded by mu_
};

}  // namespace zarvo::auth
