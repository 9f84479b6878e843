/*
 * Strips colour codes in one left-to-right pass and converts raw bytes through the helper shared
 * with the parsers.
 */
#include "etproto/text.h"

#include "base/text.h"
#include "etproto/textutil.h"

namespace zarvo::etproto {

std::string StripColors(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '^' && i + 1 < text.size() && text[i + 1] != '^') {
      // Skips the caret and one whole character: two bytes for "^1".
      i += 1 + decodeRune(text.substr(i + 1)).size;
      continue;
    }
    out.push_back(text[i]);
    ++i;
  }
  return out;
}

std::string decode(std::string_view bytes) {
  std::string buffer;
  // Copied because the view may point into the local buffer.
  return std::string(internal::decodeInto(bytes, buffer));
}

}  // namespace zarvo::etproto
