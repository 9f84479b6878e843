/*
 * Pins the exact output of the target functions on short fixed inputs. Optional results are
 * compared directly with strings or nullopt, which keeps an empty value apart from no value.
 */
#include "api/urls.h"

#include <gtest/gtest.h>

namespace zarvo::api {
namespace {

// Only whole segments count as dots: ".hidden" and "..x" are ordinary names and stay.
TEST(CleanPath, RemovesDoubledSlashesAndDotSegments) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/", "/"},           {"//", "/"},
      {"/a//b", "/a/b"},    {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},    {"/../../b", "/b"},
      {"/a/b/..", "/a"},    {"/a/b/../", "/a/"},
      {"/a/./b/", "/a/b/"}, {"/api/v1/status", "/api/v1/status"},
      {"/a/b/", "/a/b/"},   {"/.hidden/..x", "/.hidden/..x"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPath(c.in), c.want) << c.in;
}

TEST(PercentDecode, DecodesEscapesAndRefusesMalformedOnes) {
  EXPECT_EQ(percentDecode("/a/%2e%2E/b", false), "/a/../b");
  EXPECT_EQ(percentDecode("a+b%20c", true), "a b c");
  EXPECT_EQ(percentDecode("a+b", false), "a+b");
  // The expected string is built with a count, since a literal "\0" would compare as empty.
  EXPECT_EQ(percentDecode("%00", false), std::string(1, '\0'));
  EXPECT_EQ(percentDecode("%zz", false), std::nullopt);
  EXPECT_EQ(percentDecode("%4", false), std::nullopt);
  EXPECT_EQ(percentDecode("abc%", false), std::nullopt);
}

TEST(EscapePath, NeverLetsABackslashOrControlByteIntoALocation) {
  // "/\evil.example" would be a host-relative redirect for a browser.
  EXPECT_EQ(escapePath("/\\evil.example"), "/%5Cevil.example");
  // Escaping works on bytes, so the two-byte UTF-8 character becomes two escapes, "%C3%A9".
  EXPECT_EQ(escapePath("/a b\r\n\xc3\xa9"), "/a%20b%0D%0A%C3%A9");
  EXPECT_EQ(escapePath("/api/v1/masters/servers/1.2.3.4:27960"),
            "/api/v1/masters/servers/1.2.3.4:27960");
  EXPECT_EQ(escapeQuery("a=1&b=x y\\"), "a=1&b=x%20y%5C");
}

TEST(QueryValue, GivesTheFirstDecodedValue) {
  EXPECT_EQ(queryValue("ordering=+-name&ordering=x", "ordering"), " -name");
  EXPECT_EQ(queryValue("a=1&tail=5", "tail"), "5");
  EXPECT_EQ(queryValue("tail", "tail"), "");
  // The malformed first pair is skipped and the search goes on to the next one with the same key.
  EXPECT_EQ(queryValue("tail=%zz&tail=7", "tail"), "7");
  EXPECT_EQ(queryValue("a=1", "tail"), std::nullopt);
  EXPECT_EQ(queryValue("", "tail"), std::nullopt);
}

}  // namespace
}  // namespace zarvo::api
