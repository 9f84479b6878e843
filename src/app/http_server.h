// Serving the API: the TCP listener, and the HTTP(S) server
// (httpserver::Server) around the API's request handler.
//
//   Result<Listener> l = Listener::open("127.0.0.1:8080");
//   auto server = HttpServer::serveOn(handler, *l, {}, [&](Error end) { ... });
//   ...
//   Status s = server->shutdown(ctx);  // stop accepting, let requests finish
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "httpserver/server.h"

namespace zarvo::app {

// A listening TCP socket. It owns its descriptor (close-on-exec) and closes
// it when destroyed; servers get duplicates, so stopping a server never
// closes the listener itself (a handover passes it on).
class Listener {
 public:
  // Listens on "host:port"; port 0 picks a free one.
  static Result<Listener> open(const std::string& address);
  // Takes over an inherited listening descriptor.
  static Listener adopt(int fd);

  Listener(Listener&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Listener& operator=(Listener&& other) noexcept;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  int fd() const { return fd_; }
  // The bound address as "host:port".
  std::string address() const;
  void close();

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// The API's handler; header values reach it as sent.
using Handler = httpserver::Handler;

struct ServeOptions {
  std::string tlsCert;  // both empty: plain HTTP
  std::string tlsKey;
  httpserver::Limits limits;
  // Requests whose handler never waits (answered on the server's I/O
  // thread); null: none.
  std::function<bool(const httpserver::Request&)> quick;
  // The names the API answers to (--host); empty: any. The health probe
  // answers whatever the Host.
  std::vector<std::string> hosts = {};
  // Whether a peer is a reverse proxy of ours (see httpserver::Options);
  // null: none is.
  std::function<bool(std::string_view peer)> trustedPeer = nullptr;
  // Where the server tells of its connection cap and its handlers' faults.
  Logger logger = Logger::discard();
  // The lane of each request for the workers (the API's Lanes()); null:
  // one lane for all.
  std::function<httpserver::Lane(const httpserver::Request&)> lane;
};

// The test of the peers in the address blocks ("10.0.0.0/8", "::1/128",
// "127.0.0.1"); null for none. Errors: "CIDR <text>: ..." (parseIPNet's).
Result<std::function<bool(std::string_view peer)>> trustedPeers(
    const std::vector<std::string>& cidrs);

// One HTTP or HTTPS server on a listener.
class HttpServer {
 public:
  // Starts serving. `ended` is called once, before this returns, when
  // serving cannot start (a TLS pair that cannot be loaded, a listener the
  // server refuses); the server then serves nothing.
  static std::unique_ptr<HttpServer> serveOn(Handler handler, const Listener& listener,
                                             const ServeOptions& options,
                                             std::function<void(Error)> ended);
  ~HttpServer();

  // Stops accepting connections (new ones wait in the listener's backlog)
  // and waits for the requests in flight to finish, until the context ends;
  // then closes every connection. Call once.
  Status shutdown(const Context& ctx);

 private:
  HttpServer() = default;
  std::unique_ptr<httpserver::Server> server_;
};

// The API's requests whose handlers only read memory (the probe, the status
// and the embedded web files): answered on the server's I/O thread, without
// a worker's round trip.
bool quickAPIRequest(const httpserver::Request& req);

// The requests served whatever their Host: the health probe. It tells
// nothing a page could use (a status word), and the service manager, a
// container's check or a load balancer call it by address, not by name.
bool anyHostRequest(const httpserver::Request& req);

}  // namespace zarvo::app
