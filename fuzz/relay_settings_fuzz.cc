// Reads any bytes as the relay settings file: settings that decode are
// written and read back to the same settings, and writing those again gives
// the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "relay/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarvo::Result<zarvo::relay::Settings> settings = zarvo::relay::decodeSettings(text);
  if (!settings) return 0;
  std::string written = zarvo::relay::encodeSettings(*settings);
  zarvo::Result<zarvo::relay::Settings> again = zarvo::relay::decodeSettings(written);
  if (!again || !(*again == *settings)) std::abort();
  if (zarvo::relay::encodeSettings(*again) != written) std::abort();
  return 0;
}
