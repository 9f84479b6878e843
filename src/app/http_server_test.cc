#include "app/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include <gtest/gtest.h>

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
  auto server = HttpServer::serveOn(echoPath(), *l, {"/nonexistent/cert.pem", "/nonexistent/key.pem"},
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
