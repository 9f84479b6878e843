// Reads any bytes as the ban records file: a text that decodes is written
// back and read again to the same tables, and writing those is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bans/records_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zarvo::Result<zarvo::bans::Tables> tables = zarvo::bans::decodeTables(text);
  if (!tables) return 0;
  std::string written = zarvo::bans::encodeTables(*tables);
  zarvo::Result<zarvo::bans::Tables> again = zarvo::bans::decodeTables(written);
  if (!again) std::abort();
  if (zarvo::bans::encodeTables(*again) != written) std::abort();
  if (again->records.size() != tables->records.size()) std::abort();
  if (again->lifted.size() != tables->lifted.size()) std::abort();
  if (again->relay_unbans != tables->relay_unbans) std::abort();
  return 0;
}
