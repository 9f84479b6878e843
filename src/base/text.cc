/*
 * Decodes, repairs and measures UTF-8 that may be broken, and splits text into words and lines.
 * decodeRune is the base: validity, repair, counting, cutting and word splitting step through the
 * text by the size it returns, which is at least 1, so their loops end. The pair
 * {kReplacementChar, 1} marks an invalid byte. Functions returning string_view give parts of the
 * caller's text, which must outlive them.
 */
#include "base/text.h"

#include <cstdint>

namespace zarvo {

namespace {

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The range allowed for the second byte of a sequence led by `lead`; the
// narrow ranges after E0, ED, F0 and F4 exclude overlong forms, surrogates
// and values above U+10FFFF. The later bytes are plain continuation bytes.
struct SecondByte {
  unsigned char low, high;
};
SecondByte secondByteRange(unsigned char lead) {
  switch (lead) {
    case 0xE0:
      return {0xA0, 0xBF};
    case 0xED:
      return {0x80, 0x9F};
    case 0xF0:
      return {0x90, 0xBF};
    case 0xF4:
      return {0x80, 0x8F};
    default:
      return {0x80, 0xBF};
  }
}

// The length of the sequence led by `lead`, or 0 for a byte that leads none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  // C0 and C1 could lead only overlong forms of ASCII, and F5 and up only values above U+10FFFF,
  // so none of them leads a sequence; 80 to BF are continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

}  // namespace

// Checks run from the lead byte to the size, the second byte and the rest, so no byte is read past
// the end. A failure consumes one byte only: decoding resumes at the next one, and a valid
// character after a cut sequence is kept.
DecodedRune decodeRune(std::string_view s) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const DecodedRune invalid{kReplacementChar, 1};
  size_t len = sequenceLength(byte(0));
  if (len == 1) return {byte(0), 1};
  if (len == 0 || s.size() < len) return invalid;
  SecondByte second = secondByteRange(byte(0));
  if (byte(1) < second.low || byte(1) > second.high) return invalid;
  for (size_t i = 2; i < len; ++i) {
    if (!isContinuation(byte(i))) return invalid;
  }
  // Indexed by length, the mask strips the length bits from the lead byte; each later byte then
  // adds six bits. E2 82 AC gives 2, then 0x82, then 0x20AC.
  static constexpr unsigned char kLeadMask[] = {0, 0, 0x1F, 0x0F, 0x07};
  char32_t rune = byte(0) & kLeadMask[len];
  for (size_t i = 1; i < len; ++i) rune = (rune << 6) | (byte(i) & 0x3F);
  return {rune, len};
}

void appendUTF8(std::string& out, char32_t rune) {
  if ((rune >= 0xD800 && rune <= 0xDFFF) || rune > 0x10FFFF) rune = kReplacementChar;
  auto put = [&](uint32_t b) { out += static_cast<char>(b); };
  if (rune < 0x80) {
    put(rune);
  } else if (rune < 0x800) {
    put(0xC0 | (rune >> 6));
    put(0x80 | (rune & 0x3F));
  } else if (rune < 0x10000) {
    // U+20AC becomes E2 82 AC: its top four bits, then two groups of six.
    put(0xE0 | (rune >> 12));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  } else {
    put(0xF0 | (rune >> 18));
    put(0x80 | ((rune >> 12) & 0x3F));
    put(0x80 | ((rune >> 6) & 0x3F));
    put(0x80 | (rune & 0x3F));
  }
}

bool validUTF8(std::string_view s) {
  while (!s.empty()) {
    DecodedRune r = decodeRune(s);
    // U+FFFD written out takes three bytes; one byte means an invalid one.
    if (r.rune == kReplacementChar && r.size == 1) return false;
    s.remove_prefix(r.size);
  }
  return true;
}

std::string toValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    DecodedRune r = decodeRune(s);
    if (r.rune == kReplacementChar && r.size == 1) {
      appendUTF8(out, kReplacementChar);
    } else {
      out.append(s.substr(0, r.size));
    }
    s.remove_prefix(r.size);
  }
  return out;
}

std::string latin1ToUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) appendUTF8(out, c);
  return out;
}

size_t countCodePoints(std::string_view s) {
  size_t count = 0;
  for (; !s.empty(); ++count) s.remove_prefix(decodeRune(s).size);
  return count;
}

std::string_view cutCodePoints(std::string_view s, size_t n) {
  size_t end = 0;
  for (size_t i = 0; i < n && end < s.size(); ++i) end += decodeRune(s.substr(end)).size;
  return s.substr(0, end);
}

bool isSpace(char32_t rune) {
  switch (rune) {
    case ' ':
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return rune >= 0x2000 && rune <= 0x200A;
  }
}

// Takes the span from the start of the first word to the end of the last, so white space between
// words stays as it was. This relies on fields() returning views into `s`, not copies.
std::string_view trimSpace(std::string_view s) {
  std::vector<std::string_view> words = fields(s);
  if (words.empty()) return s.substr(0, 0);
  const char* begin = words.front().data();
  const char* end = words.back().data() + words.back().size();
  return s.substr(static_cast<size_t>(begin - s.data()), static_cast<size_t>(end - begin));
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> words;
  size_t start = std::string_view::npos;  // of the word being read
  size_t i = 0;
  while (i < s.size()) {
    // A stray A0 byte decodes as U+FFFD, not U+00A0, so it belongs to a word.
    DecodedRune r = decodeRune(s.substr(i));
    bool space = !(r.rune == kReplacementChar && r.size == 1) && isSpace(r.rune);
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += r.size;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

bool hasControl(std::string_view s) {
  // Where char is signed, bytes from 0x80 up would be negative and pass the < 0x20 test; unsigned
  // char avoids that.
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> lines;
  while (!s.empty()) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // never end.
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return lines;
}

}  // namespace zarvo
