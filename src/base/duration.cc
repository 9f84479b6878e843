/*
 * Converts between nanosecond counts and text such as "1h30m". Parsing sets the sign aside, adds
 * up number and unit pairs as a magnitude and applies the sign last. Formatting also works on the
 * magnitude, choosing one small unit below a second and hours, minutes and seconds from there on.
 */
#include "base/duration.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

namespace zarvo {

namespace {

struct Unit {
  std::string_view name;
  int64_t nanos;
};

// Both spellings of microseconds are accepted; formatDuration prints "µs", so its output can be
// parsed again.
constexpr Unit kUnits[] = {
    {"ns", 1},
    {"us", 1000},
    {"µs", 1000},
    {"ms", 1000000},
    {"s", 1000000000},
    {"m", 60LL * 1000000000},
    {"h", 3600LL * 1000000000},
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

Error invalid(std::string_view what, std::string_view text) {
  return errorf("time: {} \"{}\"", what, text);
}

}  // namespace

// Walks the text as <number><unit> pairs, accumulating in long double to keep
// fractions, then checks the range once at the end.
Result<Duration> parseDuration(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number allowed without a unit, also as "+0" or "-0".
  if (s == "0") return Duration::zero();
  if (s.empty()) return fail(invalid("invalid duration", text));
  long double total = 0;
  while (!s.empty()) {
    size_t i = 0;
    while (i < s.size() && isDigit(s[i])) ++i;
    size_t int_digits = i;
    size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
      ++i;
      size_t start = i;
      while (i < s.size() && isDigit(s[i])) ++i;
      frac_digits = i - start;
    }
    // Digits on one side of the point are enough: "1.s" and ".5s" pass, ".s" does not.
    if (int_digits == 0 && frac_digits == 0) return fail(invalid("invalid duration", text));
    long double value = std::stold(std::string(s.substr(0, i)));
    s.remove_prefix(i);
    // The unit runs up to the next digit or point, so a sign or blank inside the text becomes part
    // of the name: "1h-5m" fails with unknown unit "h-".
    size_t u = 0;
    while (u < s.size() && s[u] != '.' && !isDigit(s[u])) ++u;
    if (u == 0) return fail(invalid("missing unit in duration", text));
    std::string_view unit_name = s.substr(0, u);
    s.remove_prefix(u);
    const Unit* unit = nullptr;
    for (const Unit& candidate : kUnits) {
      if (candidate.name == unit_name) unit = &candidate;
    }
    if (unit == nullptr) {
      return fail(errorf("time: unknown unit \"{}\" in duration \"{}\"", unit_name, text));
    }
    total += value * static_cast<long double>(unit->nanos);
    // Tested after each pair, before the conversion to int64_t, which is undefined for values out
    // of range.
    if (total > static_cast<long double>(std::numeric_limits<int64_t>::max())) {
      return fail(invalid("invalid duration", text));
    }
  }
  // Drops any fraction of a nanosecond: "1.5ns" gives 1.
  auto nanos = static_cast<int64_t>(total);
  return Duration(negative ? -nanos : nanos);
}

namespace {

// Writes value/unit with up to `decimals` fraction digits, trailing zeros cut.
std::string fixed(uint64_t value, uint64_t unit, int decimals) {
  std::string out = fmt::format("{}", value / unit);
  uint64_t rest = value % unit;
  if (rest == 0) return out;
  // Leading zeros keep the place value: 1050 with unit 1000 has rest 50, padded to "050" and cut
  // to "05", giving "1.05". This needs unit to be 10 to the power of decimals.
  std::string frac = fmt::format("{:0{}}", rest, decimals);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  return out + "." + frac;
}

}  // namespace

std::string formatDuration(Duration d) {
  int64_t n = d.count();
  if (n == 0) return "0s";
  std::string sign = n < 0 ? "-" : "";
  // Adding 1 before negating avoids overflow for the smallest int64_t, which has no positive
  // counterpart.
  uint64_t u = n < 0 ? static_cast<uint64_t>(-(n + 1)) + 1 : static_cast<uint64_t>(n);
  constexpr uint64_t kSecond = 1000000000;
  if (u < 1000) return sign + fmt::format("{}ns", u);
  if (u < 1000000) return sign + fixed(u, 1000, 3) + "µs";
  if (u < kSecond) return sign + fixed(u, 1000000, 6) + "ms";
  uint64_t hours = u / (3600 * kSecond);
  uint64_t minutes = u / (60 * kSecond) % 60;
  std::string seconds = fixed(u % (60 * kSecond), kSecond, 9) + "s";
  // Minutes are printed even when zero: 3603 seconds give "1h0m3s".
  if (hours > 0) return sign + fmt::format("{}h{}m", hours, minutes) + seconds;
  if (minutes > 0) return sign + fmt::format("{}m", minutes) + seconds;
  return sign + seconds;
}

}  // namespace zarvo
