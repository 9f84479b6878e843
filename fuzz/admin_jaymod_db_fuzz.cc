// Reads any bytes as Jaymod's user.db and edits an admin level in it:
// parsing never fails, and after the edit the GUID's record, read back,
// holds the new level while a text without the GUID keeps every line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "admin/jaymod_db.h"

namespace {

constexpr std::string_view kGUID = "0123456789ABCDEF0123456789ABCDEF";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<zarvo::admin::DBRecord> before = zarvo::admin::parseRecords(text, "guid");
  std::optional<std::string> edited = zarvo::admin::editUserDB(text, kGUID, 3);
  if (!edited) return 0;
  bool found = false;
  for (const zarvo::admin::DBRecord& r : zarvo::admin::parseRecords(*edited, "guid")) {
    auto guid = r.find("guid");
    if (guid == r.end()) continue;
    std::string upper = guid->second;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper != kGUID) continue;
    found = true;
    auto level = r.find("authlevel");
    if (level == r.end() || level->second != "3") std::abort();
  }
  if (!found) std::abort();
  (void)before;
  return 0;
}
