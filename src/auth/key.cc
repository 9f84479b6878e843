/*
 * Reads the session key from its file, or makes and stores one on first use.
 */
#include "auth/key.h"

#include <vector>

#include "base/atomic_file.h"
#include "base/random.h"

namespace zarvo::auth {

Result<std::string> LoadKey(const std::string& path) {
  Result<std::string> key = readFile(path);
  // Only a missing file leads to a new key. A file that exists but can't be read is an error,
  // since replacing it would end every session.
  if (!key && is(key.error(), ErrNotExist)) {
    std::vector<uint8_t> bytes = randomBytes(kMinKeyBytes);
    std::string fresh(bytes.begin(), bytes.end());
    Status written = writeFileAtomic(path, fresh, 0600, ".key-");
    if (!written) return fail(written.error());
    return fresh;
  }
  if (!key) return fail(key.error());
  if (key->size() < kMinKeyBytes) return failf("{}: key shorter than {} bytes", path, kMinKeyBytes);
  return key;
}

}  // namespace zarvo::auth
