#include "relay/key.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "base/atomic_file.h"
#include "base/random.h"
#include "base/text.h"

namespace zarvo::relay {

namespace {

// Shorter texts are not keys this program made (or a sound key made by
// hand).
constexpr size_t kMinKeyLength = 32;

}  // namespace

std::string NewKey() { return randomHex(32); }

Result<std::string> LoadKey(const std::string& path) {
  if (path.empty()) return NewKey();
  Result<std::string> text = readFile(path);
  if (!text && is(text.error(), ErrNotExist)) {
    std::string key = NewKey();
    if (Status s = writeFileAtomic(path, key + "\n", 0600, ".relay-key-"); !s) {
      return fail(s.error());
    }
    return key;
  }
  if (!text) return fail(text.error());
  std::string key(trimSpace(*text));
  if (key.size() < kMinKeyLength) {
    return failf("{}: not a relay key (remove it to get a new one)", path);
  }
  return key;
}

std::string Proof(std::string_view key) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  unsigned int size = 0;
  // SHA-256 of a buffer in memory fails only on a broken library.
  if (EVP_Digest(key.data(), key.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    std::fputs("zarvo: SHA-256 failed\n", stderr);
    std::abort();
  }
  std::string hex;
  hex.reserve(32);
  for (size_t i = 0; i < 16; ++i) fmt::format_to(std::back_inserter(hex), "{:02x}", digest[i]);
  return hex;
}

}  // namespace zarvo::relay
