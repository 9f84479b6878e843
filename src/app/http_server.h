// Serving the API: the TCP listener and the HTTP(S) server around one
// request handler.
//
//   Result<Listener> l = Listener::open("127.0.0.1:8080");
//   auto server = HttpServer::serveOn(handler, *l, {}, [&](Status end) { ... });
//   ...
//   Status s = server->shutdown(ctx);  // stop accepting, let requests finish
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/http_connection.h"
#include "base/context.h"
#include "base/error.h"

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

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

struct ServeOptions {
  std::string tlsCert;  // both empty: plain HTTP
  std::string tlsKey;
  HttpLimits limits;
};

// One HTTP or HTTPS server on a listener. Each connection is served on a
// thread of its own, so idle keep-alive connections never hold up new ones;
// shutdown closes the idle ones at once.
class HttpServer {
 public:
  // Starts serving on a thread of its own. `ended` is called once, from that
  // thread, when serving ends for any reason other than shutdown (a TLS pair
  // that cannot be loaded, a failing listener); not after shutdown.
  static std::unique_ptr<HttpServer> serveOn(Handler handler, const Listener& listener,
                                             const ServeOptions& options,
                                             std::function<void(Error)> ended);
  ~HttpServer();

  // Stops accepting connections and waits for the active requests to finish,
  // until the context ends. Safe to call once.
  Status shutdown(const Context& ctx);

  // Stops accepting and ends every open connection at once; a request whose
  // handler still runs ends when the handler returns.
  void closeNow();

  class Connections;

 private:
  HttpServer() = default;
  void serve(int fd);

  std::unique_ptr<httplib::Server> server_;
  std::function<void(int)> bind_;          // gives server_ its socket
  std::function<bool(int)> serve_socket_;  // serves a bound socket on server_
  std::function<void()> stop_accepting_;   // ends serve_socket_'s accept loop
  std::function<void()> close_connections_;
  std::shared_ptr<Connections> connections_;
  std::function<void(Error)> ended_;
  std::atomic<bool> shutting_down_{false};
  std::mutex mu_;               // guards done_
  std::condition_variable cv_;  // signals done_
  bool done_ = false;           // guarded by mu_: the serving thread has returned
  std::thread thread_;
};

}  // namespace zarvo::app
