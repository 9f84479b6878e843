#include "base/jsontime.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "base/rfc3339.h"

namespace zarvo {

using std::chrono::days;
using std::chrono::seconds;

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
  // The RFC 3339 form held to UTC. Its reading of the zero time's text (in
  // year 1) does not apply: here the zero time is written as null, and
  // year 1 is as far out of the clock's range as any year before 1678.
  Result<Time> t = text.ends_with('Z') ? parseRFC3339(text) : fail(ErrBadTime);
  bool year_one = t && t->isZero() && text.starts_with("0001-");
  if (year_one || (!t && is(t.error(), ErrTimeOutOfRange))) {
    return failf("jsontime: date {:?} out of range", text);
  }
  if (!t) return failf("jsontime: bad date {:?}", text);
  return t;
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
