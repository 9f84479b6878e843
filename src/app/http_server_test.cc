#include "app/http_server.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string_view>

#include "base/netaddr.h"

namespace zarvo::app {
namespace {

using namespace std::chrono_literals;

httplib::Client clientFor(const Listener& l) {
  Result<HostPort> hp = splitHostPort(l.address());
  httplib::Client client(hp->host, std::stoi(hp->port));
  client.set_read_timeout(10s);
  return client;
}

Handler echoPath() {
  return [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.method + " " + req.path, "text/plain");
  };
}

int connectTo(const Listener& l) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  SocketAddress sa = toSocketAddress(*parseAddrPort(l.address()));
  if (::connect(fd, sa.get(), sa.size) != 0) {
    ::close(fd);
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

// Everything the server sends until it closes the connection (or 10 s of
// silence).
std::string readToClose(int fd) {
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    got.append(buf, static_cast<size_t>(n));
  return got;
}

// Sends the bytes on a connection of its own and reads the answers.
std::string roundTrip(const Listener& l, std::string_view request) {
  int fd = connectTo(l);
  sendAll(fd, request);
  std::string got = readToClose(fd);
  ::close(fd);
  return got;
}

int count(std::string_view text, std::string_view what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HttpServerTest, ServesEveryMethodThroughOneHandler) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value()) << l.error().message();
  auto server = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  httplib::Client client = clientFor(*l);
  auto get = client.Get("/api/v1/status");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->body, "GET /api/v1/status");
  auto post = client.Post("/x", "{}", "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->body, "POST /x");
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

// Idle keep-alive connections each hold a thread, never the one a new
// request needs.
TEST(HttpServerTest, IdleConnectionsDoNotBlockNewRequests) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto server = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  Result<HostPort> hp = splitHostPort(l->address());
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SocketAddress sa = toSocketAddress(*parseAddrPort(l->address()));
    ASSERT_EQ(::connect(fd, sa.get(), sa.size), 0);
    idle.push_back(fd);
  }
  httplib::Client client = clientFor(*l);
  auto got = client.Get("/healthz");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(30s)).has_value());
}

TEST(HttpServerTest, UnreadableCertificateEndsServing) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  std::promise<Error> ended;
  auto server = HttpServer::serveOn(
      echoPath(), *l,
      {.tlsCert = "/nonexistent/cert.pem", .tlsKey = "/nonexistent/key.pem", .limits = {}},
      [&](Error e) { ended.set_value(e); });
  Error err = ended.get_future().get();
  EXPECT_EQ(err.message(),
            "tls: certificate: open /nonexistent/cert.pem: no such file or directory");
}

TEST(HttpServerTest, ShutdownKeepsTheListenerOpen) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto first = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  ASSERT_TRUE(first->shutdown(Context::background().withTimeout(10s)).has_value());
  first.reset();
  auto second = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  httplib::Client client = clientFor(*l);
  auto got = client.Get("/again");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->body, "GET /again");
}

TEST(HttpServerTest, RequestHeadsAndBodiesWithinLimits) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  ServeOptions options;
  options.limits.bodyBytes = 1024;
  auto server = HttpServer::serveOn(echoPath(), *l, options, [](Error) {});
  // Header lines of 1000 bytes each, below httplib's own line limit.
  auto headers = [](int lines) {
    std::string h;
    for (int i = 0; i < lines; ++i) h += fmt::format("X-{}: {}\r\n", i, std::string(990, 'h'));
    return h;
  };
  std::string chunked = "POST /c HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 1100; ++i) chunked += "40\r\n" + std::string(64, 'b') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    std::string name;
    std::string request;
    std::string status_line;
    std::string body;
  } cases[] = {
      {"head below 64 KiB",
       "GET /ok HTTP/1.1\r\nHost: x\r\n" + headers(60) + "Connection: close\r\n\r\n",
       "HTTP/1.1 200 OK", "GET /ok"},
      {"head over 64 KiB", "GET /big HTTP/1.1\r\nHost: x\r\n" + headers(70) + "\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "431 Request Header Fields Too Large"},
      {"head without end", "GET /big HTTP/1.1\r\n" + headers(200), "HTTP/1.1 431", ""},
      {"POST without a length has no body",
       "POST /nolength HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK",
       "POST /nolength"},
      {"body over the limit",
       "POST /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Length: 5000\r\n\r\n" +
           std::string(5000, 'b'),
       "HTTP/1.1 413", ""},
      {"chunked body over the limit", chunked, "HTTP/1.1 400", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string answer = roundTrip(*l, c.request);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << answer.substr(0, 200);
    EXPECT_TRUE(answer.ends_with(c.body)) << answer.substr(0, 200);
  }
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

TEST(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto server = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  std::string answer = roundTrip(*l,
                                 "GET /one HTTP/1.1\r\nHost: x\r\n\r\n"
                                 "POST /two HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}"
                                 "GET /three HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(count(answer, "HTTP/1.1 200 OK"), 3) << answer;
  size_t one = answer.find("GET /one"), two = answer.find("POST /two"),
         three = answer.find("GET /three");
  EXPECT_TRUE(one < two && two < three && three != std::string::npos) << answer;
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

// The header limit runs from a request's first byte, however slowly the
// rest comes; a connection waiting for its next request closes after the
// idle limit, or at once when the server shuts down.
TEST(HttpServerTest, SlowHeadsAndIdleConnectionsAreClosed) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  ServeOptions options;
  options.limits.header = 300ms;
  options.limits.idle = 300ms;
  auto server = HttpServer::serveOn(echoPath(), *l, options, [](Error) {});

  int slow = connectTo(*l);
  sendAll(slow, "GET / HTTP/1.1\r\n");
  bool closed = false;
  auto give_up = std::chrono::steady_clock::now() + 10s;
  while (!closed && std::chrono::steady_clock::now() < give_up) {
    sendAll(slow, "X");
    pollfd p{slow, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) closed = readToClose(slow).empty();
  }
  EXPECT_TRUE(closed);
  ::close(slow);

  int idle = connectTo(*l);
  EXPECT_EQ(readToClose(idle), "");
  ::close(idle);

  // With the default idle limit of minutes, shutdown must not wait for it.
  Result<Listener> l2 = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l2.has_value());
  auto server2 = HttpServer::serveOn(echoPath(), *l2, {}, [](Error) {});
  int kept = connectTo(*l2);
  sendAll(kept, "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  char buf[512];
  ASSERT_GT(::recv(kept, buf, sizeof buf, 0), 0);
  EXPECT_TRUE(server2->shutdown(Context::background().withTimeout(30s)).has_value());
  EXPECT_EQ(readToClose(kept), "");
  ::close(kept);
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

// A handover that cannot wait for slow clients ends their connections.
TEST(HttpServerTest, CloseNowEndsConnectionsInTheMiddleOfARequest) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  ServeOptions options;
  options.limits.header = std::chrono::minutes(5);  // longer than the client waits
  auto server = HttpServer::serveOn(echoPath(), *l, options, [](Error) {});
  int slow = connectTo(*l);
  sendAll(slow, "GET /never HTTP/1.1\r\nHost: x\r\n");
  // Served once the server has its first request on the same listener.
  EXPECT_TRUE(roundTrip(*l, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                  .starts_with("HTTP/1.1 200 OK"));
  server->closeNow();
  char byte;
  EXPECT_EQ(::recv(slow, &byte, 1, 0), 0) << "not closed: " << std::strerror(errno);
  ::close(slow);
  server.reset();
}

TEST(ListenerTest, BadAddresses) {
  EXPECT_FALSE(Listener::open("nohost").has_value());
  Result<Listener> taken = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(taken.has_value());
  Result<Listener> again = Listener::open(taken->address());
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("bind: address already in use"), std::string::npos)
      << again.error().message();
}

}  // namespace
}  // namespace zarvo::app
