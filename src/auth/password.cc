/*
 * Turns passwords into self-describing hash texts and checks passwords against them. Both
 * directions go through derive: hashing feeds it a fresh random salt and the iteration count asked
 * for, while verification takes salt, count and key length from the stored text by way of
 * parseHash. Stored hashes therefore stay valid when the constants for new ones change.
 */
#include "auth/password.h"

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/number.h"
#include "base/random.h"

namespace zarvo::auth {

namespace {

// PBKDF2-HMAC-SHA256 of `password` into `key_bytes` bytes.
std::optional<std::string> derive(std::string_view password, std::string_view salt, int iterations,
                                  size_t key_bytes) {
  // OpenSSL takes these lengths as int, so larger ones are refused before the casts below could
  // change them.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || key_bytes > INT_MAX) {
    return std::nullopt;
  }
  std::string key(key_bytes, '\0');
  int ok =
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(key_bytes), reinterpret_cast<unsigned char*>(key.data()));
  if (ok != 1) return std::nullopt;
  return key;
}

// The fields of a well-formed hash text.
struct ParsedHash {
  int iterations = 0;
  std::string salt;
  std::string key;
};

// Splits at every '$' and keeps empty parts, so a missing or surplus field shows in the count:
// "a$b" gives "a" and "b", and "a$b$" gives a third, empty part.
std::optional<ParsedHash> parseHash(std::string_view text) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = text.find('$', start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.size() != 4 || parts[0] != kHashScheme) return std::nullopt;
  ParsedHash parsed;
  std::optional<int> iterations = parseInteger<int>(parts[1]);
  // parseInteger gives nothing for text such as "1x"; zero and negative counts are refused here.
  if (!iterations || *iterations < 1) return std::nullopt;
  parsed.iterations = *iterations;
  std::optional<std::string> salt = decodeBase64(parts[2], Base64Alphabet::kStandard);
  std::optional<std::string> key = decodeBase64(parts[3], Base64Alphabet::kStandard);
  // An empty stored key would compare equal to the derivation of any
  // password.
  if (!salt || !key || key->empty()) return std::nullopt;
  parsed.salt = std::move(*salt);
  parsed.key = std::move(*key);
  return parsed;
}

}  // namespace

Result<std::string> Hash(std::string_view password) {
  return hashWithIterations(password, kHashIterations);
}

Result<std::string> hashWithIterations(std::string_view password, int iterations) {
  std::vector<uint8_t> salt_bytes = randomBytes(kSaltBytes);
  std::string salt(salt_bytes.begin(), salt_bytes.end());
  std::optional<std::string> key = derive(password, salt, iterations, kDerivedKeyBytes);
  if (!key) return failf("pbkdf2: the derivation failed");
  return fmt::format("{}${}${}${}", kHashScheme, iterations,
                     encodeBase64(salt, Base64Alphabet::kStandard),
                     encodeBase64(*key, Base64Alphabet::kStandard));
}

bool verifyPassword(std::string_view password, std::string_view hash) {
  std::optional<ParsedHash> parsed = parseHash(hash);
  if (!parsed) return false;
  // Asks for as many bytes as the stored key has, so the comparison below reads equal lengths from
  // both.
  std::optional<std::string> key =
      derive(password, parsed->salt, parsed->iterations, parsed->key.size());
  if (!key) return false;
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how much
  // of the key matched.
  return CRYPTO_memcmp(key->data(), parsed->key.data(), key->size()) == 0;
}

}  // namespace zarvo::auth
