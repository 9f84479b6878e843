// A time of day on the machine's local clock ("05:00") and its next
// occurrence, across midnight and the clock's daylight-saving changes.
//
//   Result<schedule::DailyTime> at = schedule::ParseDailyTime("05:00");
//   auto next = schedule::NextAt(*at, std::chrono::system_clock::now());
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::schedule {

struct DailyTime {
  int Hour = 0;    // 0..23
  int Minute = 0;  // 0..59
  bool operator==(const DailyTime&) const = default;
};

// "HH:MM" on the 24-hour clock, two digits each. Errors: "want HH:MM
// (00:00 to 23:59)".
Result<DailyTime> ParseDailyTime(std::string_view text);

// "05:00".
std::string FormatDailyTime(DailyTime at);

// The first instant after `after` at which the local clock (TZ) shows `at`.
// A day on which the clock shows it twice (the clock set back) counts its
// first showing only; a day on which the clock skips it (the clock set
// forward) takes the instant the standard time would show it, an hour
// later on the clock.
std::chrono::system_clock::time_point NextAt(DailyTime at,
                                             std::chrono::system_clock::time_point after);

}  // namespace zarvo::schedule
