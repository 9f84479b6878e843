// The client behind a reverse proxy: which address a request is from when
// its peer is a proxy of ours that names the client in X-Forwarded-For or
// X-Real-IP. Headers from any other peer are anyone's words and ignored.
// Private to the HTTP server, which calls it once as it builds a request.
//
//   auto trusted = [](std::string_view peer) { return peer == "127.0.0.1"; };
//   clientAddress("127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, trusted);  // "203.0.113.7"
//   clientAddress("198.51.100.1", {{"X-Forwarded-For", "203.0.113.7"}}, trusted);  //
//   "198.51.100.1"
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/message.h"

namespace zarvo::httpserver {

// The client's address of a request from `peer` (the socket's peer, as
// written by the server). When `trusted` is set and holds for the peer:
//   - X-Forwarded-For (every such header, as one comma-separated list) is
//     walked from the right, each proxy appending the address it saw: hops
//     `trusted` holds for are skipped, and the first other one is the
//     client; when every hop is trusted, the leftmost;
//   - without X-Forwarded-For, X-Real-IP (one header holding one address);
//   - a hop that is not an IP address, two X-Real-IP headers, or neither
//     header: the peer itself (garbage is never taken for a client).
// An address from a header is written in its canonical form ("::1",
// IPv4-mapped addresses as IPv4). Otherwise the peer itself.
std::string clientAddress(std::string_view peer, const std::vector<Header>& headers,
                          const std::function<bool(std::string_view)>& trusted);

}  // namespace zarvo::httpserver
