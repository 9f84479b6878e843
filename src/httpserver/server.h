// The HTTP(S) server: one request handler behind libmicrohttpd.
//
// One internal thread holds every connection through epoll; handlers run on
// a small bounded pool of workers (the connection waits, suspended, while
// its handler runs), except those the options mark as quick, which run on
// the I/O thread. Before a handler sees a request the server refuses, with a
// JSON error, the security headers and a closed connection:
//   - a method it never serves (TRACE, CONNECT, anything unknown): 405 with
//     Allow;
//   - ambiguous framing (Content-Length with Transfer-Encoding, two
//     different Content-Lengths, a Transfer-Encoding other than chunked,
//     a Content-Length that is not a number): 400;
//   - a request head over the limit: 431; a body over the limit: 413 at
//     once, before any "100 Continue" and without reading the body;
//   - a head a lenient parser would have to guess at (a line end that is
//     not CRLF, a folded header, a NUL or CR in a value, two Host
//     headers): 400;
//   - with Options::hosts, a Host not among them: 421.
// A request line the library cannot parse at all gets the library's own
// 400 and a closed connection, as do a head past a connection's memory
// (431) and a Content-Length that is not a number (400) or past 2^64 (413);
// libmicrohttpd 0.9.75 can write the status line and headers of these
// twice (its error path builds the answer's head a second time), before any
// callback of ours could answer instead. A chunked body announcing a huge
// chunk waits for its bytes until the read limit: the library reads chunk
// sizes itself and lets no answer be queued in the middle of a body.
// Ranges are never served: every answer is the handler's whole body.
//
// Connections are bounded by descriptors and by memory (Limits): when the
// bound is reached, a newcomer takes the place of the connection that has
// waited longest without a whole request (silent, trickling its head, or
// idle between requests), and is refused only when every connection is busy
// with a request.
//
//   Result<std::unique_ptr<Server>> server = Server::Start(handler, listener_fd, options);
//   ...
//   Status s = (*server)->Shutdown(ctx);  // stop accepting, finish the requests
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "httpserver/lane.h"
#include "httpserver/message.h"

namespace zarvo::httpserver {

// Answers one request. Runs on a worker, or on the I/O thread when the
// options' quick() says so; must be safe to call from several threads.
// When the workers are busy, requests wait in the lane the options' lane()
// gives them: signed-in calls first and on workers of their own.
using Handler = std::function<void(const Request&, Response&)>;

struct Limits {
  // From a connection's acceptance to the end of its first request head.
  std::chrono::milliseconds header{std::chrono::seconds(10)};
  // From the end of a request's head to the end of its body.
  std::chrono::milliseconds read{std::chrono::seconds(30)};
  // From the start of an answer to its last byte; for a stream (which has
  // no last byte), how long its waiting bytes may go untaken.
  std::chrono::milliseconds write{std::chrono::seconds(120)};
  // From the end of an answer to the end of the next request's head.
  std::chrono::milliseconds idle{std::chrono::seconds(120)};
  // The request line and headers together, with their line ends. Each
  // connection's buffers are sized from it (connectionBytes()).
  size_t headerBytes = 16 * 1024;
  // A request body, also when it comes in chunks.
  size_t bodyBytes = 1024 * 1024;
  // Open connections in all and from one address (more are closed at once,
  // see the top of this file). The server needs connections +
  // kServerDescriptors descriptors.
  unsigned connections = 16384;
  unsigned connectionsPerAddress = 128;
  // What the connections' buffers may take in all: at most
  // memoryBytes / connectionBytes() connections are open at once.
  size_t memoryBytes = 64 * 1024 * 1024;
  // Handler threads, and requests that may wait for one in each lane
  // (lane.h).
  size_t workers = 4;
  size_t queue = 256;
  // Of the workers, those kept for the authenticated lane.
  size_t reservedWorkers = 1;
  // Workers that the low lane may hold at once.
  size_t lowWorkers = 1;

  // The memory the library gives each connection for its head and the head
  // of its answer. The library zeroes all of it at each request on a kept
  // connection, so an idle kept connection costs all of it.
  size_t connectionBytes() const;
  // The connections open at once: the lower of `connections` and what
  // memoryBytes allows, at least 1.
  unsigned connectionCap() const;
};

// Descriptors the server holds beyond one a connection: its copy of the
// listener, its event loop's, and the connections it has let go but the
// library has not closed yet (it closes them within a turn of its loop).
inline constexpr unsigned kServerDescriptors = 24;

struct Options {
  Limits limits;
  // The certificate and key files (PEM); both empty: plain HTTP.
  std::string tlsCert;
  std::string tlsKey;
  // Requests whose handler never waits, answered on the I/O thread; null:
  // none.
  std::function<bool(const Request&)> quick;
  // The names a request's Host may carry, without case and port; empty:
  // any. Others are refused with 421 (a page on another name, pointed at
  // this server by its DNS, cannot read it).
  std::vector<std::string> hosts = {};
  // Requests served whatever their Host (the health probe); null: none.
  std::function<bool(const Request&)> anyHost = nullptr;
  // Whether a peer (its address as in Request::peerAddr) is a reverse
  // proxy of ours: its X-Forwarded-For or X-Real-IP then names the client
  // (Request::remoteAddr), and its connections are not held to the
  // per-address cap. Null: no peer is.
  std::function<bool(std::string_view peer)> trustedPeer = nullptr;
  // The lane of a request that goes to a worker; it runs on the I/O thread,
  // so it must be cheap. Null: every request in the authenticated lane
  // (every worker serves them in order).
  std::function<Lane(const Request&)> lane;
  // Where the library's own complaints go (at debug level).
  Logger logger = Logger::discard();
};

class Server {
 public:
  // Serves the listening socket `listener_fd` (not owned: the server works
  // on a duplicate, so the socket stays open for a handover). Errors: a TLS
  // certificate or key that cannot be read or used ("tls: ..."), a
  // listener the library refuses ("http: ...").
  [[nodiscard]] static Result<std::unique_ptr<Server>> Start(Handler handler, int listener_fd,
                                                             Options options);
  // Stops at once if Shutdown has not run, after the running handlers end.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Stops accepting (new connections wait in the listener's backlog), lets
  // the requests in flight finish and gives the connections just accepted
  // a moment to send theirs, answers them with "Connection: close", then
  // closes every connection. Errors: ErrDeadlineExceeded when the context
  // ends first (the server then stops once the running handlers return).
  // Call once, not from a handler.
  Status Shutdown(const Context& ctx);

  // The number of open connections, for tests.
  size_t connectionCount() const;

  class Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zarvo::httpserver
