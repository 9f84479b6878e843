// Small helpers shared by the monitor's files (private to the component).
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

#include "etproto/status.h"

namespace zarvo::monitor::internal {

// A decimal integer: an optional sign and digits only, no blanks, within
// the range of int; nullopt for anything else.
inline std::optional<int> toInt(std::string_view s) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  int value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// The value of `key`, or an empty text.
inline std::string_view lookup(const etproto::InfoMap& info, std::string_view key) {
  auto it = info.find(key);
  return it == info.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace zarvo::monitor::internal
