// The game's text: colour codes and 8-bit encodings.
//
// Names and server names carry colour codes ("^1Big ^2Bad Wolf"); the game's
// answers are bytes that are usually UTF-8 but may be Latin-1. Every name the
// program shows keeps its raw form beside the stripped one.
//
//   std::string shown = StripColors(decode(raw));   // "Big Bad Wolf"
//
// Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zarvo::etproto {

// The text without colour codes. A "^" followed by a character other than
// "^" starts a code: both go (the character is one UTF-8 sequence, or one
// byte when the bytes are not valid UTF-8). A "^" followed by "^" stays and
// the second one is looked at on its own; a "^" at the very end stays.
//   StripColors("^1Red") == "Red";  StripColors("a^^1b") == "a^b"
std::string StripColors(std::string_view text);

// UTF-8 text from the game's bytes: valid UTF-8 is taken unchanged, anything
// else is read as Latin-1 (each byte the character of the same number).
// Used on status and info answers; console answers are kept as bytes.
std::string decode(std::string_view bytes);

}  // namespace zarvo::etproto
