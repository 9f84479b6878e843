// Secrets from files and the environment: the API token, the remote-console
// password.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::app {

// Looks up an environment variable; empty when unset.
using Getenv = std::function<std::string(std::string_view)>;
// The process environment.
std::string processGetenv(std::string_view name);

// The secret of `file`, or of the environment variable when `file` is
// empty (then possibly empty, never an error). From a file only the text
// before the first line feed counts, trimmed; when that is empty the error is
// "<file> is empty". A read error is returned as it is.
Result<std::string> secret(const std::string& file, std::string_view variable,
                           const Getenv& getenv = processGetenv);

// The remote-console password: secret(file, "ZARVO_RCON_PASSWORD"), or a
// fresh randomHex(16) when that is empty. A given password must not hold a
// blank, tab, CR, LF, double quote or ';' ("must not hold blanks, quotes or
// ';'"): it is written unquoted on the engine's console.
Result<std::string> rconSecret(const std::string& file, const Getenv& getenv = processGetenv);

// The engine's environment: `env` (a null-ended list of "NAME=value"
// entries, as `environ`) without zarvo's own secrets (ZARVO_TOKEN,
// ZARVO_RCON_PASSWORD, ZARVO_RELAY_TOKEN: any mod or script in the game can
// read its environment) and with LD_LIBRARY_PATH set to `base` in place of
// an inherited value. Everything else is kept as it is, in its order.
std::vector<std::string> engineEnvironment(const std::string& base, const char* const* env);

}  // namespace zarvo::app
