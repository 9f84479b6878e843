// Password hashes: salted PBKDF2-HMAC-SHA256, written as one text
// "pbkdf2-sha256$<iterations>$<salt>$<key>" with the salt and the derived key
// in standard base64 without padding.
//
//   Result<std::string> hash = Hash("correct horse");  // ~0.3 s of work
//   if (hash && verifyPassword("correct horse", *hash)) ...
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::auth {

// The scheme word that starts every hash text.
inline constexpr std::string_view kHashScheme = "pbkdf2-sha256";
// The work of a new hash; verification takes the count the hash holds.
inline constexpr int kHashIterations = 600000;
inline constexpr size_t kSaltBytes = 16;
inline constexpr size_t kDerivedKeyBytes = 32;

// A new hash of `password` with a fresh random salt and kHashIterations.
// Fails only when the derivation itself fails ("pbkdf2: ..."). Thread-safe.
[[nodiscard]] Result<std::string> Hash(std::string_view password);

// The same with another iteration count (at least 1): for stored hashes of a
// lower cost, and for tests that cannot spend the full work.
[[nodiscard]] Result<std::string> hashWithIterations(std::string_view password, int iterations);

// Whether `password` matches the hash text. A text that is not a well-formed
// hash (another scheme, a count below 1 or beyond int, bad base64, an empty
// derived key) matches no password. The derived key is compared in constant
// time; the work is the hash's own iteration count. Thread-safe.
bool verifyPassword(std::string_view password, std::string_view hash);

}  // namespace zarvo::auth
