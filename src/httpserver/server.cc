#include "httpserver/server.h"

#include <fcntl.h>
#include <microhttpd.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <thread>

#include "base/atomic_file.h"
#include "base/netaddr.h"
#include "base/syserror.h"
#include "httpserver/client_address.h"
#include "httpserver/framing.h"
#include "httpserver/head.h"
#include "httpserver/stream.h"
#include "httpserver/stream_driver.h"
#include "httpserver/worker_pool.h"

namespace zarvo::httpserver {

namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kAllow = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";
// At shutdown, how long a connection accepted but silent so far may take to
// start its request: its client has sent one, most likely, and it is in
// flight.
constexpr auto kFreshGrace = 500ms;
// At shutdown, how long the event streams, ended, may take to send what
// they hold before their connections are cut.
constexpr auto kStreamGrace = 1s;
// The most a stream's content reader hands the library at once.
constexpr size_t kStreamBlock = 16 * 1024;
// How often the time limits are checked.
constexpr auto kWatchInterval = 250ms;
// The library's memory of a connection beyond the request head: the table
// of its headers (64 bytes a header), the head of the answer, room for the
// read buffer's steps of growth, and the pieces of a stream. Above 32 KiB
// the library maps a connection's memory rather than taking it from the
// heap, which gives it back to the system when the connection closes.
constexpr size_t kConnectionMemorySlack = 20 * 1024;
// How often reaching the connection cap is told in the log, at most.
constexpr auto kCapLogInterval = std::chrono::minutes(1);
// Connections the library may hold beyond the cap for a moment: those let
// go to make room, until its loop closes them (within kServerDescriptors).
constexpr unsigned kEvictedRoom = 16;

// Where a connection stands, for its time limits.
enum class Phase {
  kHead,     // waiting for a request head
  kBody,     // reading a body
  kHandler,  // the handler runs
  kWrite,    // sending the answer
  kStream,   // sending a stream, which has no time limit
};

// What the server knows of one open connection. Guarded by Impl::mu_.
struct Connection {
  int fd = -1;
  Phase phase = Phase::kHead;
  SteadyClock::time_point since;   // when the phase began
  bool answered = false;           // an answer has been completed on it
  bool line_seen = false;          // the current request's line has come
  bool cut = false;                // its time is up and it was shut down
  std::shared_ptr<Stream> stream;  // the stream being sent, if any
  std::string peer;                // the client's address
};

// One request, from its line to the end of its answer.
struct Exchange {
  const char* uri_end = nullptr;  // where the library's copy of the target ends
  Request req;
  Response res;
  bool head_checked = false;
  bool dispatched = false;
  std::atomic<bool> done{false};   // res is final
  std::shared_ptr<Stream> stream;  // the answer's stream, once queued
};

bool allowedMethod(std::string_view method) {
  for (std::string_view m : {"GET", "HEAD", "POST", "PUT", "PATCH", "DELETE", "OPTIONS"}) {
    if (method == m) return true;
  }
  return false;
}

// The peer's address, an IPv4 peer of a dual-stack listener (::ffff:a.b.c.d)
// written as IPv4: each client has one name wherever addresses are compared
// or grouped (an IPv6 address counts by its /64 in places).
std::string peerAddress(const sockaddr* sa, int* port) {
  if (sa == nullptr) return "";
  socklen_t size = sa->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  std::optional<AddrPort> peer = fromSocketAddress(sa, size);
  if (!peer) return "";
  *port = peer->port;
  return ipString(peer->ip);
}

// Cuts the streams whose peers have hung up, with one poll of their
// sockets: a stream waits out of the library's event loop while nothing is
// queued, so nothing else sees its peer leave before the next write.
// Requires Impl::mu_ (the sockets stay open while it is held).
void cutHungUpStreams(const std::set<Connection*>& connections) {
  std::vector<pollfd> sockets;
  std::vector<Stream*> streams;
  for (Connection* conn : connections) {
    if (conn->phase != Phase::kStream || !conn->stream || conn->fd < 0) continue;
    sockets.push_back({.fd = conn->fd, .events = POLLRDHUP, .revents = 0});
    streams.push_back(conn->stream.get());
  }
  if (sockets.empty() || ::poll(sockets.data(), sockets.size(), 0) <= 0) return;
  for (size_t i = 0; i < sockets.size(); ++i) {
    if ((sockets[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) streams[i]->cut();
  }
}

MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                         const char* value, size_t value_size) {
  auto* headers = static_cast<std::vector<RawHeader>*>(cls);
  headers->push_back({key, key_size, value, value == nullptr ? 0 : value_size});
  return MHD_YES;
}

}  // namespace

class Server::Impl {
 public:
  Impl(Handler handler, Options options)
      : handler_(std::move(handler)),
        options_(std::move(options)),
        cap_(options_.limits.connectionCap()),
        hosts_(hostNames(options_.hosts)),
        pool_(std::make_unique<WorkerPool>(
            WorkerPool::Config{.threads = options_.limits.workers,
                               .reserved = options_.limits.reservedWorkers,
                               .queue = options_.limits.queue,
                               .lowWorkers = options_.limits.lowWorkers})) {}

  Status start(int listener_fd);
  Status shutdown(const Context& ctx);
  void stop();
  size_t connectionCount() const {
    std::lock_guard lock(mu_);
    return connections_.size();
  }

 private:
  // The library's callbacks; cls is the Impl.
  static MHD_Result onAccess(void* cls, MHD_Connection* c, const char* url, const char* method,
                             const char* version, const char* upload_data, size_t* upload_size,
                             void** req_cls);
  static MHD_Result onAccept(void* cls, const sockaddr* addr, socklen_t addrlen);
  static void* onRequestLine(void* cls, const char* uri, MHD_Connection* c);
  static void onCompleted(void* cls, MHD_Connection* c, void** req_cls,
                          MHD_RequestTerminationCode toe);
  static void onConnection(void* cls, MHD_Connection* c, void** socket_context,
                           MHD_ConnectionNotificationCode toe);
  static size_t keepEscapes(void* cls, MHD_Connection* c, char* s);
  static void logLibrary(void* cls, const char* format, va_list ap);

  MHD_Result access(MHD_Connection* c, const char* method, const char* version,
                    const char* upload_data, size_t* upload_size, Exchange& ex);
  // Whether a newcomer from `peer` gets a connection, maybe in the place of
  // another. Requires mu_.
  bool admit(std::string_view peer);
  // The server's own refusal of a request head, if any.
  std::optional<Response> checkHead(MHD_Connection* c, const char* method, const char* version,
                                    Exchange& ex);
  static std::vector<std::string> hostNames(const std::vector<std::string>& hosts);
  void dispatch(MHD_Connection* c, Exchange& ex);
  MHD_Result answer(MHD_Connection* c, Exchange& ex);
  void startStream(MHD_Connection* c, Exchange& ex);
  // Ends (or cuts) every stream being sent.
  void endStreams(bool cut);
  void setPhase(MHD_Connection* c, Phase phase);
  void watch(std::stop_token stop);
  bool drained(SteadyClock::time_point now) const;  // requires mu_

  // Set at construction.
  const Handler handler_;
  const Options options_;
  const unsigned cap_;                    // connections open at once
  const std::vector<std::string> hosts_;  // Options::hosts as hostName() gives them

  std::unique_ptr<WorkerPool> pool_;  // reset by stop(), before the daemon stops
  MHD_Daemon* daemon_ = nullptr;
  int listen_fd_ = -1;  // the daemon's duplicate of the listener
  std::string tls_cert_;
  std::string tls_key_;
  std::atomic<bool> stopping_{false};
  std::jthread watcher_;

  mutable std::mutex mu_;              // guards connections_ and every Connection in it
  std::condition_variable cv_;         // signals a change of a connection while stopping_
  std::set<Connection*> connections_;  // guarded by mu_
  // Open connections from each address. Guarded by mu_.
  std::map<std::string, unsigned, std::less<>> per_address_;
  // Newcomers at the cap since it was last told: let in in another's place,
  // and refused. Guarded by mu_, as is when it was last told.
  size_t let_in_at_cap_ = 0;
  size_t refused_at_cap_ = 0;
  SteadyClock::time_point cap_told_;
  void tellCap();  // requires mu_
};

// ---- the library's callbacks ----

void* Server::Impl::onRequestLine(void* cls, const char* uri, MHD_Connection* c) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = new Exchange();
  ex->req.target = uri;
  ex->uri_end = uri + ex->req.target.size();
  size_t question = ex->req.target.find('?');
  ex->req.path = ex->req.target.substr(0, question);
  if (question != std::string::npos) ex->req.query = ex->req.target.substr(question + 1);
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info != nullptr && info->socket_context != nullptr) {
    std::lock_guard lock(self->mu_);
    auto* conn = static_cast<Connection*>(info->socket_context);
    conn->line_seen = true;
    conn->since = SteadyClock::now();
  }
  return ex;
}

void Server::Impl::onConnection(void* cls, MHD_Connection* c, void** socket_context,
                                MHD_ConnectionNotificationCode toe) {
  auto* self = static_cast<Impl*>(cls);
  std::lock_guard lock(self->mu_);
  if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
    auto* conn = new Connection();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    conn->fd = info != nullptr ? info->connect_fd : -1;
    conn->since = SteadyClock::now();
    int port = 0;
    info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    conn->peer = peerAddress(info != nullptr ? info->client_addr : nullptr, &port);
    ++self->per_address_[conn->peer];
    self->connections_.insert(conn);
    *socket_context = conn;
    return;
  }
  auto* conn = static_cast<Connection*>(*socket_context);
  if (conn == nullptr) return;
  if (conn->stream) StreamDriver::detach(*conn->stream);
  // Forgotten before the library closes the socket, so that the watcher
  // never shuts down a reused descriptor number.
  self->connections_.erase(conn);
  if (auto it = self->per_address_.find(conn->peer);
      it != self->per_address_.end() && --it->second == 0) {
    self->per_address_.erase(it);
  }
  delete conn;
  *socket_context = nullptr;
  self->cv_.notify_all();
}

void Server::Impl::onCompleted(void* cls, MHD_Connection* c, void** req_cls,
                               MHD_RequestTerminationCode) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*req_cls);
  if (ex != nullptr && ex->stream) StreamDriver::detach(*ex->stream);
  delete ex;
  *req_cls = nullptr;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info == nullptr || info->socket_context == nullptr) return;
  std::lock_guard lock(self->mu_);
  auto* conn = static_cast<Connection*>(info->socket_context);
  conn->stream.reset();
  conn->phase = Phase::kHead;
  conn->answered = true;
  conn->line_seen = false;
  conn->since = SteadyClock::now();
  self->cv_.notify_all();
}

MHD_Result Server::Impl::onAccept(void* cls, const sockaddr* addr, socklen_t) {
  auto* self = static_cast<Impl*>(cls);
  int port = 0;
  std::string peer = peerAddress(addr, &port);
  std::lock_guard lock(self->mu_);
  return self->admit(peer) ? MHD_YES : MHD_NO;
}

size_t Server::Impl::keepEscapes(void*, MHD_Connection*, char* s) { return std::strlen(s); }

void Server::Impl::logLibrary(void* cls, const char* format, va_list ap) {
  auto* self = static_cast<Impl*>(cls);
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  std::string_view line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  self->options_.logger.debug("http", {{"detail", line}});
}

MHD_Result Server::Impl::onAccess(void* cls, MHD_Connection* c, const char*, const char* method,
                                  const char* version, const char* upload_data, size_t* upload_size,
                                  void** req_cls) {
  auto* self = static_cast<Impl*>(cls);
  auto* ex = static_cast<Exchange*>(*req_cls);
  if (ex == nullptr) return MHD_NO;  // the request line callback always runs first
  return self->access(c, method, version, upload_data, upload_size, *ex);
}

// ---- one request ----

// The library calls this once the head is in (checked here, before any
// "100 Continue"), once per piece of body, once more at the end of the body
// (the request is then dispatched), and once after the handler's worker
// resumes the connection (the answer is then queued).
MHD_Result Server::Impl::access(MHD_Connection* c, const char* method, const char* version,
                                const char* upload_data, size_t* upload_size, Exchange& ex) {
  if (!ex.head_checked) {
    ex.head_checked = true;
    ex.req.method = method;
    std::optional<Response> refused = checkHead(c, method, version, ex);
    if (refused) {
      ex.res = std::move(*refused);
      return answer(c, ex);
    }
    // Even without a body the answer waits for the next call: the library
    // closes a connection whose answer was queued with the head.
    setPhase(c, Phase::kBody);
    return MHD_YES;
  }
  if (*upload_size != 0) {
    // A chunked body past the limit: no answer can be queued in the middle
    // of a body, so the connection ends here.
    if (ex.req.body.size() + *upload_size > options_.limits.bodyBytes) return MHD_NO;
    ex.req.body.append(upload_data, *upload_size);
    *upload_size = 0;
    return MHD_YES;
  }
  if (!ex.dispatched) {
    ex.dispatched = true;
    dispatch(c, ex);
  }
  if (!ex.done.load(std::memory_order_acquire)) return MHD_YES;
  return answer(c, ex);
}

std::optional<Response> Server::Impl::checkHead(MHD_Connection* c, const char* method,
                                                const char* version, Exchange& ex) {
  Request& req = ex.req;
  std::vector<RawHeader> raw;
  MHD_get_connection_values_n(c, MHD_HEADER_KIND, collectHeader, &raw);
  for (const RawHeader& h : raw) {
    req.headers.push_back(
        {std::string(h.name, h.name_size),
         h.value == nullptr ? std::string() : std::string(h.value, h.value_size)});
  }
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  req.peerAddr = peerAddress(info != nullptr ? info->client_addr : nullptr, &req.remotePort);
  req.remoteAddr = clientAddress(req.peerAddr, req.headers, options_.trustedPeer);
  if (req.remoteAddr != req.peerAddr) req.remotePort = 0;
  req.tls = !tls_cert_.empty();
  if (std::string_view(version) != "HTTP/1.1" && std::string_view(version) != "HTTP/1.0") {
    return refusal(400, "bad request line");
  }
  info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (info == nullptr || !canonicalHead(method, info->header_size, version, raw)) {
    return refusal(400, "bad request head");
  }
  if (std::optional<std::string> bad = badHead(req, std::string_view(version) == "HTTP/1.1")) {
    return refusal(400, *bad);
  }
  // The library parses the request line in place and hands the target on as
  // a C string, so "GET /a\0b HTTP/1.1" would be served as "GET /a". The
  // target and the version lie in the same buffer: between them stands only
  // the one blank that separates them (now a NUL; a second blank would be
  // part of the target).
  if (ex.uri_end == nullptr || version != ex.uri_end + 1) return refusal(400, "bad request line");
  if (!hosts_.empty() && !(options_.anyHost && options_.anyHost(req))) {
    std::string host = hostName(req.header("Host").value_or(""));
    if (std::find(hosts_.begin(), hosts_.end(), host) == hosts_.end()) {
      return refusal(421, "unknown host");
    }
  }
  if (!allowedMethod(req.method)) {
    Response res = refusal(405, "method not allowed");
    res.set("Allow", kAllow);
    return res;
  }
  size_t head = req.method.size() + req.target.size() + std::strlen(version) + 4;
  for (const Header& h : req.headers) head += h.name.size() + h.value.size() + 4;
  if (head > options_.limits.headerBytes) return refusal(431, "request header fields too large");
  Result<Framing> framing = readFraming(req.headers);
  if (!framing) return refusal(400, framing.error().message());
  if (framing->length && *framing->length > options_.limits.bodyBytes) {
    return refusal(413, "request body too large");
  }
  return std::nullopt;
}

std::vector<std::string> Server::Impl::hostNames(const std::vector<std::string>& hosts) {
  std::vector<std::string> names;
  for (const std::string& h : hosts) names.push_back(hostName(h));
  return names;
}

// ---- admission ----

// Past the per-address bound a newcomer is refused (unless its peer is a
// trusted proxy). At the cap, the connection that has waited longest
// without a whole request makes room: silent or trickling ones cost the
// attacker nothing to open, and an idle kept connection's client simply
// opens a new one, so a health check or a user gets in however many idle
// connections fill the cap. Refusing the newcomer instead would hand the
// server to whoever opened the most connections first. Only when every
// connection is inside a request is the newcomer refused.
bool Server::Impl::admit(std::string_view peer) {
  const Limits& l = options_.limits;
  bool trusted = options_.trustedPeer && options_.trustedPeer(peer);
  if (auto it = per_address_.find(peer);
      !trusted && it != per_address_.end() && it->second >= l.connectionsPerAddress) {
    return false;
  }
  size_t live = 0;
  Connection* oldest = nullptr;
  for (Connection* conn : connections_) {
    if (conn->cut) continue;
    ++live;
    if (conn->phase == Phase::kHead && conn->fd >= 0 &&
        (oldest == nullptr || conn->since < oldest->since)) {
      oldest = conn;
    }
  }
  if (live < cap_) return true;
  if (oldest == nullptr) {
    ++refused_at_cap_;
    tellCap();
    return false;
  }
  oldest->cut = true;
  ::shutdown(oldest->fd, SHUT_RDWR);
  ++let_in_at_cap_;
  tellCap();
  return true;
}

// An operator should know that the cap is reached (a flood, or a cap too
// low), but not once a connection.
void Server::Impl::tellCap() {
  auto now = SteadyClock::now();
  if (cap_told_ != SteadyClock::time_point() && now - cap_told_ < kCapLogInterval) return;
  cap_told_ = now;
  options_.logger.warn(
      "http connections at the cap",
      {{"cap", cap_}, {"let_in_for_idle", let_in_at_cap_}, {"refused", refused_at_cap_}});
  let_in_at_cap_ = 0;
  refused_at_cap_ = 0;
}

void Server::Impl::dispatch(MHD_Connection* c, Exchange& ex) {
  auto run = [this, &ex] {
    try {
      handler_(ex.req, ex.res);
    } catch (const std::exception& e) {
      options_.logger.error("http handler", {{"err", e.what()}, {"path", ex.req.path}});
      ex.res = refusal(500, "internal error");
    }
    ex.done.store(true, std::memory_order_release);
  };
  if (options_.quick && options_.quick(ex.req)) return run();
  Lane lane = options_.lane ? options_.lane(ex.req) : Lane::kAuthenticated;
  setPhase(c, Phase::kHandler);
  MHD_suspend_connection(c);
  bool queued = pool_->submit(lane, [run, c] {
    run();
    MHD_resume_connection(c);
  });
  if (!queued) {
    ex.res = refusal(503, "server busy");
    ex.done.store(true, std::memory_order_release);
    MHD_resume_connection(c);
  }
}

MHD_Result Server::Impl::answer(MHD_Connection* c, Exchange& ex) {
  MHD_Response* r = nullptr;
  if (ex.res.stream && ex.req.method != "HEAD") {
    auto* held = new std::shared_ptr<Stream>(ex.res.stream);
    r = MHD_create_response_from_callback(
        MHD_SIZE_UNKNOWN, kStreamBlock,
        [](void* cls, uint64_t, char* buf, size_t max) -> ssize_t {
          return StreamDriver::read(**static_cast<std::shared_ptr<Stream>*>(cls), buf, max);
        },
        held, [](void* cls) { delete static_cast<std::shared_ptr<Stream>*>(cls); });
    if (r == nullptr) {
      delete held;
      return MHD_NO;
    }
  } else {
    auto* body = new std::string(std::move(ex.res.body));
    r = MHD_create_response_from_buffer_with_free_callback_cls(
        body->size(), body->data(), [](void* p) { delete static_cast<std::string*>(p); }, body);
    if (r == nullptr) {
      delete body;
      return MHD_NO;
    }
  }
  bool close = stopping_.load();
  for (const Header& h : ex.res.headers) {
    const char* name = h.name.c_str();
    if (::strcasecmp(name, "Content-Length") == 0 || ::strcasecmp(name, "Transfer-Encoding") == 0 ||
        ::strcasecmp(name, "Date") == 0) {
      continue;
    }
    if (::strcasecmp(name, "Connection") == 0) {
      close = close || ::strcasecmp(h.value.c_str(), "close") == 0;
      continue;
    }
    MHD_add_response_header(r, name, h.value.c_str());
  }
  if (close) MHD_add_response_header(r, "Connection", "close");
  int status = ex.res.status >= 100 && ex.res.status <= 999 ? ex.res.status : 500;
  MHD_Result rc = MHD_queue_response(c, static_cast<unsigned>(status), r);
  MHD_destroy_response(r);
  if (ex.res.stream && ex.req.method != "HEAD" && rc == MHD_YES) {
    startStream(c, ex);
  } else {
    if (ex.res.stream) ex.res.stream->cut();
    setPhase(c, Phase::kWrite);
  }
  return rc;
}

// The stream's bytes flow from now on; a server shutting down ends it at
// once (after what the handler wrote).
void Server::Impl::startStream(MHD_Connection* c, Exchange& ex) {
  ex.stream = ex.res.stream;
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  auto* conn = info != nullptr ? static_cast<Connection*>(info->socket_context) : nullptr;
  std::lock_guard lock(mu_);
  StreamDriver::attach(*ex.stream, c, conn != nullptr ? conn->fd : -1);
  if (conn != nullptr) {
    conn->stream = ex.stream;
    conn->phase = Phase::kStream;
    conn->since = SteadyClock::now();
  }
  if (stopping_.load()) ex.stream->end();
  cv_.notify_all();
}

void Server::Impl::setPhase(MHD_Connection* c, Phase phase) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  if (info == nullptr || info->socket_context == nullptr) return;
  std::lock_guard lock(mu_);
  auto* conn = static_cast<Connection*>(info->socket_context);
  conn->phase = phase;
  conn->since = SteadyClock::now();
  cv_.notify_all();
}

// ---- time limits ----

// The library's own time-out only ends connections with no traffic at all;
// a client sending one byte a second would hold its connection forever. So
// every phase has a deadline of its own, and a connection past it is shut
// down: the library then sees its end and closes it.
void Server::Impl::watch(std::stop_token stop) {
  std::mutex sleep_mu;
  std::condition_variable_any sleep;
  const Limits& l = options_.limits;
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(sleep_mu);
      sleep.wait_for(lock, stop, kWatchInterval, [] { return false; });
    }
    auto now = SteadyClock::now();
    std::lock_guard lock(mu_);
    for (Connection* conn : connections_) {
      std::chrono::milliseconds limit{0};
      switch (conn->phase) {
        case Phase::kHead:
          limit = conn->answered && !conn->line_seen ? l.idle : l.header;
          break;
        case Phase::kBody:
          limit = l.read;
          break;
        case Phase::kWrite:
          limit = l.write;
          break;
        case Phase::kHandler:
          continue;
        case Phase::kStream:
          // A stream has no end to wait for, but a peer that takes none
          // of the bytes waiting for it within the write limit is gone.
          if (conn->stream && conn->stream->stalled(now) > l.write) conn->stream->cut();
          continue;
      }
      if (!conn->cut && now - conn->since > limit && conn->fd >= 0) {
        conn->cut = true;
        ::shutdown(conn->fd, SHUT_RDWR);
      }
    }
    cutHungUpStreams(connections_);
  }
}

// ---- start and stop ----

Status Server::Impl::start(int listener_fd) {
  const Limits& l = options_.limits;
  if (!options_.tlsCert.empty() || !options_.tlsKey.empty()) {
    Result<std::string> cert = readFile(options_.tlsCert);
    if (!cert) return fail(wrap(cert.error(), "tls: certificate"));
    Result<std::string> key = readFile(options_.tlsKey);
    if (!key) return fail(wrap(key.error(), "tls: key"));
    tls_cert_ = std::move(*cert);
    tls_key_ = std::move(*key);
  }
  listen_fd_ = ::fcntl(listener_fd, F_DUPFD_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail(wrap(errnoError(errno, "dup listener"), "http"));
  auto seconds = [](std::chrono::milliseconds d) {
    return static_cast<unsigned>(std::max<int64_t>(1, (d.count() + 999) / 1000));
  };
  std::vector<MHD_OptionItem> items = {
      // First, so that the library's complaints about the others come here.
      {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&logLibrary), this},
      {MHD_OPTION_LISTEN_SOCKET, listen_fd_, nullptr},
      // The cap is kept by admit(); the library's own bound leaves room for
      // the connections let go and not closed yet.
      {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(cap_ + kEvictedRoom), nullptr},
      {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(l.connectionBytes()), nullptr},
      // A backstop: the watcher's deadlines are the real limits.
      {MHD_OPTION_CONNECTION_TIMEOUT, seconds(std::max({l.idle, l.read, l.write})), nullptr},
      {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&onCompleted), this},
      {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&onConnection), this},
      {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&onRequestLine), this},
      {MHD_OPTION_UNESCAPE_CALLBACK, reinterpret_cast<intptr_t>(&keepEscapes), this},
      // The library's own strict checks stay off: in this version its
      // refusal of a head without Host sends its status line and headers
      // twice, and it lets blanks before a colon pass in that mode.
      // checkHead refuses all a lenient parser would guess at.
      {MHD_OPTION_STRICT_FOR_CLIENT, 0, nullptr},
  };
  unsigned flags = MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
  if (!tls_cert_.empty()) {
    flags |= MHD_USE_TLS;
    items.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, tls_cert_.data()});
    items.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, tls_key_.data()});
  }
  items.push_back({MHD_OPTION_END, 0, nullptr});
  daemon_ = MHD_start_daemon(flags, 0, &onAccept, this, &onAccess, this, MHD_OPTION_ARRAY,
                             items.data(), MHD_OPTION_END);
  if (daemon_ == nullptr) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    if (!tls_cert_.empty()) {
      return failf("tls: cannot use the certificate {} and key {}", options_.tlsCert,
                   options_.tlsKey);
    }
    return failf("http: cannot serve the listener");
  }
  watcher_ = std::jthread([this](std::stop_token stop) { watch(stop); });
  return {};
}

bool Server::Impl::drained(SteadyClock::time_point now) const {
  for (const Connection* conn : connections_) {
    if (conn->phase != Phase::kHead || conn->line_seen) return false;
    if (!conn->answered && now - conn->since < kFreshGrace) return false;
  }
  return true;
}

Status Server::Impl::shutdown(const Context& ctx) {
  stopping_ = true;
  // The library leaves the returned socket open; it is our duplicate.
  MHD_socket quiet = MHD_quiesce_daemon(daemon_);
  if (quiet != MHD_INVALID_SOCKET) {
    ::close(quiet);
    listen_fd_ = -1;
  }
  bool drained_in_time = true;
  endStreams(false);
  auto streams_ended = SteadyClock::now();
  bool streams_cut = false;
  {
    std::unique_lock lock(mu_);
    while (!drained(SteadyClock::now())) {
      if (!streams_cut && SteadyClock::now() - streams_ended > kStreamGrace) {
        // Readers too slow to take the last bytes: their connections end.
        streams_cut = true;
        lock.unlock();
        endStreams(true);
        lock.lock();
        continue;
      }
      std::optional<SteadyClock::duration> left = ctx.remaining();
      if (!ctx.err() || (left && *left <= SteadyClock::duration::zero())) {
        drained_in_time = false;
        break;
      }
      cv_.wait_for(lock, std::min<SteadyClock::duration>(left.value_or(50ms), 50ms));
    }
  }
  stop();
  if (!drained_in_time) return fail(wrap(Error(ErrDeadlineExceeded), "http shutdown"));
  return {};
}

void Server::Impl::endStreams(bool cut) {
  std::vector<std::shared_ptr<Stream>> streams;
  {
    std::lock_guard lock(mu_);
    for (Connection* conn : connections_) {
      if (conn->stream) streams.push_back(conn->stream);
    }
  }
  for (const std::shared_ptr<Stream>& s : streams) {
    if (cut) {
      s->cut();
    } else {
      s->end();
    }
  }
}

// The streams are cut and the workers stopped first: each resumes its
// connection, which must happen while the daemon lives, and the library
// must not be stopped while a connection waits suspended.
void Server::Impl::stop() {
  stopping_ = true;
  endStreams(true);
  pool_.reset();
  if (watcher_.joinable()) {
    watcher_.request_stop();
    watcher_.join();
  }
  // The daemon closes its listening socket unless it was quiesced (then
  // shutdown closed it).
  if (daemon_ != nullptr) MHD_stop_daemon(daemon_);
  daemon_ = nullptr;
  listen_fd_ = -1;
}

// ---- Limits ----

size_t Limits::connectionBytes() const { return headerBytes + kConnectionMemorySlack; }

unsigned Limits::connectionCap() const {
  size_t by_memory = memoryBytes / connectionBytes();
  return static_cast<unsigned>(std::clamp<size_t>(by_memory, 1, std::max(connections, 1u)));
}

// ---- Server ----

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { impl_->stop(); }

Result<std::unique_ptr<Server>> Server::Start(Handler handler, int listener_fd, Options options) {
  auto impl = std::make_unique<Impl>(std::move(handler), std::move(options));
  Status started = impl->start(listener_fd);
  if (!started) return fail(started.error());
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Status Server::Shutdown(const Context& ctx) { return impl_->shutdown(ctx); }

size_t Server::connectionCount() const { return impl_->connectionCount(); }

}  // namespace zarvo::httpserver
