// The descriptors zarvo may open, and the HTTP server's share of them.
//
// The usual soft limit of 1,024 is far below what the HTTP server holds
// when many clients connect, and a process that runs out fails at whatever
// it opens next (the game's poll, a state file, the remote console). So
// serve raises its soft limit to the hard one at start, and the HTTP
// server's connections are capped below what is left once the rest of
// zarvo has what it needs.
//
//   Result<DescriptorLimit> limit = raiseDescriptorLimit();
//   options.limits.connections = httpConnections(limit->soft);
#pragma once

#include <cstdint>

#include "base/error.h"

namespace zarvo::app {

// Descriptors zarvo itself may have open at once, HTTP connections aside,
// counted from what it opens:
//   - standard input, output and error, the systemd notify socket: 4;
//   - the game: its console pipe and input pipe, the pipe's wake-up, and
//     two more while it is being started: 5; its console log: 1;
//   - the audit trail: 1; the history file, its journal, its shared
//     memory and its lock: 4;
//   - UDP exchanges with the game, each a socket and a wake-up: the
//     monitor's poll, the admin console, the ban manager's kicks, the
//     map-start reapply and the API's workers (up to 16 with their
//     lanes): 20 × 2 = 40;
//   - status requests' sockets kept between requests, one a peer, at
//     most 16 peers (the game and the servers the masters check asks): 16;
//   - the masters check: 32 queries in flight, 2 each: 64;
//   - HTTP clients (relay, webhooks, download checks): a socket, the
//     resolver's pair and curl's wake-up pair each, 4 at once: 20;
//   - state files replaced atomically (the file and its folder, at most
//     4 writers at once), /proc reads: 10;
//   - a handover: its socket, the connection and what is passed: 6.
// That is 171; the rest, to 256, is margin for what this count missed.
inline constexpr unsigned kOwnDescriptors = 256;
// The fewest HTTP connections served, whatever the limit.
inline constexpr unsigned kMinConnections = 16;

struct DescriptorLimit {
  uint64_t before = 0;  // the soft limit found at start
  uint64_t soft = 0;    // the soft limit now
  uint64_t hard = 0;
};

// Raises the soft RLIMIT_NOFILE to the hard one. Errors: the limit could
// not be read or set ("descriptor limit: ..."); the soft limit is then as
// it was.
Result<DescriptorLimit> raiseDescriptorLimit();

// The soft RLIMIT_NOFILE now (1,024 when it cannot be read).
uint64_t softDescriptorLimit();

// The HTTP connections to allow with `soft` descriptors: what is left
// after kOwnDescriptors and the HTTP server's own, at least
// kMinConnections.
unsigned httpConnections(uint64_t soft);

}  // namespace zarvo::app
