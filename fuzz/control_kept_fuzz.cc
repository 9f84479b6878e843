// Reads any bytes as the kept file: the record read is written and read back
// to the same record, and writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "control/kept_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarvo::control::Kept kept = zarvo::control::decodeKept(text);
  std::string written = zarvo::control::encodeKept(kept);
  zarvo::control::Kept again = zarvo::control::decodeKept(written);
  if (!(again == kept)) std::abort();
  if (zarvo::control::encodeKept(again) != written) std::abort();
  return 0;
}
