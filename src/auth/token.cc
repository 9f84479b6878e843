/*
 * Makes and checks session tokens. signToken turns the claims into JSON, encodes that and signs
 * the encoded text, so a token can be authenticated before its payload is decoded or parsed.
 * checkToken goes the other way: it splits at the first dot, compares signatures, and only then
 * decodes the payload and passes it to parseClaims. The functions share no state, so signer and
 * checker must be given the same key bytes.
 */
#include "auth/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "base/base64.h"

namespace zarvo::auth {

namespace {

constexpr size_t kFingerprintBytes = 8;

// The raw HMAC-SHA256 of `data` under `key`.
std::string hmacSHA256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

// Reads the claims from the payload's JSON. Keys other than the four are
// ignored; a claim of the wrong type fails.
std::optional<Claims> parseClaims(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next line refuses it along with arrays and scalars.
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  Claims claims;
  for (const auto& [name, value] : j.items()) {
    // A null counts as a missing key: {"exp":null} leaves exp at 0.
    if (value.is_null()) continue;
    if (name == "sub" || name == "fp" || name == "jti") {
      if (!value.is_string()) return std::nullopt;
      (name == "sub"  ? claims.sub
       : name == "fp" ? claims.fp
                      : claims.jti) = value.get<std::string>();
    } else if (name == "exp") {
      // 18446744073709551615 is an integer too, but would wrap to -1 in int64_t, so unsigned
      // values above INT64_MAX fail.
      if (!value.is_number_integer() ||
          (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t{INT64_MAX})) {
        return std::nullopt;
      }
      claims.exp = value.get<int64_t>();
    }
  }
  return claims;
}

}  // namespace

std::string fingerprint(std::string_view hash) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(hash.data()), hash.size(), digest);
  return encodeBase64(std::string_view(reinterpret_cast<const char*>(digest), kFingerprintBytes),
                      Base64Alphabet::kURL);
}

std::string signToken(const Claims& claims, std::string_view key) {
  // The ordered type keeps insertion order, so equal claims give equal tokens under one key.
  nlohmann::ordered_json j = {{"sub", claims.sub}, {"exp", claims.exp}, {"fp", claims.fp}};
  if (!claims.jti.empty()) j["jti"] = claims.jti;
  // Invalid UTF-8 in a claim becomes U+FFFD here; the default handler would throw.
  std::string json_text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string payload = encodeBase64(json_text, Base64Alphabet::kURL);
  std::string signature = encodeBase64(hmacSHA256(key, payload), Base64Alphabet::kURL);
  return payload + "." + signature;
}

std::optional<Claims> checkToken(std::string_view token, std::string_view key) {
  size_t dot = token.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = token.substr(0, dot);
  std::optional<std::string> signature = decodeBase64(token.substr(dot + 1), Base64Alphabet::kURL);
  if (!signature) return std::nullopt;
  std::string expected = hmacSHA256(key, payload);
  // The size check comes first because CRYPTO_memcmp reads expected.size() bytes from both sides.
  if (signature->size() != expected.size() ||
      CRYPTO_memcmp(signature->data(), expected.data(), expected.size()) != 0) {
    return std::nullopt;
  }
  std::optional<std::string> json_text = decodeBase64(payload, Base64Alphabet::kURL);
  if (!json_text) return std::nullopt;
  return parseClaims(*json_text);
}

std::string_view signaturePart(std::string_view token) {
  size_t dot = token.find('.');
  return dot == std::string_view::npos ? std::string_view() : token.substr(dot + 1);
}

}  // namespace zarvo::auth
