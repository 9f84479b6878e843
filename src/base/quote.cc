/*
 * Builds a quoted text by decoding one character at a time and choosing between three outcomes: a
 * byte that is not valid UTF-8 becomes \xNN, a printable character is copied, and anything else
 * goes to the escaper.
 */
#include "base/quote.h"

#include <fmt/core.h>

#include "base/text.h"

namespace zarvo {
namespace {

// Whether a character above ASCII prints as itself in a quoted text: C1
// controls, format characters, line and paragraph separators, private use
// and non-characters are escaped instead.
bool printsAsItself(char32_t r) {
  // ASCII characters that fail the caller's own test, such as a quote or a control byte, also
  // arrive here and must get false to be escaped.
  if (r < 0xA0) return false;
  if (r == 0xAD || r == 0xFEFF || r == 0x2028 || r == 0x2029) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r >= 0x202A && r <= 0x202E) return false;
  if (r >= 0x2060 && r <= 0x206F) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  if (r >= 0xFFF0 && r <= 0xFFFF) return false;
  // Catches the last two code points of every plane, such as U+1FFFE, where 0x1FFFE & 0xFFFE is
  // 0xFFFE.
  if ((r & 0xFFFE) == 0xFFFE) return false;
  return r < 0xF0000;
}

void appendEscaped(std::string& out, char32_t r) {
  switch (r) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < 0x80) {
    out += fmt::format("\\x{:02x}", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    out += fmt::format("\\u{:04x}", static_cast<unsigned>(r));
  } else {
    out += fmt::format("\\U{:08x}", static_cast<unsigned>(r));
  }
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  while (!s.empty()) {
    DecodedRune r = decodeRune(s);
    bool invalid = r.rune == kReplacementChar && r.size == 1;
    if (invalid) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(s[0]));
    } else if ((r.rune >= 0x20 && r.rune < 0x7F && r.rune != '"' && r.rune != '\\') ||
               printsAsItself(r.rune)) {
      out.append(s.substr(0, r.size));
    } else {
      appendEscaped(out, r.rune);
    }
    s.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

}  // namespace zarvo
