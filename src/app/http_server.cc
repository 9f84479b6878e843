#include "app/http_server.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <type_traits>

#include "base/netaddr.h"
#include "base/syserror.h"

namespace zarvo::app {

using namespace std::chrono_literals;

Result<Listener> Listener::open(const std::string& address) {
  Result<HostPort> hp = splitHostPort(address);
  if (!hp) return fail(wrap(hp.error(), "listen tcp {}", address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const char* host = hp->host.empty() ? nullptr : hp->host.c_str();
  std::string port = hp->port.empty() ? "0" : hp->port;
  if (int rc = ::getaddrinfo(host, port.c_str(), &hints, &found); rc != 0) {
    return failf("listen tcp {}: {}", address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(wrap(errnoError(errno, "socket"), "listen tcp {}", address));
  Listener listener(fd);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  // Accepted sockets inherit it: an answer larger than the write buffer
  // goes out in several writes, which Nagle with delayed ACKs would hold.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    return fail(wrap(errnoError(errno, "bind"), "listen tcp {}", address));
  }
  if (::listen(fd, 512) != 0) {
    return fail(wrap(errnoError(errno, "listen"), "listen tcp {}", address));
  }
  return listener;
}

Listener Listener::adopt(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Listener(fd);
}

Listener& Listener::operator=(Listener&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

Listener::~Listener() { close(); }

void Listener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string Listener::address() const {
  sockaddr_storage ss{};
  socklen_t size = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &size) != 0) return "";
  return sockaddrToHostPort(reinterpret_cast<sockaddr*>(&ss), size);
}

// Runs every connection on a thread of its own and waits for them all at
// shutdown. Past kMaxThreads live connections a new one is served on the
// accepting thread, which holds further accepts back until it is done.
class HttpServer::Connections : public httplib::TaskQueue,
                                public std::enable_shared_from_this<HttpServer::Connections> {
 public:
  static constexpr int kMaxThreads = 1024;

  void enqueue(std::function<void()> fn) override {
    {
      std::unique_lock lock(mu_);
      if (live_ >= kMaxThreads) {
        lock.unlock();
        fn();
        return;
      }
      ++live_;
    }
    std::thread([self = shared_from_this(), fn = std::move(fn)] {
      fn();
      std::lock_guard lock(self->mu_);
      if (--self->live_ == 0) self->cv_.notify_all();
    }).detach();
  }

  void shutdown() override {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return live_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int live_ = 0;  // guarded by mu_
};

namespace {

// Connects to a listening address (a wildcard one through loopback) and
// hangs up, so that a blocked accept returns.
void wakeAccept(sockaddr* sa, socklen_t size) {
  if (sa->sa_family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(sa);
    if (in->sin_addr.s_addr == htonl(INADDR_ANY)) in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (sa->sa_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr)) in6->sin6_addr = in6addr_loopback;
  }
  int fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ::connect(fd, sa, size);
  ::close(fd);
}

// httplib serves a socket it did not bind itself through these subclasses,
// and each accepted connection through serveConnection, which bounds request
// heads and times every request; httplib parses the requests it hands over.
//
// httplib's own stop() shuts the listening socket down, which would end
// every copy of it, the listener kept for a handover included. So stopping
// takes the socket away from the accept loop and wakes it with a connection
// of its own; serveSocket closes its copy once the loop has ended. The stop
// event also ends the connections waiting for their next request.
template <typename Base>
class BoundServer : public Base {
 public:
  template <typename... Args>
  explicit BoundServer(const HttpLimits& limits, Args&&... args)
      : Base(std::forward<Args>(args)...),
        limits_(limits),
        stop_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  ~BoundServer() override {
    if (stop_fd_ >= 0) ::close(stop_fd_);
  }

  // Takes the socket before the serving thread starts, so that a stop that
  // comes first finds it.
  void bind(int fd) { this->svr_sock_ = fd; }
  bool serveSocket(int fd) {
    bool ok = stop_fd_ >= 0 && this->svr_sock_ == fd && this->listen_after_bind();
    ::close(fd);
    return ok;
  }
  void stopAccepting() {
    if (stop_fd_ >= 0) {
      uint64_t one = 1;
      [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    }
    int fd = this->svr_sock_.exchange(INVALID_SOCKET);
    if (fd == INVALID_SOCKET) return;
    sockaddr_storage ss{};
    socklen_t size = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &size) != 0) return;
    wakeAccept(reinterpret_cast<sockaddr*>(&ss), size);
  }
  // Ends every open connection's reads and writes; their requests end as
  // soon as their handlers return.
  void closeConnections() {
    std::lock_guard lock(live_mu_);
    for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* tls = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
    {
      std::lock_guard lock(live_mu_);
      live_.insert(sock);
    }
    serveConnection(sock, tls, limits_, stop_fd_,
                    [this](httplib::Stream& stream, bool close, bool& closed, SSL* ssl) {
                      std::function<void(httplib::Request&)> setup;
                      if (ssl != nullptr) setup = [ssl](httplib::Request& req) { req.ssl = ssl; };
                      return this->process_request(stream, close, closed, setup);
                    });
    // Forgotten before it is closed, so that its number, once reused, is
    // never shut down by closeConnections.
    {
      std::lock_guard lock(live_mu_);
      live_.erase(sock);
    }
    ::close(sock);
    return true;
  }

  HttpLimits limits_;
  int stop_fd_;
  std::mutex live_mu_;
  std::set<int> live_;  // guarded by live_mu_: the open connections
};

Status readable(const std::string& path, std::string_view what) {
  std::ifstream in(path);
  if (!in) return fail(wrap(errnoError(errno, "open " + path), "tls: {}", what));
  return {};
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::serveOn(Handler handler, const Listener& listener,
                                                const ServeOptions& options,
                                                std::function<void(Error)> ended) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  server->ended_ = std::move(ended);
  Status tls_files;
  if (!options.tlsCert.empty()) {
    tls_files = readable(options.tlsCert, "certificate");
    if (tls_files) tls_files = readable(options.tlsKey, "key");
    if (tls_files) {
      auto tls = std::make_unique<BoundServer<httplib::SSLServer>>(
          options.limits, options.tlsCert.c_str(), options.tlsKey.c_str());
      server->bind_ = [raw = tls.get()](int fd) { raw->bind(fd); };
      server->serve_socket_ = [raw = tls.get()](int fd) { return raw->serveSocket(fd); };
      server->stop_accepting_ = [raw = tls.get()] { raw->stopAccepting(); };
      server->close_connections_ = [raw = tls.get()] { raw->closeConnections(); };
      server->server_ = std::move(tls);
      if (!server->server_->is_valid()) {
        tls_files = failf("tls: cannot load the certificate {} and key {}", options.tlsCert,
                          options.tlsKey);
      }
    }
  }
  if (!server->server_) {
    auto plain = std::make_unique<BoundServer<httplib::Server>>(options.limits);
    server->bind_ = [raw = plain.get()](int fd) { raw->bind(fd); };
    server->serve_socket_ = [raw = plain.get()](int fd) { return raw->serveSocket(fd); };
    server->stop_accepting_ = [raw = plain.get()] { raw->stopAccepting(); };
    server->close_connections_ = [raw = plain.get()] { raw->closeConnections(); };
    server->server_ = std::move(plain);
  }
  httplib::Server& s = *server->server_;
  server->connections_ = std::make_shared<Connections>();
  std::shared_ptr<Connections> connections = server->connections_;
  s.new_task_queue = [connections] {
    // httplib deletes the queue it is given; hand it a forwarding shell.
    struct Shell : httplib::TaskQueue {
      std::shared_ptr<Connections> c;
      void enqueue(std::function<void()> fn) override { c->enqueue(std::move(fn)); }
      void shutdown() override { c->shutdown(); }
    };
    auto* shell = new Shell();
    shell->c = connections;
    return shell;
  };
  s.set_payload_max_length(options.limits.bodyBytes);
  // Only for the Keep-Alive header of the answers.
  s.set_keep_alive_timeout(
      std::chrono::duration_cast<std::chrono::seconds>(options.limits.idle).count());
  s.set_keep_alive_max_count(1000);
  auto route = [handler](const httplib::Request& req, httplib::Response& res) {
    handler(req, res);
  };
  s.Get(".*", route);
  s.Post(".*", route);
  s.Put(".*", route);
  s.Patch(".*", route);
  s.Delete(".*", route);
  s.Options(".*", route);

  int fd = ::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 0);
  HttpServer* raw = server.get();
  if (!tls_files || fd < 0) {
    Error err = !tls_files ? tls_files.error() : errnoError(errno, "dup listener");
    if (fd >= 0) ::close(fd);
    raw->thread_ = std::thread([raw, err] {
      if (raw->ended_) raw->ended_(err);
      std::lock_guard lock(raw->mu_);
      raw->done_ = true;
      raw->cv_.notify_all();
    });
    return server;
  }
  raw->bind_(fd);
  raw->thread_ = std::thread([raw, fd] { raw->serve(fd); });
  return server;
}

void HttpServer::serve(int fd) {
  serve_socket_(fd);
  if (!shutting_down_ && ended_) ended_(Error("http: the listener stopped serving"));
  std::lock_guard lock(mu_);
  done_ = true;
  cv_.notify_all();
}

Status HttpServer::shutdown(const Context& ctx) {
  shutting_down_ = true;
  stop_accepting_();
  std::unique_lock lock(mu_);
  bool done;
  if (auto left = ctx.remaining()) {
    done = cv_.wait_for(lock, *left, [this] { return done_; });
  } else {
    cv_.wait(lock, [this] { return done_; });
    done = true;
  }
  if (!done) return fail(wrap(Error(ErrDeadlineExceeded), "http shutdown"));
  return {};
}

void HttpServer::closeNow() {
  if (!shutting_down_.exchange(true)) stop_accepting_();
  close_connections_();
}

// Waits for the serving thread: after shutdown it ends once the active
// requests are done, and each request is bounded by its own deadline.
HttpServer::~HttpServer() {
  if (!shutting_down_.exchange(true)) stop_accepting_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace zarvo::app
