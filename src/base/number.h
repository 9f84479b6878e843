// Integers read from text the one way the program reads them: the whole
// text, decimal digits after an optional sign, as Go's strconv.Atoi.
//
//   std::optional<int> slot = parseInteger<int>("+7");        // 7
//   std::optional<uint64_t> n = parseInteger<uint64_t>("-1");  // nothing
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace zarvo {

// The integer `text` spells: "+" or "-" (never both), then one or more
// digits, nothing else (no blank, no "0x"); nothing for anything else or a
// value outside T's range. An unsigned T takes no "-".
template <std::integral T>
std::optional<T> parseInteger(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-')) return std::nullopt;
  }
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace zarvo
