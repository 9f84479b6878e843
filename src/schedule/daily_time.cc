#include "schedule/daily_time.h"

#include <fmt/format.h>

#include <ctime>
#include <optional>

namespace zarvo::schedule {

namespace {

using Clock = std::chrono::system_clock;

bool digits(std::string_view text) {
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::tm localOf(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  return local;
}

bool sameDay(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday;
}

// The instant `at` shows on the local day `day` (its date fields used),
// read with the given daylight-saving flag; nullopt when the clock never
// shows it read that way.
std::optional<std::time_t> showing(DailyTime at, const std::tm& day, int isdst) {
  std::tm want{};
  want.tm_year = day.tm_year;
  want.tm_mon = day.tm_mon;
  want.tm_mday = day.tm_mday;
  want.tm_hour = at.Hour;
  want.tm_min = at.Minute;
  want.tm_isdst = isdst;
  std::tm in = want;
  std::time_t t = std::mktime(&in);
  if (t == static_cast<std::time_t>(-1)) return std::nullopt;
  std::tm back = localOf(t);
  if (!sameDay(back, want) || back.tm_hour != at.Hour || back.tm_min != at.Minute) {
    return std::nullopt;
  }
  return t;
}

// The day's instant for `at`: its first showing, or in a skipped hour the
// standard reading.
std::time_t onDay(DailyTime at, const std::tm& day) {
  std::optional<std::time_t> summer = showing(at, day, 1);
  std::optional<std::time_t> standard = showing(at, day, 0);
  if (summer && standard) return std::min(*summer, *standard);
  if (summer) return *summer;
  if (standard) return *standard;
  std::tm want{};
  want.tm_year = day.tm_year;
  want.tm_mon = day.tm_mon;
  want.tm_mday = day.tm_mday;
  want.tm_hour = at.Hour;
  want.tm_min = at.Minute;
  want.tm_isdst = 0;
  return std::mktime(&want);
}

}  // namespace

Result<DailyTime> ParseDailyTime(std::string_view text) {
  auto bad = [] { return failf("want HH:MM (00:00 to 23:59)"); };
  if (text.size() != 5 || text[2] != ':' || !digits(text.substr(0, 2)) || !digits(text.substr(3))) {
    return bad();
  }
  DailyTime at{(text[0] - '0') * 10 + (text[1] - '0'), (text[3] - '0') * 10 + (text[4] - '0')};
  if (at.Hour > 23 || at.Minute > 59) return bad();
  return at;
}

std::string FormatDailyTime(DailyTime at) { return fmt::format("{:02}:{:02}", at.Hour, at.Minute); }

Clock::time_point NextAt(DailyTime at, Clock::time_point after) {
  std::time_t from = Clock::to_time_t(after);
  std::tm day = localOf(from);
  // Today, tomorrow or the day after: a day has at most one first showing,
  // and a skipped one is taken an hour later.
  for (int i = 0; i < 3; ++i) {
    std::time_t t = onDay(at, day);
    if (Clock::from_time_t(t) > after) return Clock::from_time_t(t);
    day.tm_mday += 1;
    day.tm_hour = 12;  // noon is on every day's clock
    day.tm_isdst = -1;
    std::time_t noon = std::mktime(&day);
    day = localOf(noon);
  }
  return after + std::chrono::hours(24);  // not reached
}

}  // namespace zarvo::schedule
