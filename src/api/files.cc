/*
 * Keeps files in a map sorted by path and gives each entry a quoted hash of its content when it is
 * built. Folders exist only as path prefixes, so Sub and IsDir both seek the first key not before
 * "dir/" and test that prefix.
 */
#include "api/files.h"

#include <openssl/sha.h>

#include <array>

namespace zarvo::api {

// The first 16 bytes of the content's SHA-256, in hexadecimal: the same bytes
// always give the same tag, different bytes practically never do.
FileTree::Entry::Entry(std::string_view bytes, std::string_view packed)
    : data(bytes), gzip(packed) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest;
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  static constexpr char kHex[] = "0123456789abcdef";
  etag = "\"";
  for (size_t i = 0; i < 16; ++i) {
    // Two digits per byte, high half first: 0x3f becomes "3f", so 16 bytes give 32 digits.
    etag += kHex[digest[i] >> 4];
    etag += kHex[digest[i] & 15];
  }
  etag += '"';
}

FileTree FileTree::Sub(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  Files files;
  // Keys with a common prefix are neighbours in the sorted map, so the walk ends at the first
  // other key. For "js", "js/app.js" is kept as "app.js".
  for (auto it = files_.lower_bound(prefix); it != files_.end(); ++it) {
    if (!it->first.starts_with(prefix)) break;
    files.emplace(it->first.substr(prefix.size()), it->second);
  }
  return FileTree(std::move(files));
}

std::optional<std::string_view> FileTree::File(std::string_view path) const {
  const Entry* entry = Find(path);
  if (!entry) return std::nullopt;
  return entry->data;
}

const FileTree::Entry* FileTree::Find(std::string_view path) const {
  auto it = files_.find(path);
  return it == files_.end() ? nullptr : &it->second;
}

bool FileTree::IsDir(std::string_view path) const {
  if (path.empty()) return true;
  std::string prefix = std::string(path) + "/";
  auto it = files_.lower_bound(prefix);
  return it != files_.end() && it->first.starts_with(prefix);
}

}  // namespace zarvo::api
