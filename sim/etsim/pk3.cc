/*
 * Lists an archive's entries by loading the whole file, finding the end record and walking the
 * central directory it points to. The records' numbers are little-endian, and the read helpers
 * check no bounds, so callers do that first.
 */
#include "pk3.h"

#include <cstdint>
#include <fstream>
#include <iterator>

namespace etsim {

namespace {

// char may be signed; without the casts a byte such as 0x80 would set all the upper bits.
uint32_t Read16(const std::string& data, size_t at) {
  return static_cast<uint8_t>(data[at]) | static_cast<uint8_t>(data[at + 1]) << 8;
}

uint32_t Read32(const std::string& data, size_t at) {
  return Read16(data, at) | Read16(data, at + 2) << 16;
}

}  // namespace

std::vector<std::string> Pk3Names(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The end record (22 bytes plus a comment of up to 64 KiB) closes the file.
  constexpr uint32_t kEndSignature = 0x06054b50;
  constexpr uint32_t kEntrySignature = 0x02014b50;
  if (data.size() < 22) return {};
  size_t end = data.size() - 22;
  size_t lowest = data.size() > 22 + 65535 ? data.size() - 22 - 65535 : 0;
  // Searches backwards, since a comment of n bytes puts the record n bytes earlier.
  while (Read32(data, end) != kEndSignature) {
    if (end == lowest) return {};
    --end;
  }
  uint32_t count = Read16(data, end + 10);
  size_t at = Read32(data, end + 16);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < count; ++i) {
    // A damaged directory ends the walk and keeps the names found so far.
    if (at + 46 > data.size() || Read32(data, at) != kEntrySignature) break;
    size_t name_size = Read16(data, at + 28);
    size_t extra = Read16(data, at + 30);
    size_t comment = Read16(data, at + 32);
    if (at + 46 + name_size > data.size()) break;
    names.push_back(data.substr(at + 46, name_size));
    at += 46 + name_size + extra + comment;
  }
  return names;
}

}  // namespace etsim
