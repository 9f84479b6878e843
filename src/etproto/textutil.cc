/*
 * Trims, decodes and parses text that may not be valid UTF-8. Trimming and validation take ASCII
 * bytes on a short path and call decodeRune for the rest, where a replacement character of size 1
 * means an invalid byte.
 */
#include "etproto/textutil.h"

#include <fmt/core.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "base/number.h"
#include "base/text.h"

namespace zarvo::etproto::internal {
namespace {

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether the text is valid UTF-8, skipping runs of ASCII eight bytes at a
// time: the game's answers are nearly all ASCII.
bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.size() - i >= 8) {
      std::uint64_t word;
      std::memcpy(&word, s.data() + i, sizeof word);
      // The mask tests the top bit of all eight bytes at once, and being the same in each byte it
      // works in either byte order.
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    DecodedRune r = decodeRune(s.substr(i));
    // A genuine U+FFFD in the text is three bytes long, so the size tells it from a decoding
    // error.
    if (r.rune == kReplacementChar && r.size == 1) return false;
    i += r.size;
  }
  return true;
}

bool spaceRune(DecodedRune r) {
  return !(r.rune == kReplacementChar && r.size == 1) && isSpace(r.rune);
}

// The last character of a non-empty text, found by stepping back over at
// most three continuation bytes; an invalid tail is one byte.
DecodedRune lastRune(std::string_view s) {
  std::size_t start = s.size() - 1;
  for (int k = 0; k < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80;
       ++k) {
    --start;
  }
  DecodedRune r = decodeRune(s.substr(start));
  // The character must end exactly at the end of the text. For "a\x80" the step back reaches "a",
  // whose size 1 falls short of 2, so the last byte is decoded alone.
  if (start + r.size == s.size()) return r;
  return decodeRune(s.substr(s.size() - 1));
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    DecodedRune r = decodeRune(s);
    if (!spaceRune(r)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    auto c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!asciiSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    DecodedRune r = lastRune(s);
    if (!spaceRune(r)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

std::string_view decodeInto(std::string_view bytes, std::string& buffer) {
  if (validUtf8(bytes)) return bytes;
  // Written only on this path; the result then lives no longer than `buffer` stays unchanged.
  buffer = latin1ToUTF8(bytes);
  return buffer;
}

Result<int> parseInt(std::string_view s) {
  if (std::optional<int> value = parseInteger<int>(s)) return *value;
  std::string_view digits = s;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  // Only picks the error text: "-9999999999" is all digits after its sign and so out of range,
  // while "12x" or a lone "-" is invalid.
  bool number = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (number) return failf("integer {} out of range", quote(s));
  return failf("invalid integer {}", quote(s));
}

}  // namespace zarvo::etproto::internal
