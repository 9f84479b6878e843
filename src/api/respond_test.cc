/*
 * Checks body decoding, JSON output and header replacement by calling the functions directly on
 * local values, without a server. Decoding tests go through decode, which binds a Record's members
 * as the targets, so each test can look at what was written or left alone.
 */
#include "api/respond.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;

struct Record {
  std::string name;
  bool on = false;
  int count = 0;
  std::vector<std::string> lines;
};

Status decode(std::string_view body, Record& r) {
  return decodeBody(body,
                    {{"name", &r.name}, {"on", &r.on}, {"count", &r.count}, {"lines", &r.lines}});
}

TEST(DecodeBody, ReadsTheFirstValueWithKeysInAnyCase) {
  Record r;
  ASSERT_TRUE(decode(R"({"NAME": "oasis", "On": true, "count": 3, "lines": ["a", "b"],
                         "other": {"x": 1}} trailing garbage)",
                     r));
  EXPECT_EQ(r.name, "oasis");
  EXPECT_TRUE(r.on);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.lines, (std::vector<std::string>{"a", "b"}));

  Record last;
  ASSERT_TRUE(decode(R"({"name": "first", "Name": "second"})", last));
  EXPECT_EQ(last.name, "second");
}

TEST(DecodeBody, EmptyOrNullSetsNothing) {
  // The record starts with values unlike the defaults, so a target that was reset would show as
  // clearly as one that was set.
  for (std::string_view body : {"", "  \r\n", "null"}) {
    Record r{"kept", true, 7, {}};
    ASSERT_TRUE(decode(body, r)) << body;
    EXPECT_EQ(r.name, "kept");
    EXPECT_EQ(r.count, 7);
  }
  Record r{"kept", true, 7, {}};
  ASSERT_TRUE(decode(R"({"name": null})", r));
  EXPECT_EQ(r.name, "kept");
}

TEST(DecodeBody, RefusesBadInput) {
  // The text around the 5000 letters brings this to 5012 bytes, past the default limit of 4096.
  std::string big = R"({"name": ")" + std::string(5000, 'x') + R"("})";
  // The JSON itself is 13 bytes and valid; the blanks bring the total to 4109, so size alone
  // causes the refusal.
  std::string padded = R"({"name": "x"})" + std::string(4096, ' ');
  std::string_view cases[] = {
      big,
      padded,            // the limit counts the whole body
      "{",               // cut short
      "{'name': 'x'}",   // not JSON
      R"({"name": 5})",  // wrong types
      R"({"on": "true"})",
      R"({"count": 1.5})",
      R"({"count": 1e2})",
      R"({"count": 99999999999})",
      R"({"lines": ["a", 1]})",
      R"({"lines": "a"})",
      R"(["name"])",  // not an object
      R"("name")",
      "{\"name\": \"\xff\xfe\"}",  // not UTF-8
  };
  for (std::string_view body : cases) {
    Record r;
    EXPECT_FALSE(decode(body, r)) << body.substr(0, 60);
  }
}

TEST(JsonText, IndentsKeepsMarkupCharactersAndRepairsBytes) {
  Json j = Json::object();
  j["error"] = "<b>&</b>";
  // The invalid byte 0xff comes out as the three bytes ef bf bd, the UTF-8 form of U+FFFD.
  j["raw"] = std::string("a\xff", 2);
  EXPECT_EQ(jsonText(j), "{\n  \"error\": \"<b>&</b>\",\n  \"raw\": \"a\xef\xbf\xbd\"\n}\n");
}

TEST(WriteError, WritesOneErrorKey) {
  httpserver::Response res;
  writeError(res, 401, "authentication required");
  EXPECT_EQ(res.status, 401);
  EXPECT_EQ(res.body, "{\n  \"error\": \"authentication required\"\n}\n");
  EXPECT_EQ(res.header("Content-Type"), "application/json");
}

TEST(SetHeader, ReplacesEarlierValuesAndRefusesLineBreaks) {
  httpserver::Response res;
  setHeader(res, "Cache-Control", "no-store");
  setHeader(res, "cache-control", "no-cache");
  ASSERT_EQ(res.headers.size(), 1u);
  EXPECT_EQ(res.header("Cache-Control"), "no-cache");

  // A value that would end the header and start another is not sent.
  setHeader(res, "Location", "/ok");
  setHeader(res, "Location", "/x\r\nSet-Cookie: a=b");
  // Here the name holds the break. Together with the refused Location, which also removed "/ok",
  // this leaves Cache-Control as the one header.
  setHeader(res, "X-A\nB", "1");
  EXPECT_EQ(res.header("Location"), std::nullopt);
  EXPECT_EQ(res.headers.size(), 1u);
}

}  // namespace
}  // namespace zarvo::api
