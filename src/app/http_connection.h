// One accepted HTTP connection, plain or TLS, from its first byte to its
// close: the keep-alive wait, the request head read and bounded here, the
// time limits of each request, and one write a response.
//
// httplib parses the requests and runs the handler; it reads them from the
// stream this file hands it, so a request head is complete and within its
// limit before httplib sees it.
#pragma once

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace zarvo::app {

struct HttpLimits {
  // From a request's first byte to the end of its head.
  std::chrono::milliseconds header{std::chrono::seconds(10)};
  // From a request's first byte to the end of its body.
  std::chrono::milliseconds read{std::chrono::seconds(30)};
  // From the end of a request's head to the end of its response.
  std::chrono::milliseconds write{std::chrono::seconds(120)};
  // How long a keep-alive connection may wait for its next request.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  // The request line and headers together, with their line ends.
  size_t headerBytes = 64 * 1024;
  // A request body, also when it comes in chunks.
  size_t bodyBytes = 1024 * 1024;
};

// Handles one request read from the stream and writes its answer; false
// ends the connection. closeConnection asks the answer to say so; the
// function sets connectionClosed when the request asked for it. ssl is the
// connection's TLS session, or null.
using RequestFunc = std::function<bool(httplib::Stream& stream, bool closeConnection,
                                       bool& connectionClosed, SSL* ssl)>;

// Serves the connection until the peer closes it, a limit ends it, or stopFd
// becomes readable while it waits between requests. The caller closes fd.
// With a TLS context the handshake comes first (within the header limit).
void serveConnection(int fd, SSL_CTX* tls, const HttpLimits& limits, int stopFd,
                     const RequestFunc& process);

}  // namespace zarvo::app
