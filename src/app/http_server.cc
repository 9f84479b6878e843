/*
 * Turns an address or an inherited descriptor into a listening socket and runs an
 * httpserver::Server on it. A Listener comes from open or adopt and must still be open when
 * serveOn passes its descriptor to Start; the HttpServer that comes back holds the running server
 * until shutdown or its own destruction. The predicates look only at the request or peer they are
 * given; serveOn sets the one for any Host itself, and the others reach the server through
 * ServeOptions.
 */
#include "app/http_server.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/netaddr.h"
#include "base/syserror.h"

namespace zarvo::app {

Result<Listener> Listener::open(const std::string& address) {
  Result<HostPort> hp = splitHostPort(address);
  if (!hp) return fail(wrap(hp.error(), "listen tcp {}", address));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  // No host becomes null, which AI_PASSIVE turns into the wildcard address; no port becomes "0",
  // the kernel's choice.
  const char* host = hp->host.empty() ? nullptr : hp->host.c_str();
  std::string port = hp->port.empty() ? "0" : hp->port;
  if (int rc = ::getaddrinfo(host, port.c_str(), &hints, &found); rc != 0) {
    return failf("listen tcp {}: {}", address, ::gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, ::freeaddrinfo);
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(wrap(errnoError(errno, "socket"), "listen tcp {}", address));
  // Owned from here on, so a failed bind or listen closes the descriptor on return, after the
  // error has been built from errno.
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
  // Without this test a self-move would close the descriptor it is meant to keep.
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
  // Makes a second close, or the destructor after one, do nothing; the number may by then belong
  // to another file.
  fd_ = -1;
}

std::string Listener::address() const {
  sockaddr_storage ss{};
  socklen_t size = sizeof ss;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &size) != 0) return "";
  return sockaddrToHostPort(reinterpret_cast<sockaddr*>(&ss), size);
}

bool quickAPIRequest(const httpserver::Request& req) {
  if (req.method != "GET" && req.method != "HEAD") return false;
  // "/index.html" is quick and so is "/api/v1/status", but "/api/v1/status/" is not: the status
  // path must match exactly.
  return req.path == "/healthz" || req.path == "/api/v1/status" || !req.path.starts_with("/api/");
}

bool anyHostRequest(const httpserver::Request& req) { return req.path == "/healthz"; }
Result<std::function<bool(std::string_view peer)>> trustedPeers(
    const std::vector<std::string>& cidrs) {
  if (cidrs.empty()) return nullptr;
  std::vector<IPNet> nets;
  for (const std::string& cidr : cidrs) {
    Result<IPNet> net = parseIPNet(cidr);
    if (!net) return fail(net.error());
    nets.push_back(*net);
  }
  return [nets = std::move(nets)](std::string_view peer) {
    // A peer that does not parse as an IP address is in no block.
    std::optional<IP> ip = parseIP(peer);
    return ip && std::any_of(nets.begin(), nets.end(),
                             [&](const IPNet& net) { return contains(net, *ip); });
  };
}

std::unique_ptr<HttpServer> HttpServer::serveOn(Handler handler, const Listener& listener,
                                                const ServeOptions& options,
                                                std::function<void(Error)> ended) {
  std::unique_ptr<HttpServer> server(new HttpServer());
  httpserver::Options serve;
  serve.limits = options.limits;
  serve.tlsCert = options.tlsCert;
  serve.tlsKey = options.tlsKey;
  serve.quick = options.quick;
  serve.hosts = options.hosts;
  if (!options.hosts.empty()) serve.anyHost = anyHostRequest;
  serve.trustedPeer = options.trustedPeer;
  serve.logger = options.logger;
  serve.lane = options.lane;
  Result<std::unique_ptr<httpserver::Server>> started =
      httpserver::Server::Start(std::move(handler), listener.fd(), std::move(serve));
  // On failure server_ stays null, so the caller still gets an object, whose shutdown succeeds at
  // once.
  if (!started) {
    if (ended) ended(started.error());
    return server;
  }
  server->server_ = std::move(*started);
  return server;
}

HttpServer::~HttpServer() = default;

Status HttpServer::shutdown(const Context& ctx) {
  if (!server_) return {};
  Status s = server_->Shutdown(ctx);
  // Destroyed even when Shutdown reports an error; a later call would find null and succeed.
  server_.reset();
  return s;
}

}  // namespace zarvo::app
