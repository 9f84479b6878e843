// RFC 3339 date-times to the nanosecond: the time form of the ban records
// file and of the handoff record.
//
//   formatRFC3339(t)                        // "2024-05-01T12:00:03.25Z"
//   parseRFC3339("2024-05-01T14:00:03+02:00")  // the same instant as 12:00:03Z
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/jsontime.h"

namespace zarvo {

// The zero time's text: the first instant of year 1, UTC.
inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";

// "YYYY-MM-DDTHH:MM:SS", a fraction of a second without trailing zeros when
// the time has one, and "Z": times are held in UTC, so the offset written is
// always Z. The zero time gives kZeroTimeText.
std::string formatRFC3339(Time t);

// A text that is not a date-time of the form, or an impossible date.
inline const ErrorKind ErrBadTime{"bad time"};
// A date-time the clock cannot hold.
inline const ErrorKind ErrTimeOutOfRange{"time out of range"};

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" (upper-case T and
// Z; a fraction has at least one digit, and digits past the ninth are
// dropped; no leap second). The instant of kZeroTimeText, in any offset, is
// the zero time. This is the one reader of date-time text: JSON time reads
// through it too. Errors: ErrBadTime "bad time %q" for another form or an
// impossible date, ErrTimeOutOfRange "time %q out of range" for an instant
// the clock cannot hold (before 1678 or after 2261).
Result<Time> parseRFC3339(std::string_view text);

}  // namespace zarvo
