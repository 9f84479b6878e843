// Runs the text functions on any bytes: decode always gives UTF-8 and keeps
// UTF-8 unchanged; stripping colours never adds bytes and keeps UTF-8 valid.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "etproto/text.h"

using namespace zarvo::etproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = decode(bytes);
  if (!zarvo::validUTF8(text)) std::abort();
  if (zarvo::validUTF8(bytes) && text != bytes) std::abort();
  if (text.size() > 2 * size) std::abort();
  std::string stripped = StripColors(bytes);
  if (stripped.size() > size) std::abort();
  std::string stripped_text = StripColors(text);
  if (!zarvo::validUTF8(stripped_text)) std::abort();
  return 0;
}
