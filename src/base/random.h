// Random bytes from the cryptographic random source, for secrets: the
// generated remote-console password, session keys, relay keys.
//
//   std::string password = randomHex(16);  // 32 lowercase hex digits
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zarvo {

// n bytes from OpenSSL's RAND_bytes. A failing random source is a broken
// platform, not an ordinary error: the program aborts with a message on
// standard error rather than go on with weak secrets. Thread-safe.
std::vector<uint8_t> randomBytes(size_t n);

// 2n lowercase hexadecimal digits encoding n random bytes. Thread-safe.
std::string randomHex(size_t n);

}  // namespace zarvo
