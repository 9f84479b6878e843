/*
 * Drives servers with raw HTTP bytes over loopback sockets, so the tests compare what really
 * crosses the wire. Each server test opens a listener on port 0, starts a server on it and, where
 * it expects an answer, calls roundTrip, which connects to the listener's actual address, sends
 * the request and reads until the close. The requests therefore carry "Connection: close": without
 * it the read would last until the server drops the idle connection or the receive timeout passes.
 */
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

Handler echoPath() {
  return [](const httpserver::Request& req, httpserver::Response& res) {
    res.set("Content-Type", "text/plain");
    res.body = req.method + " " + req.path;
  };
}

int connectTo(const Listener& l) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // address() gives the port the kernel picked for port 0; the AF_INET socket fits because the
  // tests listen on 127.0.0.1.
  SocketAddress sa = toSocketAddress(*parseAddrPort(l.address()));
  if (::connect(fd, sa.get(), sa.size) != 0) {
    ::close(fd);
    // The helpers run on with -1: send and recv fail on it, so roundTrip returns an empty string
    // and the test's own checks fail.
    return -1;
  }
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the whole
    // test run.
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

TEST(HttpServerTest, ServesEveryMethodThroughOneHandler) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value()) << l.error().message();
  auto server = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  std::string get =
      roundTrip(*l, "GET /api/v1/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(get.starts_with("HTTP/1.1 200")) << get;
  // The blank line right before the body and nothing after it also show that the body is not sent
  // in chunks.
  EXPECT_TRUE(get.ends_with("\r\n\r\nGET /api/v1/status")) << get;
  std::string post = roundTrip(*l,
                               "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: "
                               "close\r\n\r\n{}");
  EXPECT_TRUE(post.ends_with("\r\n\r\nPOST /x")) << post;
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

// The API sees the request as it was sent: target and header values are
// not decoded on the way.
TEST(HttpServerTest, PassesTheRequestOnAsSent) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto server = HttpServer::serveOn(
      [](const httpserver::Request& req, httpserver::Response& res) {
        res.status = 201;
        res.set("X-Seen", req.target + " " + std::string(req.header("Authorization").value_or("")) +
                              " " + req.remoteAddr + " " + req.body);
      },
      *l, {}, [](Error) {});
  std::string answer = roundTrip(*l,
                                 "PUT /a%2Fb?x=%20 HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer "
                                 "%41\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 201")) << answer;
  // "%2F", "%20" and "%41" must come back undecoded, and the peer's address without its port.
  EXPECT_NE(answer.find("X-Seen: /a%2Fb?x=%20 Bearer %41 127.0.0.1 {}\r\n"), std::string::npos)
      << answer;
  EXPECT_TRUE(server->shutdown(Context::background().withTimeout(10s)).has_value());
}

TEST(HttpServerTest, UnreadableCertificateEndsServing) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  std::promise<Error> ended;
  auto server = HttpServer::serveOn(echoPath(), *l,
                                    {.tlsCert = "/nonexistent/cert.pem",
                                     .tlsKey = "/nonexistent/key.pem",
                                     .limits = {},
                                     .quick = {},
                                     .trustedPeer = {},
                                     .lane = {}},
                                    [&](Error e) { ended.set_value(e); });
  // Does not block, as serveOn runs the callback before it returns. Had serving started after all,
  // nothing would fulfil the promise and this would wait forever.
  Error err = ended.get_future().get();
  EXPECT_EQ(err.message(),
            "tls: certificate: open /nonexistent/cert.pem: no such file or directory");
}

TEST(HttpServerTest, ShutdownKeepsTheListenerOpen) {
  Result<Listener> l = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(l.has_value());
  auto first = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  ASSERT_TRUE(first->shutdown(Context::background().withTimeout(10s)).has_value());
  // Gone before the second server starts, so the answer below can come only from that one.
  first.reset();
  auto second = HttpServer::serveOn(echoPath(), *l, {}, [](Error) {});
  std::string got = roundTrip(*l, "GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(got.ends_with("\r\n\r\nGET /again")) << got;
}

TEST(ListenerTest, BadAddresses) {
  EXPECT_FALSE(Listener::open("nohost").has_value());
  Result<Listener> taken = Listener::open("127.0.0.1:0");
  ASSERT_TRUE(taken.has_value());
  // Port 0 would succeed again; the open listener's address carries its real port, and
  // SO_REUSEADDR does not allow a second bind while the first socket listens.
  Result<Listener> again = Listener::open(taken->address());
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message().find("bind: address already in use"), std::string::npos)
      << again.error().message();
}

}  // namespace
}  // namespace zarvo::app
