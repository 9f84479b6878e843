// The device cookie `zarvo_device`: a browser that signed in as a user
// holds one, so that its later sign-ins as that user are told apart from
// guesses made elsewhere (the lockout of the user's name never holds it;
// LoginThrottle counts its failures apart).
//
// Its value is a token (token.h) with the user as `sub`, its expiry as
// `exp` and a random nonce as `jti`, signed under a key derived from the
// session key: one key file serves both, kept across restarts and handovers
// alike, and neither ever passes for the other.
//
//   std::string key = deviceKey(session_key);
//   std::string value = signDevice("alice", now + kDeviceLifetime, key);
//   std::optional<Device> d = checkDevice(value, key, now);  // d->user == "alice"
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "auth/cookie.h"

namespace zarvo::auth {

inline constexpr std::string_view kDeviceCookieName = "zarvo_device";
// How long a browser stays known after its last sign-in.
inline constexpr std::chrono::hours kDeviceLifetime{24 * 365};
// The only path the browser sends it to.
inline constexpr std::string_view kDeviceCookiePath = "/api/v1/auth/";

// A device cookie whose signature holds.
struct Device {
  std::string user;
  std::string nonce;  // the device's own key for the throttle
};

// The key of device cookies for the session key `session_key`.
std::string deviceKey(std::string_view session_key);

// A new device cookie's value for `user`, with a fresh nonce.
std::string signDevice(std::string_view user, std::chrono::system_clock::time_point expires,
                       std::string_view device_key);

// The device of a cookie value whose signature holds under `device_key`
// (compared in constant time) and whose expiry is after `now`; nothing
// otherwise.
std::optional<Device> checkDevice(std::string_view value, std::string_view device_key,
                                  std::chrono::system_clock::time_point now);

// The cookie of a sign-in: zarvo_device=<value>, Path=/api/v1/auth/,
// Expires at `expires`, HttpOnly, Secure when `secure` (as the session
// cookie), SameSite=Strict.
Cookie deviceCookie(std::string value, std::chrono::system_clock::time_point expires, bool secure);

}  // namespace zarvo::auth
