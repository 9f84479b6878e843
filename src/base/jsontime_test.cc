/*
 * Checks the JSON form of Time in both directions. Writing goes through the nlohmann conversions
 * and formatJSONTime; reading goes through parseJSONTime, which reports errors as a Result, and
 * get<Time>, which throws. kMay1 is the shared instant, and the tests add fractions to it to show
 * what each direction keeps.
 */
#include "base/jsontime.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using Clock = Time::Clock;

// 2024-05-01T12:00:03Z
const Clock::time_point kMay1 = Clock::time_point(1714564803s);

TEST(JSONTimeTest, WritesWholeSecondsUTCAndNullForZero) {
  EXPECT_EQ(nlohmann::json(Time(kMay1)).dump(), R"("2024-05-01T12:00:03Z")");
  EXPECT_EQ(nlohmann::json(Time(kMay1 + 999ms)).dump(), R"("2024-05-01T12:00:03Z")")
      << "the fraction is dropped, not rounded";
  EXPECT_EQ(nlohmann::json(Time()).dump(), "null");
  EXPECT_EQ(nlohmann::ordered_json(Time(Clock::time_point{})).dump(), "null");
  // Flooring takes -1.5 s to -2 s, hence 23:59:58; truncating toward zero would give 23:59:59.
  EXPECT_EQ(formatJSONTime(Time(Clock::time_point(-1500ms))), "1969-12-31T23:59:58Z")
      << "before the epoch the second is floored";
}

// Reading keeps a fraction that writing would drop, and digits past the ninth are ignored:
// .123456789123 reads as 123456789 ns.
TEST(JSONTimeTest, ReadsTheWrittenForm) {
  struct Case {
    nlohmann::json in;
    Time want;
  } cases[] = {
      {"2024-05-01T12:00:03Z", kMay1},
      {"2024-05-01T12:00:03.25Z", kMay1 + 250ms},
      {"2024-05-01T12:00:03.123456789123Z", kMay1 + 123456789ns},
      {"2024-02-29T00:00:00Z", Clock::time_point(1709164800s)},
      {nullptr, Time()},
  };
  for (const Case& c : cases) {
    Result<Time> got = parseJSONTime(c.in);
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
    EXPECT_EQ(c.in.get<Time>(), c.want) << c.in;
  }
}

TEST(JSONTimeTest, RefusesOtherFormsAndTypes) {
  // 2023 has no 29 February. The year 1 text is refused because null is the only spelling of the
  // zero time, and 2262-04-12 lies just past a signed 64-bit nanosecond count.
  for (const char* text :
       {"2024-05-01T12:00:03+02:00", "2024-05-01T12:00:03+00:00", "2024-05-01T12:00:03",
        "2024-05-01 12:00:03Z", "2024-05-01t12:00:03z", "2023-02-29T00:00:00Z",
        "2024-13-01T00:00:00Z", "2024-05-01T24:00:00Z", "2024-05-01T12:00:60Z",
        "2024-05-01T12:00:03.Z", "2024-05-01T12:00:03.1xZ", "24-05-01T12:00:03Z", "",
        "0001-01-01T00:00:00Z", "2262-04-12T00:00:00Z"}) {
    Result<Time> got = parseJSONTime(nlohmann::json(text));
    EXPECT_FALSE(got.has_value()) << text << " gave " << formatJSONTime(*got);
  }
  EXPECT_EQ(parseJSONTime(nlohmann::json("2024-05-01T12:00:03+02:00")).error().message(),
            R"(jsontime: bad date "2024-05-01T12:00:03+02:00")");
  // The number is kMay1's own count of seconds, so this also shows that a Unix time is not
  // accepted.
  for (const nlohmann::json& j :
       {nlohmann::json(1714564803), nlohmann::json::object(), nlohmann::json(true)}) {
    Result<Time> got = parseJSONTime(j);
    ASSERT_FALSE(got.has_value()) << j;
    EXPECT_EQ(got.error().message(), "jsontime: want a quoted date");
    EXPECT_THROW(j.get<Time>(), nlohmann::json::type_error);
  }
  // A string of the wrong form fails later than a wrong type and throws other_error, so only the
  // common base class is expected.
  EXPECT_THROW(nlohmann::json("yesterday").get<Time>(), nlohmann::json::exception);
}

TEST(JSONTimeTest, RoundTripsInRecords) {
  struct Record {
    Time at;
    Time until;
  };
  // The millisecond is lost in writing, so the value read back equals kMay1 itself.
  nlohmann::ordered_json j = {{"at", Time(kMay1 + 1ms)}, {"until", Time()}};
  EXPECT_EQ(j.dump(), R"({"at":"2024-05-01T12:00:03Z","until":null})");
  Record back{j["at"].get<Time>(), j["until"].get<Time>()};
  EXPECT_EQ(back.at, Time(kMay1));
  EXPECT_TRUE(back.until.isZero());
}

}  // namespace
}  // namespace zarvo
