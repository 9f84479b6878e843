#include "base/jsontime.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

namespace zarvo {

namespace {

using std::chrono::days;
using std::chrono::seconds;

// The digits text[pos, pos+n) as a number, or -1 when any is not a digit.
int digits(std::string_view text, size_t pos, size_t n) {
  int value = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The fields of "YYYY-MM-DDTHH:MM:SS[.fraction]Z".
struct Fields {
  int year, month, day, hour, minute, second;
  int64_t nanos;
};

// Reads the fixed layout; false for anything else. The fraction keeps its
// first nine digits (nanoseconds) and ignores the rest.
bool readFields(std::string_view s, Fields& f) {
  if (s.size() < 20 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s.back() != 'Z') {
    return false;
  }
  f = {digits(s, 0, 4),
       digits(s, 5, 2),
       digits(s, 8, 2),
       digits(s, 11, 2),
       digits(s, 14, 2),
       digits(s, 17, 2),
       0};
  if (f.year < 0 || f.month < 0 || f.day < 0 || f.hour < 0 || f.hour > 23 || f.minute < 0 ||
      f.minute > 59 || f.second < 0 || f.second > 59) {
    return false;
  }
  std::string_view fraction = s.substr(19, s.size() - 20);
  if (fraction.empty()) return true;
  if (fraction.size() < 2 || fraction[0] != '.') return false;
  fraction.remove_prefix(1);
  int64_t scale = 100000000;
  for (char c : fraction) {
    if (c < '0' || c > '9') return false;
    f.nanos += (c - '0') * scale;
    scale /= 10;
  }
  return true;
}

}  // namespace

std::string formatJSONTime(Time t) {
  if (t.isZero()) return "";
  auto secs = std::chrono::floor<seconds>(t.timePoint());
  auto day = std::chrono::floor<days>(secs);
  std::chrono::year_month_day ymd(day);
  std::chrono::hh_mm_ss hms(secs - day);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

Result<Time> parseJSONTimeText(std::string_view text) {
  Fields f;
  if (!readFields(text, f)) return failf("jsontime: bad date {:?}", text);
  std::chrono::year_month_day ymd{std::chrono::year(f.year),
                                  std::chrono::month(static_cast<unsigned>(f.month)),
                                  std::chrono::day(static_cast<unsigned>(f.day))};
  if (!ymd.ok()) return failf("jsontime: bad date {:?}", text);
  int64_t secs = std::chrono::sys_days(ymd).time_since_epoch().count() * int64_t{86400} +
                 f.hour * 3600 + f.minute * 60 + f.second;
  // The clock counts nanoseconds in 64 bits; refuse what it cannot hold.
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 1000000000;
  if (secs >= kLimit || secs <= -kLimit) return failf("jsontime: date {:?} out of range", text);
  Time::Clock::duration since_epoch =
      std::chrono::duration_cast<Time::Clock::duration>(seconds(secs)) +
      std::chrono::duration_cast<Time::Clock::duration>(std::chrono::nanoseconds(f.nanos));
  return Time(Time::Clock::time_point(since_epoch));
}

Result<Time> parseJSONTime(const nlohmann::json& j) {
  if (j.is_null()) return Time();
  if (!j.is_string()) return fail(Error(kWantQuotedDate));
  return parseJSONTimeText(j.get_ref<const std::string&>());
}

Result<Time> parseJSONTime(const nlohmann::ordered_json& j) {
  if (j.is_null()) return Time();
  if (!j.is_string()) return fail(Error(kWantQuotedDate));
  return parseJSONTimeText(j.get_ref<const std::string&>());
}

}  // namespace zarvo
