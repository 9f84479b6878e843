/*
 * Feeds small JSON texts to parseJSON and JsonFields and compares values and full error messages.
 * One table reads the same member as every supported type, so each row shows which types accept a
 * value and what the others answer; the other tests cover absent, null and non-object input and
 * the text of parse errors.
 */
#include "base/jsonfield.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zarvo {
namespace {

using Json = nlohmann::json;

// Each read of {"v": <value>} as each type: the error text, or "" and the
// value read.
TEST(JsonFieldsTest, ReadsEachTypeAndNamesTheMemberInErrors) {
  struct Case {
    const char* value;
    // A leading "=" marks an expected value; anything else is the reason, without the member's
    // name in front.
    std::string as_int, as_int64, as_string, as_bool, as_list;  // error or "=" value
  } cases[] = {
      {"7", "=7", "=7", "want a string", "want true or false", "want an array of strings"},
      {"-2147483648", "=-2147483648", "=-2147483648", "want a string", "want true or false",
       "want an array of strings"},
      {"2147483648", "out of range", "=2147483648", "want a string", "want true or false",
       "want an array of strings"},
      {"9223372036854775808", "out of range", "out of range", "want a string", "want true or false",
       "want an array of strings"},
      {"7.0", "want an integer", "want an integer", "want a string", "want true or false",
       "want an array of strings"},
      {"1e3", "want an integer", "want an integer", "want a string", "want true or false",
       "want an array of strings"},
      {R"("7")", "want an integer", "want an integer", "=7", "want true or false",
       "want an array of strings"},
      {"true", "want an integer", "want an integer", "want a string", "=true",
       "want an array of strings"},
      {R"(["a","b"])", "want an integer", "want an integer", "want a string", "want true or false",
       "=a b"},
      {R"(["a",1])", "want an integer", "want an integer", "want a string", "want true or false",
       "want an array of strings"},
  };
  for (const Case& c : cases) {
    Json j = Json::parse(std::string(R"({"v":)") + c.value + "}");
    JsonFields fields(j, "bans[2]");
    // The type of the first argument selects the read overload, and because it is passed by value
    // each call starts from a fresh variable. show turns that type into text for the comparison.
    auto got = [&](auto out, auto show) -> std::string {
      Status s = fields.read("v", out);
      if (!s) return s.error().message();
      return "=" + show(out);
    };
    auto number = [](auto n) { return std::to_string(n); };
    // Adds the path that the fields object was given, so the row's "out of range" becomes
    // "bans[2].v: out of range".
    auto want = [](const std::string& w) { return w.starts_with("=") ? w : "bans[2].v: " + w; };
    EXPECT_EQ(got(int{}, number), want(c.as_int)) << c.value;
    EXPECT_EQ(got(int64_t{}, number), want(c.as_int64)) << c.value;
    EXPECT_EQ(got(std::string(), [](const std::string& s) { return s; }), want(c.as_string))
        << c.value;
    EXPECT_EQ(got(false, [](bool b) { return std::string(b ? "true" : "false"); }), want(c.as_bool))
        << c.value;
    EXPECT_EQ(got(std::vector<std::string>(),
                  [](const std::vector<std::string>& v) {
                    std::string out;
                    for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
                    return out;
                  }),
              want(c.as_list))
        << c.value;
  }
}

TEST(JsonFieldsTest, AbsentOrNullLeavesTheValueAndIsMissingWhenRequired) {
  Json j = Json::parse(R"({"gone": null, "pid": 42})");
  JsonFields top(j, "");
  int pid = 7;
  EXPECT_TRUE(top.read("gone", pid));
  EXPECT_TRUE(top.read("absent", pid));
  // A value reset to zero by either read would show here, since pid started at 7.
  EXPECT_EQ(pid, 7);
  EXPECT_EQ(top.require("gone", pid).error().message(), "gone: missing");
  EXPECT_EQ(top.require("absent", pid).error().message(), "absent: missing");
  ASSERT_TRUE(top.require("pid", pid));
  EXPECT_EQ(pid, 42);

  // An array has elements but no members, so looking up "0" must not reach its first element.
  Json list = Json::array({1});
  JsonFields not_object(list, "x");
  EXPECT_EQ(not_object.find("0"), nullptr) << "a value that is not an object has no members";
  EXPECT_EQ(not_object.require("ip", pid).error().message(), "x.ip: missing");
}

TEST(ParseJSONTest, ParsesOrSaysWhereItStoppedInValidUTF8) {
  ASSERT_TRUE(parseJSON(R"({"a": [1, "x"]})"));
  EXPECT_EQ((*parseJSON("[1]"))[0], 1);
  // Positions count from 1: in "{} {}" the second brace pair starts at column 4. In the last case
  // the byte 0xFF is not valid UTF-8, and the message that quotes it has the replacement character
  // U+FFFD, bytes EF BF BD, in its place.
  struct Case {
    std::string text, want;
  } cases[] = {
      {"{",
       "parse error at line 1, column 2: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"{} {}",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected "
       "'{'; expected end of input"},
      {"\"\xff\"",
       "parse error at line 1, column 2: syntax error while parsing value - invalid "
       "string: ill-formed UTF-8 byte; last read: '\"\xEF\xBF\xBD'"},
  };
  for (const Case& c : cases) {
    Result<Json> got = parseJSON(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

}  // namespace
}  // namespace zarvo
