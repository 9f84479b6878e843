// The event stream behind a real HTTP server on loopback: what a visitor
// and a signed-in listener each receive, a sign-out ending the stream, and
// many open streams beside the other routes.
#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"
#include "events/hub.h"
#include "httpserver/server.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One client connection.
class Client {
 public:
  explicit Client(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE();
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& request) {
    ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
  }
  // Reads until `until` has come (true), the peer closed or five seconds
  // passed (false).
  bool readUntil(std::string_view until) {
    auto deadline = SteadyClock::now() + 5s;
    while (text.find(until) == std::string::npos) {
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[8192];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return false;
      }
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  std::string text;
  bool closed = false;

 private:
  int fd_ = -1;
};

class EventsOverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string users = dir_.file("users");
    Result<std::string> hash = auth::hashWithIterations("pw", 1000);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(auth::setHash(users, "alice", *hash));
    Config cfg = fakes_.config();
    cfg.Token = "script-token";
    cfg.Sessions = std::make_shared<auth::Service>(
        users, std::string(32, 'k'), std::chrono::hours(1), std::chrono::system_clock::now);
    cfg.SecureCookie = false;
    cfg.Events = hub_;
    api_ = std::make_unique<API>(std::move(cfg));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 512), 0);
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    httpserver::Options options;
    options.limits.connectionsPerAddress = 1024;
    // As behind a reverse proxy on this host (--trusted-proxy 127.0.0.1/32).
    options.trustedPeer = [](std::string_view peer) { return peer == "127.0.0.1"; };
    auto started = httpserver::Server::Start(api_->Handler(), listener_, options);
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  void TearDown() override {
    if (server_) {
      EXPECT_TRUE(server_->Shutdown(Context::background().withTimeout(10s)));
    }
    ::close(listener_);
  }

  // Opens a stream with the extra header lines; waits for its first bytes.
  std::unique_ptr<Client> listen(const std::string& headers = "") {
    auto c = std::make_unique<Client>(port_);
    c->send("GET /api/v1/events HTTP/1.1\r\nHost: x\r\n" + headers + "\r\n");
    EXPECT_TRUE(c->readUntil("retry: 3000\n")) << c->text;
    return c;
  }
  std::string get(const std::string& method, const std::string& target,
                  const std::string& headers = "", const std::string& body = "") {
    Client c(port_);
    std::string request =
        method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + headers;
    if (!body.empty()) {
      request +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n";
    }
    c.send(request + "\r\n" + body);
    c.readUntil("\x01never");
    return c.text;
  }
  // Waits until the hub holds `n` listeners.
  bool listeners(size_t n) {
    auto deadline = SteadyClock::now() + 10s;
    while (hub_->Listeners() != n) {
      if (SteadyClock::now() > deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  zarvo::testing::TempDir dir_;
  testing::Fakes fakes_;
  std::shared_ptr<events::Hub> hub_ =
      std::make_shared<events::Hub>(events::Limits{.listeners = 1000, .perAddress = 200});
  std::unique_ptr<API> api_;
  int listener_ = -1;
  int port_ = 0;
  std::unique_ptr<httpserver::Server> server_;
};

TEST_F(EventsOverHTTP, EachListenerSeesWhatItMayAndASignOutEndsTheStream) {
  std::string login =
      get("POST", "/api/v1/auth/login", "", R"({"username": "alice", "password": "pw"})");
  size_t at = login.find("Set-Cookie: ");
  ASSERT_NE(at, std::string::npos) << login;
  std::string cookie = login.substr(at + 12, login.find(';', at) - at - 12);

  std::unique_ptr<Client> visitor = listen();
  std::unique_ptr<Client> wrong = listen("Authorization: Bearer wrong\r\n");
  std::unique_ptr<Client> script = listen("Authorization: Bearer script-token\r\n");
  std::unique_ptr<Client> session = listen("Cookie: " + cookie + "\r\n");
  EXPECT_NE(visitor->text.find("Content-Type: text/event-stream"), std::string::npos);
  ASSERT_TRUE(listeners(4));

  // A console line that tries to forge an event of its own.
  hub_->Publish("console", Json{{"line", "secret\r\nevent: player\n\ndata: x"}}, std::nullopt);
  hub_->Publish("player", Json{{"name", "Wolf"}, {"guid", "G1"}}, Json{{"name", "Wolf"}});
  for (Client* c : {visitor.get(), wrong.get()}) {
    ASSERT_TRUE(c->readUntil("data: {\"name\":\"Wolf\"}\n\n")) << c->text;
    EXPECT_EQ(c->text.find("secret"), std::string::npos) << c->text;
    EXPECT_EQ(c->text.find("G1"), std::string::npos);
  }
  for (Client* c : {script.get(), session.get()}) {
    ASSERT_TRUE(c->readUntil("\"guid\":\"G1\"}\n\n")) << c->text;
    EXPECT_NE(
        c->text.find("id: 1\nevent: console\ndata: {\"line\":\"secret\\r\\nevent: player\\n\\n"
                     "data: x\"}\n\n"),
        std::string::npos)
        << c->text;
  }

  // Signed out: the session's stream ends before the next signed-in event.
  EXPECT_NE(get("POST", "/api/v1/auth/logout", "Cookie: " + cookie + "\r\n").find(" 204 "),
            std::string::npos);
  hub_->Publish("bans", Json{{"change", "ban"}, {"ip", "192.0.2.7"}}, std::nullopt);
  ASSERT_TRUE(script->readUntil("192.0.2.7"));
  EXPECT_TRUE(session->readUntil("0\r\n\r\n"));
  EXPECT_EQ(session->text.find("192.0.2.7"), std::string::npos);
  // A client that comes back after an event it missed gets it.
  std::unique_ptr<Client> back = listen("Cookie: x\r\nLast-Event-ID: 1\r\n");
  EXPECT_TRUE(back->readUntil("id: 2\nevent: player\ndata: {\"name\":\"Wolf\"}\n\n")) << back->text;
}

// Streams wait without a thread and out of the server's event loop while
// nothing is sent: a client that leaves must still give its slot (and its
// connection) back, not at the next event or heartbeat.
TEST_F(EventsOverHTTP, AClientThatLeavesFreesItsSlotWithoutAnEvent) {
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 3; ++i) streams.push_back(listen());
  ASSERT_TRUE(listeners(3));
  size_t connections = server_->connectionCount();
  streams.erase(streams.begin(), streams.begin() + 2);
  EXPECT_TRUE(listeners(1));
  auto deadline = SteadyClock::now() + 10s;
  while (server_->connectionCount() > connections - 2 && SteadyClock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server_->connectionCount(), connections - 2);
  std::unique_ptr<Client> again = listen();
  EXPECT_TRUE(listeners(2));
  EXPECT_FALSE(streams[0]->closed);
}

// Behind a trusted proxy each client has its own cap, an IPv6 client by
// its /64.
TEST_F(EventsOverHTTP, EachClientBehindTheProxyHasItsOwnCap) {
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 1; i <= 200; ++i) {
    streams.push_back(listen(fmt::format("X-Forwarded-For: 2001:db8::{:x}\r\n", i)));
  }
  ASSERT_TRUE(listeners(200));
  std::string refused = get("GET", "/api/v1/events", "X-Forwarded-For: 2001:db8::ffff\r\n");
  EXPECT_NE(refused.find("HTTP/1.1 503"), std::string::npos) << refused;
  streams.push_back(listen("X-Forwarded-For: 2001:db8:0:1::1\r\n"));
  streams.push_back(listen("X-Forwarded-For: 192.0.2.1\r\n"));
  EXPECT_TRUE(listeners(202));
}

// Many clients that each keep a stream open (and one address that opens
// more than it may): the streams cost no thread, the other routes answer
// as before, and an event reaches every stream.
TEST_F(EventsOverHTTP, TwoHundredOpenStreamsLeaveTheAPIAnswering) {
  const std::string before_health = get("GET", "/healthz");
  std::vector<std::unique_ptr<Client>> streams;
  for (int i = 0; i < 200; ++i) streams.push_back(listen());
  ASSERT_TRUE(listeners(200));

  auto begin = SteadyClock::now();
  std::string health = get("GET", "/healthz");
  std::string status = get("GET", "/api/v1/status");
  auto took = SteadyClock::now() - begin;
  EXPECT_NE(status.find("HTTP/1.1 200"), std::string::npos) << status;
  EXPECT_EQ(health.substr(0, 12), before_health.substr(0, 12));
  std::cout << "two requests beside 200 streams: "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";

  // One more from the same address is refused, with a JSON error.
  std::string refused = get("GET", "/api/v1/events");
  EXPECT_NE(refused.find("HTTP/1.1 503"), std::string::npos) << refused;
  EXPECT_NE(refused.find("\"error\": \"too many event streams from this address\""),
            std::string::npos)
      << refused;

  begin = SteadyClock::now();
  hub_->Publish("process", Json{{"process", "running"}}, Json{{"process", "running"}});
  for (const std::unique_ptr<Client>& c : streams) {
    ASSERT_TRUE(c->readUntil("\"running\"}\n\n")) << c->text;
  }
  took = SteadyClock::now() - begin;
  std::cout << "one event to 200 streams: "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
}

}  // namespace
}  // namespace zarvo::api
