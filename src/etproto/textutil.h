// Small text helpers shared by the parsers of this component (private).
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/quote.h"

namespace zarvo::etproto::internal {

// The decoded text (see decode in text.h) without copying when the bytes
// are valid UTF-8: the result views either `bytes` or `buffer`.
std::string_view decodeInto(std::string_view bytes, std::string& buffer);

// The text without white space (zarvo::isSpace) at either end, looking at
// the ends only. Points into `s`.
std::string_view trimSpace(std::string_view s);

// A decimal integer: an optional sign and digits only, no blanks. Errors
// name the input: `invalid integer "x"`, `integer "9999999999" out of range`.
Result<int> parseInt(std::string_view s);

}  // namespace zarvo::etproto::internal
