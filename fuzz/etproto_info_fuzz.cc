// Parses any bytes as an info answer and as a bare info string: never more
// entries than backslash-separated pairs, and a decoded answer is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text.h"
#include "etproto/status.h"

using namespace zarvo::etproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t backslashes = 0;
  for (char c : text) backslashes += c == '\\';
  InfoMap plain = ParseInfoString(text);
  if (plain.size() > backslashes / 2 + 1) std::abort();
  zarvo::Result<InfoMap> info = ParseInfo(text);
  if (!info) return 0;
  for (const auto& [key, value] : *info) {
    if (!zarvo::validUTF8(key) || !zarvo::validUTF8(value)) std::abort();
  }
  return 0;
}
