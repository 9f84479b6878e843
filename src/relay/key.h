// The program's key on the relay and the proof made from it. The key
// authenticates every request after the registration; the proof, published
// for a moment as a server-info variable of the game, tells the relay that
// whoever registers with the key also controls the game server's console.
//
//   Result<std::string> key = relay::LoadKey(home + "/relay.key");
//   std::string proof = relay::Proof(*key);   // 32 hexadecimal digits
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::relay {

// A new key: 64 lowercase hexadecimal digits from 32 bytes of the
// cryptographic random source. Thread-safe.
std::string NewKey();

// The key kept at `path`. An empty path gives a new key that is not stored
// (a new one at every start). A missing file gets a new key followed by a
// newline, readable and writable by the owner only (0600). The file's text
// trimmed of white space is the key when at least 32 characters long;
// otherwise the error "<path>: not a relay key (remove it to get a new
// one)". Read and write errors name the file.
Result<std::string> LoadKey(const std::string& path);

// The lowercase hexadecimal text of the first 16 bytes of the SHA-256
// digest of the key (32 characters).
std::string Proof(std::string_view key);

}  // namespace zarvo::relay
