#include "base/rfc3339.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace zarvo {

namespace {

using std::chrono::days;
using std::chrono::nanoseconds;
using std::chrono::seconds;

static_assert(std::is_same_v<Time::Clock::duration, nanoseconds>,
              "the clock is expected to count nanoseconds");

// The digits text[pos, pos+n) as a number, or -1 when one is not a digit.
int digits(std::string_view text, size_t pos, size_t n) {
  int value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// A date-time as written: local fields and the zone's offset from UTC.
struct Fields {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int64_t nanos = 0;
  int offset_seconds = 0;  // local time minus UTC
};

// The fraction after the seconds, from text[pos] on, up to the zone; returns
// where the zone begins, or npos when the fraction is malformed.
size_t readFraction(std::string_view s, size_t pos, int64_t& nanos) {
  if (pos >= s.size() || s[pos] != '.') return pos;
  size_t i = pos + 1;
  int64_t scale = 100000000;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    nanos += (s[i] - '0') * scale;
    scale /= 10;
  }
  return i == pos + 1 ? std::string_view::npos : i;
}

// "Z", or "+HH:MM" / "-HH:MM", making up the rest of the text.
bool readZone(std::string_view zone, int& offset_seconds) {
  if (zone == "Z") return true;
  if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') return false;
  int hours = digits(zone, 1, 2);
  int minutes = digits(zone, 4, 2);
  if (hours < 0 || hours > 23 || minutes < 0 || minutes > 59) return false;
  offset_seconds = (hours * 60 + minutes) * 60 * (zone[0] == '-' ? -1 : 1);
  return true;
}

bool readFields(std::string_view s, Fields& f) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') {
    return false;
  }
  f.year = digits(s, 0, 4);
  f.month = digits(s, 5, 2);
  f.day = digits(s, 8, 2);
  f.hour = digits(s, 11, 2);
  f.minute = digits(s, 14, 2);
  f.second = digits(s, 17, 2);
  if (f.year < 0 || f.month < 0 || f.day < 0 || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59) {
    return false;
  }
  size_t zone = readFraction(s, 19, f.nanos);
  return zone != std::string_view::npos && readZone(s.substr(zone), f.offset_seconds);
}

int64_t daysOf(const std::chrono::year_month_day& ymd) {
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

}  // namespace

std::string formatRFC3339(Time t) {
  if (t.isZero()) return std::string(kZeroTimeText);
  auto secs = std::chrono::floor<seconds>(t.timePoint());
  int64_t nanos = (t.timePoint() - secs).count();
  auto day = std::chrono::floor<days>(secs);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(secs - day);
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

Result<Time> parseRFC3339(std::string_view text) {
  Fields f;
  if (!readFields(text, f)) return fail(Error(ErrBadTime, fmt::format("bad time {:?}", text)));
  std::chrono::year_month_day ymd{std::chrono::year(f.year),
                                  std::chrono::month(static_cast<unsigned>(f.month)),
                                  std::chrono::day(static_cast<unsigned>(f.day))};
  if (!ymd.ok()) return fail(Error(ErrBadTime, fmt::format("bad time {:?}", text)));
  int64_t secs = daysOf(ymd) * 86400 + f.hour * 3600 + f.minute * 60 + f.second - f.offset_seconds;
  static const int64_t kZeroSeconds =
      daysOf(std::chrono::year(1) / std::chrono::January / 1) * 86400;
  if (secs == kZeroSeconds && f.nanos == 0) return Time();
  // Nanoseconds in 64 bits reach from 1677-09-21 to 2262-04-11; the edge
  // seconds themselves are refused to keep the check simple.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000;
  if (secs >= kLimit || secs <= -kLimit) {
    return fail(Error(ErrTimeOutOfRange, fmt::format("time {:?} out of range", text)));
  }
  return Time(Time::Clock::time_point(nanoseconds(secs * 1000000000 + f.nanos)));
}

}  // namespace zarvo
