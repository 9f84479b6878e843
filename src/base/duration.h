// Durations in the form flags and logs use: "1h30m", "90s", "500ms",
// printed as "1h0m3s", "2m5s", "0s", "500ms".
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

using Duration = std::chrono::nanoseconds;

// Parses a sequence of decimal numbers (a fraction allowed) each with a unit
// "ns", "us", "ms", "s", "m" or "h", optionally signed: "1h30m", "1.5s",
// "0". Error "time: invalid duration \"<text>\"" (or "missing unit",
// "unknown unit") otherwise.
Result<Duration> parseDuration(std::string_view text);

// The shortest form: hours, minutes and seconds for a second and more
// ("1h0m3s", "2m5.5s"), a single smaller unit below ("500ms", "1.5µs"),
// "0s" for zero.
std::string formatDuration(Duration d);

}  // namespace zarvo
