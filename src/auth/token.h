// Session tokens: self-contained signed texts "<payload>.<signature>".
//
// The payload is the claims as compact JSON {"sub":...,"exp":...,"fp":...,
// "jti":...} (jti left out when empty)
// in URL-safe base64 without padding; the signature is the HMAC-SHA256 of
// the payload's base64 text under the session key, in the same encoding.
//
//   std::string token = signToken({"alice", expiry, fingerprint(hash)}, key);
//   std::optional<Claims> claims = checkToken(token, key);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::auth {

// What a token says.
struct Claims {
  std::string sub;  // the user name
  int64_t exp = 0;  // the expiry, in whole seconds since the Unix epoch
  std::string fp;   // the password fingerprint
  std::string jti;  // random per sign-in, so that no two sign-ins share a token
};

// The password fingerprint of a hash text: the first 8 bytes of its SHA-256
// digest in URL-safe base64 without padding (11 characters). It changes
// whenever a password is set again, since every hash has a new salt.
std::string fingerprint(std::string_view hash);

// The token of `claims` signed under `key`.
std::string signToken(const Claims& claims, std::string_view key);

// The claims of a token whose signature holds under `key`, or nothing for a
// token without a dot, with a bad signature (compared in constant time) or
// with a payload that is not a JSON object of the claims' types. Missing
// claims are left at their zero values. The expiry is not checked here.
std::optional<Claims> checkToken(std::string_view token, std::string_view key);

// The signature part of a token: the text after its first dot (empty without
// one).
std::string_view signaturePart(std::string_view token);

}  // namespace zarvo::auth
