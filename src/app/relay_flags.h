// The relay switch's configuration from the serve flags: --relay-url and
// its family, the relay and key files beside --users-file, the token from
// --relay-token-file or $ZARVO_RELAY_TOKEN.
#pragma once

#include <string>

#include "app/secrets.h"
#include "app/server_flags.h"
#include "base/error.h"
#include "relay/switch.h"

namespace zarvo::app {

// The relay file: --relay-file, else "relay" beside --users-file, else
// empty (the relay is then set by the flags only).
std::string relayFilePath(const ServeFlags& flags);
// The relay key file: --relay-key-file, else "relay-key" beside
// --users-file, else empty (a new key at each start).
std::string relayKeyPath(const ServeFlags& flags);
// The public port asked of the relay when the settings name none:
// --relay-port when not 0, else the port of --public-addr when it has a
// decimal one, else 27960.
int defaultRelayPort(const ServeFlags& flags);

// The switch's files, command-line relay and default port; the caller adds
// the game's port, the console and the logger. Errors: "--relay-token-file:
// ...", "--relay-url: the token is missing (--relay-token-file or
// $ZARVO_RELAY_TOKEN)".
Result<relay::SwitchConfig> relaySwitchConfig(const ServeFlags& flags,
                                              const Getenv& getenv = processGetenv);

}  // namespace zarvo::app
