// A text in double quotes for error messages and logs, readable whatever
// bytes it holds.
//
//   failf("unknown column {}", quote(key));   // unknown column "a\tb"
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The text in double quotes with backslash escapes: \" and \\, \n \r \t
// and the other C escapes, \xNN for other control bytes and for bytes that
// are not valid UTF-8, \uNNNN (\UNNNNNNNN) for invisible or special
// characters; printable characters as they are.
std::string quote(std::string_view s);

}  // namespace zarvo
