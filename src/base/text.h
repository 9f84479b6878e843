// Text helpers: UTF-8 decoding and repair, counting and cutting in code
// points, white space, lines.
//
// Text from the game is bytes and may hold anything; these helpers never
// fail on invalid UTF-8. An invalid byte is one code point of its own,
// decoded as U+FFFD: a bad sequence of three bytes is three code points.
//
//   std::string name = toValidUTF8(raw);            // safe for JSON
//   std::string_view reason = cutCodePoints(trimSpace(text), 200);
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// The first code point of `s` and the bytes it takes. A byte that does not
// begin a valid UTF-8 sequence (overlong forms, surrogates and values above
// U+10FFFF included) gives {kReplacementChar, 1}. Precondition: s not empty.
struct DecodedRune {
  char32_t rune;
  size_t size;
};
DecodedRune decodeRune(std::string_view s);

// Appends the UTF-8 form of `rune`; a surrogate or a value above U+10FFFF
// appends U+FFFD.
void appendUTF8(std::string& out, char32_t rune);

// Whether `s` is entirely valid UTF-8.
bool validUTF8(std::string_view s);

// `s` with each invalid byte replaced by U+FFFD (one per byte); valid text
// comes back unchanged.
std::string toValidUTF8(std::string_view s);

// Reads `s` as ISO 8859-1 (each byte the character of the same number) and
// writes it as UTF-8.
std::string latin1ToUTF8(std::string_view s);

// The number of code points, each invalid byte counting as one.
size_t countCodePoints(std::string_view s);

// The longest prefix of `s` holding at most `n` code points (invalid bytes
// counting one each); a valid sequence is never split. The result points
// into `s`.
std::string_view cutCodePoints(std::string_view s, size_t n);

// Unicode white space: ASCII blank, \t, \n, \v, \f, \r, and U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isSpace(char32_t rune);

// `s` without white space (isSpace) at both ends. Points into `s`.
std::string_view trimSpace(std::string_view s);

// The words of `s` separated by runs of white space (isSpace); none for a
// blank text. The words point into `s`.
std::vector<std::string_view> fields(std::string_view s);

// Whether `s` holds an ASCII control byte (below 0x20, or 0x7F).
bool hasControl(std::string_view s);

// `s` with ASCII letters A-Z in lower case; every other byte unchanged.
std::string toLower(std::string_view s);

// The lines of `s`, split at "\n", each without a final "\r". A final line
// feed ends the last line rather than starting an empty one; an empty text
// has no lines. The lines point into `s`.
std::vector<std::string_view> splitLines(std::string_view s);

}  // namespace zarvo
