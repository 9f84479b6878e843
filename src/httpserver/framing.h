// How a request says where its body ends, checked before the body is read:
// a request whose framing two parsers could read differently (a proxy in
// front and this server) is refused, so that no second request can be
// smuggled inside a first one's body. Private to the HTTP server.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/error.h"
#include "httpserver/message.h"

namespace zarvo::httpserver {

struct Framing {
  std::optional<uint64_t> length;  // the Content-Length, when given
  bool chunked = false;            // Transfer-Encoding: chunked
};

// The framing of a request's headers. Errors ("bad request framing: ..."):
// Content-Length together with Transfer-Encoding, Content-Lengths that
// differ, a Content-Length that is not a decimal number, a Transfer-Encoding
// other than one "chunked".
[[nodiscard]] Result<Framing> readFraming(const std::vector<Header>& headers);

}  // namespace zarvo::httpserver
