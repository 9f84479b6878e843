/*
 * Turns cookies into Set-Cookie header text and finds a named cookie in a Cookie request header.
 * The two session cookie makers fill in a Cookie, and setCookieHeader writes out the attributes
 * that are set. findCookie handles only names and values, since a request carries no attributes.
 * No state is kept between calls.
 */
#include "auth/cookie.h"

#include <fmt/format.h>
#include <time.h>

namespace zarvo::auth {

namespace {

// An HTTP date: "Wed, 01 May 2024 12:00:03 GMT", independent of the locale.
std::string httpDate(std::chrono::system_clock::time_point t) {
  // Indexed by tm_wday, where 0 is Sunday, and tm_mon, where 0 is January, so the order of the
  // names matters.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // floor goes to the earlier second, so 12:00:03.999 is written as 12:00:03 and a cookie is never
  // dated past its expiry.
  time_t seconds =
      std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(t));
  struct tm tm {};
  ::gmtime_r(&seconds, &tm);
  // tm_year counts from 1900: 124 gives 2024.
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Bytes a cookie value may hold (RFC 6265 cookie-octet, and the blank and
// comma that browsers accept).
bool valueByte(char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != ';' && c != '\\'; }

std::string_view trimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Nothing means a refused value, which differs from an empty one: "" in quotes gives an empty
// value, while a lone quote is no pair and fails the byte check.
std::optional<std::string_view> cookieValue(std::string_view raw) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    raw = raw.substr(1, raw.size() - 2);
  }
  for (char c : raw) {
    if (!valueByte(c)) return std::nullopt;
  }
  return raw;
}

}  // namespace

Cookie sessionCookie(std::string token, std::chrono::system_clock::time_point expires,
                     bool secure) {
  return Cookie{.name = std::string(kCookieName),
                .value = std::move(token),
                .path = "/",
                .expires = expires,
                .max_age = std::nullopt,
                .http_only = true,
                .secure = secure,
                .same_site = "Strict"};
}

// Path must match the one in sessionCookie, or the browser would keep the old cookie beside this
// one.
Cookie clearedSessionCookie(bool secure) {
  return Cookie{.name = std::string(kCookieName),
                .value = "",
                .path = "/",
                .expires = std::nullopt,
                .max_age = 0,
                .http_only = true,
                .secure = secure,
                .same_site = "Strict"};
}

std::string setCookieHeader(const Cookie& cookie) {
  std::string out = cookie.name + "=" + cookie.value;
  if (!cookie.path.empty()) out += "; Path=" + cookie.path;
  if (cookie.expires) out += "; Expires=" + httpDate(*cookie.expires);
  // Tests whether an age is set, not its value, so that the 0 that deletes a cookie is written.
  if (cookie.max_age) out += fmt::format("; Max-Age={}", *cookie.max_age);
  if (cookie.http_only) out += "; HttpOnly";
  if (cookie.secure) out += "; Secure";
  if (!cookie.same_site.empty()) out += "; SameSite=" + cookie.same_site;
  return out;
}

std::optional<std::string> findCookie(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    size_t end = header.find(';');
    std::string_view pair = trimBlanks(header.substr(0, end));
    // Drops the pair and its semicolon before any `continue`, so every round shortens the header
    // and the loop ends.
    header.remove_prefix(end == std::string_view::npos ? header.size() : end + 1);
    size_t eq = pair.find('=');
    // Names match exactly, including case. Only the first "=" splits, so a value may contain more
    // of them.
    if (eq == std::string_view::npos || pair.substr(0, eq) != name) continue;
    std::optional<std::string_view> value = cookieValue(pair.substr(eq + 1));
    // A refused value does not end the search; a later pair of the same name can still match.
    if (value) return std::string(*value);
  }
  return std::nullopt;
}

}  // namespace zarvo::auth
