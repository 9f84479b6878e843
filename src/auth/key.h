// The session key file: raw bytes, at least 32 of them, all of which are the
// key (a trailing line feed included). Replacing or deleting the file ends
// every session at the next start.
//
//   Result<std::string> key = LoadKey(users_file + ".key");
#pragma once

#include <string>

#include "base/error.h"

namespace zarvo::auth {

inline constexpr size_t kMinKeyBytes = 32;

// The key in the file at `path`. A missing file is created with 32 random
// bytes and mode 0600 (written atomically, so that an interrupted start never
// leaves a short key behind). Errors: "<path>: key shorter than 32 bytes", a
// read or write error.
[[nodiscard]] Result<std::string> LoadKey(const std::string& path);

}  // namespace zarvo::auth
