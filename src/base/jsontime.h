// JSON time: how every time the API shows, the address book and the exit
// record are written in JSON.
//
// Written as a string holding the UTC time to the whole second,
// "2024-05-01T12:00:03Z" (a fraction of a second is dropped, not rounded);
// the zero time is written as null. Read back from null (the zero time) or a
// string of the same form ending in "Z", where a fraction of a second is
// accepted and any other zone offset refused.
//
//   nlohmann::json j = Time(clock());          // "2024-05-01T12:00:03Z"
//   Result<Time> t = parseJSONTime(j["at"]);   // no exceptions
//   Time u = j["at"].get<Time>();              // throws nlohmann::json::exception
#pragma once

#include <chrono>
#include <compare>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

// A wall-clock time point with a zero value. The zero time is the clock's
// epoch (time_point{}), so a default-initialised time_point converts to the
// zero time and is written as null. A plain value, safe to copy anywhere.
class Time {
 public:
  using Clock = std::chrono::system_clock;

  // The zero time.
  Time() = default;
  // Implicit on purpose: `Time t = now();`.
  Time(Clock::time_point t) : t_(t) {}  // NOLINT(google-explicit-constructor)

  bool isZero() const { return t_ == Clock::time_point{}; }
  Clock::time_point timePoint() const { return t_; }

  friend auto operator<=>(const Time&, const Time&) = default;

 private:
  Clock::time_point t_{};
};

// The JSON string form of a non-zero time, "2024-05-01T12:00:03Z", without
// quotes. The zero time gives "".
std::string formatJSONTime(Time t);

// The error for a JSON value that is neither a string nor null.
inline constexpr char kWantQuotedDate[] = "jsontime: want a quoted date";

// Reads a JSON time. Errors: "jsontime: want a quoted date" for anything but
// a string or null; for a string, those of parseJSONTimeText.
Result<Time> parseJSONTime(const nlohmann::json& j);
Result<Time> parseJSONTime(const nlohmann::ordered_json& j);

// Reads the text of a JSON time string (no quotes). Errors: "jsontime: bad
// date %q" for another form (another zone offset included), "jsontime: date
// %q out of range" for a date the clock cannot hold (before 1678 or after
// 2261).
Result<Time> parseJSONTimeText(std::string_view text);

// nlohmann::json conversions, found by argument-dependent lookup; they work
// for nlohmann::json and nlohmann::ordered_json alike. from_json throws a
// nlohmann::json::exception whose what() ends with parseJSONTime's message.
template <typename BasicJson>
void to_json(BasicJson& j, const Time& t) {
  if (t.isZero()) {
    j = nullptr;
  } else {
    j = formatJSONTime(t);
  }
}

template <typename BasicJson>
void from_json(const BasicJson& j, Time& t) {
  if (j.is_null()) {
    t = Time();
    return;
  }
  if (!j.is_string()) {
    throw BasicJson::type_error::create(302, kWantQuotedDate, &j);
  }
  Result<Time> parsed = parseJSONTimeText(j.template get_ref<const std::string&>());
  if (!parsed) throw BasicJson::other_error::create(501, parsed.error().message(), &j);
  t = *parsed;
}

}  // namespace zarvo
