// Base64 without padding, in the standard ("+/") and URL-safe ("-_")
// alphabets: password hashes use the first, session tokens the second.
//
//   std::string text = encodeBase64(bytes, Base64Alphabet::kURL);
//   std::optional<std::string> back = decodeBase64(text, Base64Alphabet::kURL);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo {

enum class Base64Alphabet { kStandard, kURL };

// The base64 text of `bytes` without '=' padding.
std::string encodeBase64(std::string_view bytes, Base64Alphabet alphabet);

// The bytes of an unpadded base64 text, or nothing when the text holds a
// character outside the alphabet (padding, blanks and line feeds included)
// or has a length that no encoding has (4n+1). Decoding is strict: the
// unused low bits of the last character must be zero, so that each byte
// string has exactly one text (a token's signature text identifies it).
std::optional<std::string> decodeBase64(std::string_view text, Base64Alphabet alphabet);

}  // namespace zarvo
