// Reads any bytes as a handover record: a record that decodes is written
// and read back to the same record, and writing it again gives the same
// text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "supervisor/handover_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarvo::Result<zarvo::supervisor::HandoverRecord> record = zarvo::supervisor::decodeHandover(text);
  if (!record) return 0;
  std::string written = zarvo::supervisor::encodeHandover(*record);
  zarvo::Result<zarvo::supervisor::HandoverRecord> again =
      zarvo::supervisor::decodeHandover(written);
  if (!again || !(*again == *record)) std::abort();
  if (zarvo::supervisor::encodeHandover(*again) != written) std::abort();
  return 0;
}
