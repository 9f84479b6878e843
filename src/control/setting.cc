#include "control/setting.h"

#include <array>
#include <charconv>

#include "base/number.h"

namespace zarvo::control {
namespace {

// A sign that from_chars does not take: one "+" before a digit or a point.
std::string_view withoutPlus(std::string_view text) {
  if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+') {
    return text.substr(1);
  }
  return text;
}

std::optional<double> parseFloat(std::string_view text) {
  text = withoutPlus(text);
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The shortest plain decimal form that reads back to the same value: no
// exponent, no trailing zeros, no point for a whole number.
std::string plainDecimal(double value) {
  // Wide enough for the longest fixed form of a double (about 330 chars).
  std::array<char, 512> buffer;
  auto [end, ec] =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buffer.data(), end);
}

size_t decimalsOf(std::string_view plain) {
  size_t point = plain.find('.');
  return point == std::string_view::npos ? 0 : plain.size() - point - 1;
}

}  // namespace

std::string read(const Setting& setting, std::string_view raw) {
  if (setting.Kind == kKindBool) {
    long long n = parseInteger<long long>(raw).value_or(0);
    bool on = setting.bit != 0 ? (n & setting.bit) != 0 : n != 0;
    return on ? "1" : "0";
  }
  if (setting.Decimals > 0) {
    if (std::optional<double> value = parseFloat(raw)) return plainDecimal(*value);
  }
  return std::string(raw);
}

std::optional<std::string> number(const Setting& setting, std::string_view text) {
  if (setting.Decimals > 0) {
    std::optional<double> value = parseFloat(text);
    // NaN fails both comparisons.
    if (!value || !(*value >= setting.Min && *value <= setting.Max)) return std::nullopt;
    std::string plain = plainDecimal(*value);
    if (decimalsOf(plain) > static_cast<size_t>(setting.Decimals)) return std::nullopt;
    return plain;
  }
  std::optional<long long> value = parseInteger<long long>(text);
  if (!value || *value < setting.Min || *value > setting.Max) return std::nullopt;
  return std::string(text);
}

std::string write(const Setting& setting, std::string_view current, std::string_view value) {
  if (setting.bit == 0) return std::string(value);
  long long n = parseInteger<long long>(current).value_or(0);
  n = value == "1" ? (n | setting.bit) : (n & ~static_cast<long long>(setting.bit));
  return std::to_string(n);
}

std::string restore(const Setting& setting, std::string_view current, std::string_view value) {
  if (setting.bit == 0) return std::string(value);
  return write(setting, current, read(setting, value));
}

}  // namespace zarvo::control
