/*
 * Checks the parsing and printing of a time of day and the search for its next instant on the
 * local clock. Inputs and results of the search are UTC texts, while LocalZone fixes the zone it
 * reads, so an expected value is the local time less that day's offset. The Berlin table walks the
 * edges: midnight, an exact hit and both clock changes.
 */
#include "schedule/daily_time.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/jsontime.h"
#include "schedule/testing/local_zone.h"

namespace zarvo::schedule {
namespace {

using Clock = std::chrono::system_clock;
using testing::LocalZone;

Clock::time_point utcTime(const char* text) { return parseJSONTimeText(text).value().timePoint(); }

TEST(ParseDailyTime, TakesHHMMOnly) {
  EXPECT_EQ(ParseDailyTime("05:00").value(), (DailyTime{5, 0}));
  EXPECT_EQ(ParseDailyTime("23:59").value(), (DailyTime{23, 59}));
  EXPECT_EQ(ParseDailyTime("00:00").value(), (DailyTime{0, 0}));
  // The strings fail at different checks: "1200" on its length, "12-00" on the colon, "+1:00" on
  // its digits, "24:00" and "12:60" on the ranges.
  for (const char* bad :
       {"", "5:00", "24:00", "12:60", "12-00", "1200", "12:00 ", "+1:00", "ab:cd"}) {
    Result<DailyTime> at = ParseDailyTime(bad);
    ASSERT_FALSE(at) << bad;
    EXPECT_EQ(at.error().message(), "want HH:MM (00:00 to 23:59)");
  }
  EXPECT_EQ(FormatDailyTime({5, 7}), "05:07");
}

// Europe/Berlin: CET (+1) in winter, CEST (+2) from 2027-03-28 02:00 (the
// clock skips to 03:00) to 2027-10-31 03:00 (the clock goes back to 02:00).
TEST(NextAt, FollowsTheLocalClockAcrossMidnightAndItsChanges) {
  LocalZone zone("Europe/Berlin");
  struct Case {
    const char* name;
    DailyTime at;
    const char* after;
    const char* want;
  };
  // 05:00 is 04:00Z in winter and 03:00Z in summer. The skipped 02:30 on 28 March is read as
  // standard time, 01:30Z, which the clock shows as 03:30. On 31 October 02:30 comes at 00:30Z and
  // again at 01:30Z; the earlier counts, and a search from exactly 00:30Z goes on to the next day,
  // as `after` itself is excluded.
  const Case cases[] = {
      {"later today", {5, 0}, "2027-01-10T03:59:00Z", "2027-01-10T04:00:00Z"},
      {"exactly now: tomorrow", {5, 0}, "2027-01-10T04:00:00Z", "2027-01-11T04:00:00Z"},
      {"across midnight", {5, 0}, "2027-01-10T22:30:00Z", "2027-01-11T04:00:00Z"},
      {"midnight itself", {0, 0}, "2027-01-10T22:59:30Z", "2027-01-10T23:00:00Z"},
      {"a local day ahead of UTC", {0, 30}, "2027-01-10T23:10:00Z", "2027-01-10T23:30:00Z"},
      {"the day the clock skips ahead", {5, 0}, "2027-03-27T05:00:00Z", "2027-03-28T03:00:00Z"},
      {"a time the clock skips: an hour later",
       {2, 30},
       "2027-03-28T00:00:00Z",
       "2027-03-28T01:30:00Z"},
      {"the day after the skip", {2, 30}, "2027-03-28T01:30:00Z", "2027-03-29T00:30:00Z"},
      {"a time shown twice: the first", {2, 30}, "2027-10-30T23:00:00Z", "2027-10-31T00:30:00Z"},
      {"a time shown twice: not the second",
       {2, 30},
       "2027-10-31T00:30:00Z",
       "2027-11-01T01:30:00Z"},
      {"the day the clock goes back", {5, 0}, "2027-10-30T04:00:00Z", "2027-10-31T04:00:00Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatJSONTime(NextAt(c.at, utcTime(c.after))), c.want) << c.name;
  }
}

TEST(NextAt, UTCHasNoChanges) {
  LocalZone zone("UTC");
  EXPECT_EQ(formatJSONTime(NextAt({5, 0}, utcTime("2027-03-28T04:59:59Z"))),
            "2027-03-28T05:00:00Z");
}

}  // namespace
}  // namespace zarvo::schedule
