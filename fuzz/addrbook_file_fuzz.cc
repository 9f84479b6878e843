// Reads any bytes as the address book file: entries that decode are written
// and read back to the same entries (times to the whole second, as the file
// holds them), and writing those again gives the same text.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "addrbook/book.h"

namespace {

using zarvo::addrbook::Entries;

// The entries with their times cut to the second.
Entries toSeconds(Entries entries) {
  for (auto& [guid, entry] : entries) {
    entry.SeenAt = zarvo::Time(std::chrono::floor<std::chrono::seconds>(entry.SeenAt.timePoint()));
  }
  return entries;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarvo::Result<Entries> entries = zarvo::addrbook::decodeFile(text);
  if (!entries) return 0;
  std::string written = zarvo::addrbook::encodeFile(*entries);
  zarvo::Result<Entries> again = zarvo::addrbook::decodeFile(written);
  if (!again || *again != toSeconds(*entries)) std::abort();
  if (zarvo::addrbook::encodeFile(*again) != written) std::abort();
  return 0;
}
