// zarvo's own HTTP request and response: what a handler of the HTTP server
// receives and fills in. Nothing here depends on the server library.
//
//   void hello(const Request& req, Response& res) {
//     res.status = 200;
//     res.set("Content-Type", "text/plain");
//     res.body = "hello " + std::string(req.header("User-Agent").value_or("?"));
//   }
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::httpserver {

class Stream;

// One header line as it was sent (or is to be sent): the value is never
// percent-decoded, only cut of the blanks around it.
struct Header {
  std::string name;
  std::string value;
};

// The value of the first header named `name` (compared without case), or
// nothing.
std::optional<std::string_view> findHeader(const std::vector<Header>& headers,
                                           std::string_view name);

struct Request {
  std::string method;           // as sent: "GET", "POST", ...
  std::string target;           // as sent: the path, and the query after a '?'
  std::string path;             // the target up to its first '?', not decoded
  std::string query;            // the target after its first '?', not decoded; empty without one
  std::vector<Header> headers;  // in the order sent; a repeated name is repeated here
  std::string body;             // the whole body, chunks joined
  // The client's address, "127.0.0.1" or "::1": the peer's, or the one a
  // trusted proxy names (Options::trustedPeer); every per-client limit and
  // record uses it.
  std::string remoteAddr;
  // The client's port: the peer's, or 0 when a proxy named the client.
  int remotePort = 0;
  std::string peerAddr;  // the socket's peer, which may be a proxy
  bool tls = false;      // whether the connection is HTTPS

  std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

struct Response {
  int status = 200;
  // Sent in this order. Content-Length, Transfer-Encoding and Date are the
  // server's; "Connection: close" ends the connection after this answer.
  std::vector<Header> headers;
  std::string body;
  // When set, the body is this stream (stream.h) instead, sent in chunks
  // as it is written; `body` is then ignored.
  std::shared_ptr<Stream> stream;

  // Sets the header, replacing every earlier value of it.
  void set(std::string_view name, std::string_view value);
  std::optional<std::string_view> header(std::string_view name) const {
    return findHeader(headers, name);
  }
};

// The answer the server gives of its own (a refused request, a full queue):
// `status` with the JSON body {"error": text}, the security headers every
// answer of zarvo carries (X-Content-Type-Options nosniff, Cache-Control
// no-store) and "Connection: close".
Response refusal(int status, std::string_view text);

}  // namespace zarvo::httpserver
