// The strict reading of a request head, after the library has parsed it:
// what RFC 9112 says a server must refuse rather than guess at, and the
// Host names served. Private to the HTTP server.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "httpserver/message.h"

namespace zarvo::httpserver {

// One header as the library left it in its read buffer: views of the bytes
// there, not copies.
struct RawHeader {
  const char* name = nullptr;
  size_t name_size = 0;
  const char* value = nullptr;
  size_t value_size = 0;
};

// Whether the head of `head_size` bytes starting at `head` (the method's
// first byte), with its version at `version` and its headers in order, had
// every line end a CRLF, no folded line and no NUL in a header. All
// pointers must point into the library's buffer of that head.
bool canonicalHead(const char* head, size_t head_size, const char* version,
                   const std::vector<RawHeader>& headers);

// Why the request is refused with 400, if it is: a blank or a control
// character in the target, a header name that is not a token, a control
// character (CR among them) in a value, no Host (HTTP/1.1), two Hosts.
std::optional<std::string> badHead(const Request& req, bool http11);

// A Host header's name: without its port, its final dot and its case
// ("Example.org.:8080" is "example.org", "[::1]:80" is "[::1]").
std::string hostName(std::string_view host);

}  // namespace zarvo::httpserver
