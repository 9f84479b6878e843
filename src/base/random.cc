/*
 * Fills a buffer from OpenSSL in chunks that fit an int, and builds the hexadecimal form on top of
 * it.
 */
#include "base/random.h"

#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zarvo {

std::vector<uint8_t> randomBytes(size_t n) {
  std::vector<uint8_t> out(n);
  size_t done = 0;
  while (done < n) {
    // RAND_bytes takes an int count.
    int chunk = static_cast<int>(std::min<size_t>(n - done, INT_MAX));
    // Only 1 means success; any other result leaves the buffer unfit for use.
    if (RAND_bytes(out.data() + done, chunk) != 1) {
      std::fputs("zarvo: the cryptographic random source failed\n", stderr);
      std::abort();
    }
    done += static_cast<size_t>(chunk);
  }
  return out;
}

std::string randomHex(size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (uint8_t byte : randomBytes(n)) {
    // The high half goes first, so byte 0xa7 becomes "a7".
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

}  // namespace zarvo
