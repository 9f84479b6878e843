#include "base/rfc3339.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace zarvo {
namespace {

using namespace std::chrono_literals;

Time at(std::chrono::sys_seconds s, std::chrono::nanoseconds extra = 0ns) {
  return Time(Time::Clock::time_point(s) + extra);
}

constexpr auto kMay1 = std::chrono::sys_days(std::chrono::year(2024) / 5 / 1);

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

}  // namespace
}  // namespace zarvo
