// Texts of the sign-in endpoints (POST /api/v1/auth/login, POST
// /api/v1/auth/logout), kept beside the service so that the API writes them
// exactly.
//
// Sign-in:
//   - no Sessions:           403 kLoginDisabled
//   - empty/bad/mistyped body: 400 kBadLoginBody
//   - ErrWrongPassword:      warning record kLogLoginFailed with `user` (the
//                            name given), `remote` (peer address:port) and
//                            `forwarded_for` (the X-Forwarded-For header as it
//                            stands, empty when absent); 401 with the error's
//                            text
//   - another error:         error record kLogLogin with `err`; 500
//                            kLoginUnavailable
//   - success:               info record kLogLogin with `user`; Set-Cookie
//                            sessionCookie(...), then Set-Cookie
//                            deviceCookie(...) (device.h); 200 {"expires_at":
//                            <JSON time of Ticket::expires>, "user": <the
//                            name given>}
// The zarvo_device cookie the request carries, if any, goes to Login.
// Sign-out: Logout with the first zarvo_session cookie when there is one and
// a service; then Set-Cookie clearedSessionCookie(...) and 204, always.
//
// Passwords, hashes, tokens and keys never go into a record.
#pragma once

#include <string_view>

namespace zarvo::auth {

inline constexpr std::string_view kLoginDisabled = "login disabled on this server";
inline constexpr std::string_view kBadLoginBody =
    "body: want {\"username\": \"...\", \"password\": \"...\"}";
inline constexpr std::string_view kLoginUnavailable = "login unavailable, see zarvo's logs";
inline constexpr std::string_view kLogLoginFailed = "login failed";
inline constexpr std::string_view kLogLogin = "login";

}  // namespace zarvo::auth
