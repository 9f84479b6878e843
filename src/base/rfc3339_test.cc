/*
 * Checks the text form of Time in both directions with tables of cases: formatting and reading
 * back, offsets and refused forms, and agreement with the JSON time reader. Rows pair an input
 * with the expected result, and std::nullopt stands where a reader must refuse. Expected instants
 * are built by at() from kMay1 without calling the parser, so a parser error cannot hide in the
 * expected value. Single checks after the tables pin error kinds and messages.
 */
#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zarvo {
namespace {

using namespace std::chrono_literals;

// The fraction comes separately in `extra` because sys_seconds counts whole seconds only: kMay1 +
// 12h + 3s with 500ms gives 12:00:03.5.
Time at(std::chrono::sys_seconds s, std::chrono::nanoseconds extra = 0ns) {
  return Time(Time::Clock::time_point(s) + extra);
}

constexpr auto kMay1 = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1);

// Fractions lose trailing zeros, so 500ms prints as .5, while 1ns needs all nine digits. The 1969
// row lies 0.75 s before the epoch, and its fraction still counts forward from 23:59:59, giving
// .25.
TEST(RFC3339Test, FormatsUTCWithTheFractionItHas) {
  struct Case {
    Time t;
    std::string want;
  } cases[] = {
      {at(kMay1 + 12h + 3s), "2024-05-01T12:00:03Z"},
      {at(kMay1 + 12h + 3s, 500ms), "2024-05-01T12:00:03.5Z"},
      {at(kMay1, 1ns), "2024-05-01T00:00:00.000000001Z"},
      {at(std::chrono::sys_days(std::chrono::year(1969) / 12 / 31) + 23h + 59min + 59s, 250ms),
       "1969-12-31T23:59:59.25Z"},
      {Time(), "0001-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatRFC3339(c.t), c.want);
    Result<Time> back = parseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want << ": " << back.error().message();
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

// The offset is subtracted from the written clock time: 14:00:03+02:00 is 12:00:03 UTC, and
// 23:30:03-12:30 on 30 April is 12:00:03 on 1 May. The 2300 and 1600 rows have a correct form but
// fall outside the clock's range.
TEST(RFC3339Test, ReadsOffsetsAndRefusesOtherForms) {
  struct Case {
    std::string text;
    std::optional<Time> want;  // nullopt: an error
  } cases[] = {
      {"2024-05-01T14:00:03+02:00", at(kMay1 + 12h + 3s)},
      {"2024-04-30T23:30:03.125-12:30", at(kMay1 + 12h + 3s, 125ms)},
      {"2024-05-01T12:00:03.1234567891Z", at(kMay1 + 12h + 3s, 123456789ns)},
      {"0001-01-01T02:00:00+02:00", Time()},
      {"2024-05-01 12:00:03Z", std::nullopt},
      {"2024-05-01t12:00:03z", std::nullopt},
      {"2024-05-01T12:00:03", std::nullopt},
      {"2024-05-01T12:00:03.Z", std::nullopt},
      {"2024-05-01T12:00:03+0200", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-02-30T12:00:00Z", std::nullopt},
      {"2024-05-01T12:00:60Z", std::nullopt},
      {"2300-01-01T00:00:00Z", std::nullopt},
      {"1600-01-01T00:00:00Z", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Time> got = parseRFC3339(c.text);
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
  EXPECT_EQ(parseRFC3339("yesterday").error().message(), "bad time \"yesterday\"");
  EXPECT_EQ(parseRFC3339("2300-01-01T00:00:00Z").error().message(),
            "time \"2300-01-01T00:00:00Z\" out of range");
}

// Both readers of date-time text are one: JSON time is the RFC 3339 form held
// to UTC, whose year-1 zero text is out of range.
TEST(RFC3339Test, JSONTimeReadsTheSameFormInUTCOnly) {
  // The epoch reads as Time() in both readers, while the year-1 text does so only in parseRFC3339.
  // "+024" puts a sign where a digit belongs, which a lenient number reader could take.
  struct Case {
    std::string text;
    std::optional<Time> rfc3339;  // nullopt: refused
    std::optional<Time> json;
  } cases[] = {
      {"2024-05-01T12:00:03Z", at(kMay1 + 12h + 3s), at(kMay1 + 12h + 3s)},
      {"2024-05-01T12:00:03.5Z", at(kMay1 + 12h + 3s, 500ms), at(kMay1 + 12h + 3s, 500ms)},
      {"2024-05-01T12:00:03.1234567891Z", at(kMay1 + 12h + 3s, 123456789ns),
       at(kMay1 + 12h + 3s, 123456789ns)},
      {"1970-01-01T00:00:00Z", Time(), Time()},
      {"2024-05-01T14:00:03+02:00", at(kMay1 + 12h + 3s), std::nullopt},
      {"2024-05-01T12:00:03+00:00", at(kMay1 + 12h + 3s), std::nullopt},
      {"0001-01-01T00:00:00Z", Time(), std::nullopt},
      {"0001-01-01T00:00:00.000Z", Time(), std::nullopt},
      {"2016-12-31T23:59:60Z", std::nullopt, std::nullopt},
      {"2024-05-01T12:00:03.Z", std::nullopt, std::nullopt},
      {"2024-05-01T12:00:03.5", std::nullopt, std::nullopt},
      {"2024-05-01T12:00:03Z ", std::nullopt, std::nullopt},
      {"2024-05-01T12:00:03ZZ", std::nullopt, std::nullopt},
      {"+024-05-01T12:00:03Z", std::nullopt, std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    Result<Time> rfc = parseRFC3339(c.text);
    Result<Time> json = parseJSONTimeText(c.text);
    EXPECT_EQ(rfc.has_value(), c.rfc3339.has_value()) << c.text;
    EXPECT_EQ(json.has_value(), c.json.has_value()) << c.text;
    // Presence was compared above with EXPECT, which does not stop the test, so values are read
    // only when both sides have one.
    if (rfc && c.rfc3339) {
      EXPECT_EQ(*rfc, *c.rfc3339) << c.text;
    }
    if (json && c.json) {
      EXPECT_EQ(*json, *c.json) << c.text;
    }
  }
  EXPECT_TRUE(is(parseRFC3339("2024-05-01").error(), ErrBadTime));
  EXPECT_TRUE(is(parseRFC3339("2300-01-01T00:00:00Z").error(), ErrTimeOutOfRange));
  EXPECT_EQ(parseJSONTimeText("0001-01-01T00:00:00Z").error().message(),
            R"(jsontime: date "0001-01-01T00:00:00Z" out of range)");
  EXPECT_EQ(parseJSONTimeText("2300-01-01T00:00:00Z").error().message(),
            R"(jsontime: date "2300-01-01T00:00:00Z" out of range)");
  // An offset is a bad form for JSON time, even +00:00, which names the same instant as Z.
  EXPECT_EQ(parseJSONTimeText("2024-05-01T12:00:03+00:00").error().message(),
            R"(jsontime: bad date "2024-05-01T12:00:03+00:00")");
}

}  // namespace
}  // namespace zarvo
