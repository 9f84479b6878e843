// Small helpers shared by the monitor's files (private to the component).
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

#include "base/number.h"
#include "etproto/status.h"

namespace zarvo::monitor::internal {

// A decimal integer: an optional sign and digits only, no blanks, within
// the range of int; nullopt for anything else.
inline std::optional<int> toInt(std::string_view s) { return parseInteger<int>(s); }

// The value of `key`, or an empty text.
inline std::string_view lookup(const etproto::InfoMap& info, std::string_view key) {
  auto it = info.find(key);
  return it == info.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace zarvo::monitor::internal
