// The secrets a text may carry, hidden. Every text of an audit entry goes
// through redactText before it is written, so that no producer (the API's
// change requests and their answers, the game's chat, zarvo itself) can put
// a password into a file every signed-in user reads; a URL that may hold a
// user and password (the relay's) is logged through it too.
//
//   redactText("relay http://bob:pw@host/r?token=1: refused")
//       == "relay http://***@host/r?***: refused"
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The mark that stands for what is hidden.
inline constexpr std::string_view kHidden = "***";

// Whether a key names a secret: it holds "pass", "token", "secret", "key",
// "cookie", "auth", "proof" or "credential", in any case.
bool secretName(std::string_view name);

// The text with, in every URL ("scheme://..." up to a blank, a quote or an
// angle bracket), the user part and the query and fragment hidden, and the
// value of every "name=value" whose name is a secret hidden (up to a blank,
// a quote, '&', ',' or ';'). Hiding twice changes nothing.
std::string redactText(std::string_view text);

}  // namespace zarvo
