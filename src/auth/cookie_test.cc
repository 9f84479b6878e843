/*
 * Compares whole Set-Cookie headers, so that the order of the attributes and the absence of unset
 * ones are checked too, and runs findCookie over a table of headers.
 */
#include "auth/cookie.h"

#include <gtest/gtest.h>

namespace zarvo::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

TEST(CookieTest, SessionAndClearedCookieHeaders) {
  system_clock::time_point expires{seconds(1714564803)};  // 2024-05-01T12:00:03Z
  EXPECT_EQ(setCookieHeader(sessionCookie("abc.def", expires, false)),
            "zarvo_session=abc.def; Path=/; Expires=Wed, 01 May 2024 12:00:03 GMT; HttpOnly; "
            "SameSite=Strict");
  // The extra 999 ms must be dropped and not rounded up to 12:00:04.
  EXPECT_EQ(
      setCookieHeader(sessionCookie("abc.def", expires + std::chrono::milliseconds(999), true)),
      "zarvo_session=abc.def; Path=/; Expires=Wed, 01 May 2024 12:00:03 GMT; HttpOnly; "
      "Secure; SameSite=Strict");
  EXPECT_EQ(setCookieHeader(clearedSessionCookie(false)),
            "zarvo_session=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict");
  EXPECT_EQ(setCookieHeader(clearedSessionCookie(true)),
            "zarvo_session=; Path=/; Max-Age=0; HttpOnly; Secure; SameSite=Strict");
  // The epoch is still a set expiry, so Expires must appear; it is not taken for "none".
  EXPECT_EQ(setCookieHeader(sessionCookie("t", system_clock::time_point{}, false)),
            "zarvo_session=t; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT; HttpOnly; "
            "SameSite=Strict");
}

TEST(CookieTest, FindsTheFirstWellFormedCookieOfTheName) {
  struct Case {
    std::string header;
    std::optional<std::string> want;
  };
  // An empty string is a cookie found with no value; nullopt is no usable cookie. So
  // "zarvo_session=" and "zarvo_session" without the "=" differ. With two good pairs the first
  // wins, but a bad one is passed over for the next.
  const Case cases[] = {
      {"zarvo_session=abc.def", "abc.def"},
      {"theme=dark;zarvo_session=abc.def; other=1", "abc.def"},
      {"  zarvo_session=first ; zarvo_session=second", "first"},
      {"zarvo_session=\"quoted\"", "quoted"},
      {"zarvo_session=", ""},
      {"zarvo_session=bad\\value; zarvo_session=good", "good"},
      {"xzarvo_session=abc", std::nullopt},
      {"zarvo_session", std::nullopt},
      {"ZARVO_SESSION=abc", std::nullopt},
      {"", std::nullopt},
      {";;", std::nullopt},
  };
  for (const Case& c : cases) {
    // The header is printed on failure to tell which case it was.
    EXPECT_EQ(findCookie(c.header, kCookieName), c.want) << c.header;
  }
}

}  // namespace
}  // namespace zarvo::auth
