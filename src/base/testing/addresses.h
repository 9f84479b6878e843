// Addresses for tests, from texts the test knows to be addresses.
//
//   Ban ban{.IP = testing::ip("10.0.0.1")};
#pragma once

#include <string_view>

#include "base/netaddr.h"

namespace zarvo::testing {

// The address `text` spells; throws std::bad_optional_access for a typo.
inline IP ip(std::string_view text) { return parseIP(text).value(); }

}  // namespace zarvo::testing
