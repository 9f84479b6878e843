// The session cookie `zarvo_session`: set at sign-in with the token, cleared
// at sign-out, read back from the Cookie request header.
//
//   Cookie c = sessionCookie(ticket.token, ticket.expires, config.SecureCookie);
//   response.set_header("Set-Cookie", setCookieHeader(c));
//   std::optional<std::string> token = findCookie(request_cookie_header, kCookieName);
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::auth {

inline constexpr std::string_view kCookieName = "zarvo_session";

// A cookie as a Set-Cookie header sets it.
struct Cookie {
  std::string name;
  std::string value;
  std::string path;
  // An absolute expiry ("Expires=..."), when set.
  std::optional<std::chrono::system_clock::time_point> expires;
  // A maximum age in seconds ("Max-Age=..."), when set; 0 deletes the cookie.
  std::optional<int> max_age;
  bool http_only = false;
  bool secure = false;
  std::string same_site;  // "Strict", "Lax", "None", or empty for none
};

// The cookie of a sign-in: zarvo_session=<token>, Path=/, Expires at the
// token's expiry (no Max-Age), HttpOnly, Secure when `secure`,
// SameSite=Strict.
Cookie sessionCookie(std::string token, std::chrono::system_clock::time_point expires, bool secure);

// The cookie of a sign-out: zarvo_session with an empty value, Path=/,
// Max-Age=0, HttpOnly, Secure when `secure`, SameSite=Strict.
Cookie clearedSessionCookie(bool secure);

// The value of a Set-Cookie header for the cookie, attributes in the order
// Path, Expires (an HTTP date in GMT), Max-Age, HttpOnly, Secure, SameSite:
// "zarvo_session=abc.def; Path=/; Expires=Wed, 01 May 2024 12:00:03 GMT;
// HttpOnly; SameSite=Strict".
std::string setCookieHeader(const Cookie& cookie);

// The value of the first cookie called `name` in the value of one Cookie
// request header ("a=1; zarvo_session=abc.def"); a value in double quotes
// loses them. Pairs with a value holding bytes that no cookie value may hold
// are passed over. For several Cookie headers, ask each in order.
std::optional<std::string> findCookie(std::string_view header, std::string_view name);

}  // namespace zarvo::auth
