#include "httpserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "httpserver/stream.h"

namespace zarvo::httpserver {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using SteadyClock = std::chrono::steady_clock;

// A listening socket on 127.0.0.1 with a free port.
struct TestListener {
  int fd = -1;
  int port = 0;
  TestListener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    EXPECT_EQ(::listen(fd, 4096), 0);
    socklen_t size = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    port = ntohs(sa.sin_port);
  }
  ~TestListener() { ::close(fd); }
};

// A client connection from `source` (a loopback address) to the port.
int dial(int port, const char* source = "127.0.0.1") {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source, &from.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) ADD_FAILURE() << source;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect";
  return fd;
}

void sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close early: what it answered is checked
    data.remove_prefix(static_cast<size_t>(n));
  }
}

struct Reply {
  std::string text;
  bool closed = false;  // the server closed the connection
};

// Reads until the server closes the connection, `until` appears in what
// came, or five seconds pass.
Reply readReply(int fd, std::string_view until = {}) {
  Reply r;
  auto deadline = SteadyClock::now() + 5s;
  while (SteadyClock::now() < deadline) {
    if (!until.empty() && r.text.find(until) != std::string::npos) break;
    pollfd p{fd, POLLIN, 0};
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (::poll(&p, 1, static_cast<int>(left.count()) + 1) <= 0) break;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.text.append(buf, static_cast<size_t>(n));
  }
  return r;
}

size_t count(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

template <class Pred>
bool eventually(Pred pred) {
  auto deadline = SteadyClock::now() + 10s;
  while (!pred()) {
    if (SteadyClock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The handler of these tests: the request as it arrived, as text.
void echo(const Request& req, Response& res) {
  res.set("Content-Type", "text/plain");
  res.body = req.method + " " + req.path + " ?" + req.query + "\n";
  for (const Header& h : req.headers) res.body += h.name + ": " + h.value + "\n";
  res.body += "body " + std::to_string(req.body.size()) + "\n";
}

class ServerTest : public ::testing::Test {
 protected:
  void start(Limits limits = {}, Handler handler = echo) {
    Options options;
    options.limits = limits;
    startWith(std::move(options), std::move(handler));
  }
  void startWith(Options options, Handler handler = echo) {
    Result<std::unique_ptr<Server>> s = Server::Start(std::move(handler), listener_.fd, options);
    ASSERT_TRUE(s) << s.error().message();
    server_ = std::move(*s);
  }

  Reply exchange(std::string_view request, std::string_view until = {}) {
    int fd = dial(listener_.port);
    sendAll(fd, request);
    Reply r = readReply(fd, until);
    ::close(fd);
    return r;
  }

  TestListener listener_;
  std::unique_ptr<Server> server_;
};

// Every request here would be served as something else, or hold the
// connection, by a lenient server; each must get one answer (the one
// expected) and, where said, a closed connection.
TEST_F(ServerTest, HostileRequests) {
  start();
  const std::string ranges = [] {
    std::string r = "bytes=0-";
    for (int i = 0; i < 2700; ++i) r += ",0-";
    return r;
  }();
  struct Case {
    std::string name;
    std::string request;
    std::string status;             // the status line's start
    bool closes;                    // the server closes the connection after it
    std::vector<std::string> want;  // in the answer
    std::vector<std::string> not_want;
  };
  const std::string json_refusal = "X-Content-Type-Options: nosniff";
  const Case cases[] = {
      {"no version", "GET /\r\n\r\n", "HTTP/1.1 400", true, {}, {}},
      {"unknown method",
       "BREW / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405",
       true,
       {"Allow: GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS", json_refusal,
        "Cache-Control: no-store", "{\n  \"error\": \"method not allowed\"\n}\n"},
       {}},
      {"TRACE",
       "TRACE / HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 405",
       true,
       {"Allow: ", json_refusal, "\"error\""},
       {"TRACE / ?"}},
      {"CONNECT",
       "CONNECT example.org:443 HTTP/1.1\r\nHost: example.org:443\r\n\r\n",
       "HTTP/1.1 405",
       true,
       {"Allow: ", json_refusal},
       {}},
      {"NUL in the path",
       "GET /a\0b HTTP/1.1\r\nHost: x\r\n\r\n"s,
       "HTTP/1.1 4",
       true,
       {},
       {"GET /a"}},
      {"a 9 KiB cookie is served",
       "GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(9 * 1024, 'c') +
           "\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {"Cookie: ccc"},
       {}},
      {"a head over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(17 * 1024, 'c') + "\r\n\r\n",
       "HTTP/1.1 431",
       true,
       {json_refusal, "\"error\""},
       {"Cookie: ccc"}},
      {"a head far over the limit",
       "GET / HTTP/1.1\r\nHost: x\r\nCookie: " + std::string(300 * 1024, 'c') + "\r\n\r\n",
       "HTTP/1.1 431",
       true,
       {},
       {"Cookie: ccc"}},
      {"Content-Length with Transfer-Encoding",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n"
       "0\r\n\r\nGET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {json_refusal, "bad request framing"},
       {"smuggled"}},
      {"two different Content-Lengths",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 36\r\n\r\n"
       "GET /smuggled HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"smuggled"}},
      {"a huge body announced and never sent",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\nExpect: 100-continue\r\n\r\n",
       "HTTP/1.1 413",
       true,
       {json_refusal, "\"error\""},
       {"100 Continue"}},
      // What RFC 9112 has a server refuse rather than guess at: one 400,
      // and the connection closed.
      {"bare line feeds", "GET / HTTP/1.1\nHost: x\n\n", "HTTP/1.1 400", true, {json_refusal}, {}},
      {"a bare line feed after the request line",
       "GET / HTTP/1.1\nHost: x\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a bare line feed ending the last header",
       "GET / HTTP/1.1\r\nHost: x\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a bare line feed ending the head",
       "GET / HTTP/1.1\r\nHost: x\r\n\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a folded header",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\nX-B: c\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a folded last header",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\r\n\tb\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a NUL in a value",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s,
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a NUL ending a value",
       "GET / HTTP/1.1\r\nX-A: a\0\r\nHost: x\r\n\r\n"s,
       "HTTP/1.1 400",
       true,
       {},
       {"GET / ?"}},
      {"a bare CR in a value",
       "GET / HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {json_refusal},
       {"GET / ?"}},
      {"two Host headers",
       "GET / HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {json_refusal, "two Host headers"},
       {"GET / ?"}},
      {"HTTP/1.1 without Host",
       "GET / HTTP/1.1\r\nX-A: a\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {json_refusal, "no Host header"},
       {"GET / ?"}},
      {"a blank before a header's colon",
       "GET / HTTP/1.1\r\nHost : x\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {json_refusal},
       {"GET / ?"}},
      {"a NUL ending the target",
       "GET /a\0 HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"s,
       "HTTP/1.1 400",
       true,
       {json_refusal},
       {"GET /a", "GET /b"}},
      {"a blank in the target",
       "GET /a b HTTP/1.1\r\nHost: x\r\n\r\n",
       "HTTP/1.1 400",
       true,
       {},
       {"GET /a"}},
      {"a clean head with blanks around values is served",
       "GET / HTTP/1.1\r\nHost:x\r\nX-A:  \t a \r\nX-B:\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {"X-A: a \n", "X-B: \n"},
       {}},
      {"HTTP/1.0 without headers is served",
       "GET /old HTTP/1.0\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {"GET /old ?"},
       {}},
      {"thousands of ranges",
       "GET / HTTP/1.1\r\nHost: x\r\nRange: " + ranges + "\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {},
       {"Content-Range", "multipart"}},
      {"a percent-encoded bearer token is passed on as sent",
       "GET /api?a=%20b HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer %61bc\r\n"
       "Connection: close\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {"GET /api ?a=%20b\n", "Authorization: Bearer %61bc\n"},
       {}},
      {"pipelined requests each get their answer",
       "GET /1 HTTP/1.1\r\nHost: x\r\n\r\nPOST /2 HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n"
       "abcGET /3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200",
       true,
       {"GET /1 ?", "POST /2 ?", "body 3", "GET /3 ?"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply r = exchange(c.request);
    EXPECT_TRUE(r.text.starts_with(c.status)) << r.text.substr(0, 300);
    EXPECT_EQ(r.closed, c.closes);
    if (c.closes && c.name.find("pipelined") == std::string::npos) {
      EXPECT_EQ(count(r.text, "HTTP/1."), 1u) << r.text.substr(0, 300);
    }
    for (const std::string& w : c.want) EXPECT_NE(r.text.find(w), std::string::npos) << w;
    for (const std::string& w : c.not_want) EXPECT_EQ(r.text.find(w), std::string::npos) << w;
  }
}

TEST_F(ServerTest, ChunkedBodiesAreJoinedAndBoundedByTheLimit) {
  Limits limits;
  limits.bodyBytes = 10;
  start(limits);
  Reply ok = exchange(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n");
  EXPECT_NE(ok.text.find("body 7\n"), std::string::npos) << ok.text;
  Reply over = exchange(
      "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "8\r\nabcdefgh\r\n8\r\nabcdefgh\r\n0\r\n\r\n");
  EXPECT_TRUE(over.closed);
  EXPECT_EQ(over.text.find("body"), std::string::npos) << over.text;
}

// A client that trickles its head, or announces a body and stalls, loses
// its connection at the limit, however steadily it sends.
TEST_F(ServerTest, SlowHeadsAndBodiesAreCutAtTheirLimits) {
  Limits limits;
  limits.header = 300ms;
  limits.read = 300ms;
  start(limits);
  int head = dial(listener_.port);
  int body = dial(listener_.port);
  sendAll(head, "GET / HTTP/1.1\r\n");
  sendAll(body, "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc");
  auto deadline = SteadyClock::now() + 5s;
  bool head_cut = false;
  while (!head_cut && SteadyClock::now() < deadline) {
    sendAll(head, "X");  // one byte at a time keeps the library's own time-out away
    pollfd p{head, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) head_cut = true;
  }
  EXPECT_TRUE(head_cut);
  EXPECT_TRUE(readReply(head).closed);
  Reply stalled = readReply(body);
  EXPECT_TRUE(stalled.closed);
  EXPECT_EQ(stalled.text.find("body"), std::string::npos);
  ::close(head);
  ::close(body);
}

TEST_F(ServerTest, ConnectionsPastTheLimitOfOneAddressAreClosed) {
  Options options;
  options.limits.connectionsPerAddress = 4;
  // A proxy carries many clients: its connections are not bounded so.
  options.trustedPeer = [](std::string_view peer) { return peer == "127.0.0.3"; };
  startWith(options);
  std::vector<int> proxied;
  for (int i = 0; i < 6; ++i) proxied.push_back(dial(listener_.port, "127.0.0.3"));
  std::vector<int> fds;
  for (int i = 0; i < 4; ++i) fds.push_back(dial(listener_.port, "127.0.0.2"));
  // Accepted in order: once the fourth counts, the fifth is over the limit.
  while (server_->connectionCount() < 4) std::this_thread::yield();
  int fifth = dial(listener_.port, "127.0.0.2");
  EXPECT_TRUE(readReply(fifth).closed);
  Reply other = exchange("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(other.text.starts_with("HTTP/1.1 200")) << other.text;
  sendAll(fds[0], "GET /kept HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readReply(fds[0], "body 0\n").text.find("GET /kept"), std::string::npos);
  sendAll(proxied[5], "GET /proxied HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_NE(readReply(proxied[5], "body 0\n").text.find("GET /proxied"), std::string::npos);
  for (int fd : fds) ::close(fd);
  for (int fd : proxied) ::close(fd);
  ::close(fifth);
}

// At the cap, a newcomer takes the place of the connection that has waited
// longest without a request; when every connection is inside a request,
// the newcomer is refused.
TEST_F(ServerTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  std::mutex mu;
  std::condition_variable cv;
  int waiting = 0;
  bool open = false;
  Limits limits;
  limits.connections = 4;
  start(limits, [&](const Request& req, Response& res) {
    if (req.path == "/wait") {
      std::unique_lock lock(mu);
      ++waiting;
      cv.notify_all();
      cv.wait(lock, [&] { return open; });
    }
    echo(req, res);
  });
  std::vector<int> idle;
  for (int i = 0; i < 4; ++i) {
    idle.push_back(dial(listener_.port, "127.0.0.2"));
    while (server_->connectionCount() < idle.size()) std::this_thread::yield();
  }
  // The first one kept alive after a request is now the youngest idle one.
  sendAll(idle[0], "GET /first HTTP/1.1\r\nHost: x\r\n\r\n");
  readReply(idle[0], "body 0\n");
  Reply newcomer = exchange("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(newcomer.text.starts_with("HTTP/1.1 200")) << newcomer.text;
  EXPECT_TRUE(readReply(idle[1]).closed);
  for (int i : {0, 2, 3}) {
    pollfd p{idle[static_cast<size_t>(i)], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << i;
  }
  for (int fd : idle) ::close(fd);
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));

  std::vector<int> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(dial(listener_.port));
    sendAll(busy.back(), "GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return waiting == 4; });
  }
  Reply refused = exchange("GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(refused.closed);
  EXPECT_EQ(refused.text, "");
  {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  for (int fd : busy) {
    EXPECT_NE(readReply(fd, "body 0\n").text.find("GET /wait"), std::string::npos);
    ::close(fd);
  }
}

// With names given, a request for another Host is refused (a page whose
// name was pointed at this server cannot read it); the probe answers any.
TEST_F(ServerTest, OnlyTheNamedHostsAreServed) {
  Options options;
  options.hosts = {"Zarvo.example.org", "[::1]"};
  options.anyHost = [](const Request& req) { return req.path == "/healthz"; };
  startWith(options);
  struct Case {
    std::string request;
    std::string status;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: zarvo.example.org\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.1\r\nHost: ZARVO.example.ORG:8443\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.1\r\nHost: zarvo.example.org.\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.1\r\nHost: [::1]:8080\r\n", "HTTP/1.1 200"},
      {"GET / HTTP/1.1\r\nHost: rebound.example\r\n", "HTTP/1.1 421"},
      {"GET / HTTP/1.1\r\nHost: zarvo.example.org.evil\r\n", "HTTP/1.1 421"},
      {"GET / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", "HTTP/1.1 421"},
      {"GET / HTTP/1.0\r\n", "HTTP/1.1 421"},
      {"GET /healthz HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n", "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    Reply r = exchange(c.request + "Connection: close\r\n\r\n");
    EXPECT_TRUE(r.text.starts_with(c.status)) << r.text.substr(0, 200);
    if (c.status.ends_with("421")) {
      EXPECT_NE(r.text.find("\"unknown host\""), std::string::npos);
    }
  }
}

// Ten thousand silent connections, from many loopback addresses (each under
// the per-address limit), do not keep a new client waiting: past the cap
// the oldest make room. The server runs
// in a child process so that each side has its own descriptor limit.
TEST(ServerIdleTest, TenThousandIdleConnectionsLeaveRoomForOthers) {
  constexpr int kIdle = 10000;
  constexpr int kPerAddress = 100;
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  TestListener listener;
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(done[1]);
    Result<std::unique_ptr<Server>> server = Server::Start(echo, listener.fd, Options{});
    char byte = server ? 'y' : 'n';
    [[maybe_unused]] ssize_t w = ::write(ready[1], &byte, 1);
    [[maybe_unused]] ssize_t r = ::read(done[0], &byte, 1);  // until the parent is done
    server->reset();
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    std::string source =
        fmt::format("127.1.{}.{}", i / kPerAddress / 250, i / kPerAddress % 250 + 1);
    idle.push_back(dial(listener.port, source.c_str()));
  }
  int fd = dial(listener.port);
  auto began = SteadyClock::now();
  sendAll(fd, "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  Reply r = readReply(fd);
  auto took = SteadyClock::now() - began;
  EXPECT_TRUE(r.text.starts_with("HTTP/1.1 200")) << r.text;
  std::cout << "GET /healthz beside " << kIdle << " idle connections: "
            << std::chrono::duration_cast<std::chrono::microseconds>(took).count() << " us\n";
  // The newest idle ones, within the cap, are still open; the oldest not.
  const unsigned cap = Limits{}.connectionCap();
  ASSERT_LT(cap, static_cast<unsigned>(kIdle));
  for (int i : {kIdle - 1, kIdle - static_cast<int>(cap) / 2}) {
    pollfd p{idle[static_cast<size_t>(i)], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 0) << i;
  }
  EXPECT_TRUE(readReply(idle[0]).closed);
  ::close(fd);
  for (int c : idle) ::close(c);
  ::close(done[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(ready[0]);
}

// A gate a handler waits at until the test opens it.
class Gate {
 public:
  void arrive() {
    std::unique_lock lock(mu_);
    arrived_ = true;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  void awaitArrival() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return arrived_; });
  }
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

// The handover: the old server stops accepting while a request is in
// flight; that request gets its answer (with the connection closed), and a
// connection made meanwhile waits in the backlog for the next server on the
// same listener.
TEST_F(ServerTest, ShutdownFinishesRequestsAndLeavesNewConnectionsInTheBacklog) {
  Gate gate;
  start({}, [&gate](const Request& req, Response& res) {
    if (req.path == "/slow") gate.arrive();
    echo(req, res);
  });
  int slow = dial(listener_.port);
  sendAll(slow, "GET /slow HTTP/1.1\r\nHost: x\r\n\r\n");
  gate.awaitArrival();
  // The quick handler still answers while a slow one waits.
  Reply quick = exchange("GET /quick HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(quick.text.find("GET /quick"), std::string::npos);

  auto stopped = std::async(std::launch::async, [this] {
    return server_->Shutdown(Context::background().withTimeout(10s));
  });
  // Stopping waits for the slow request.
  EXPECT_EQ(stopped.wait_for(50ms), std::future_status::timeout);
  gate.open();
  Reply slow_reply = readReply(slow);
  EXPECT_NE(slow_reply.text.find("GET /slow"), std::string::npos);
  EXPECT_NE(slow_reply.text.find("Connection: close"), std::string::npos);
  EXPECT_TRUE(slow_reply.closed);
  Status s = stopped.get();
  EXPECT_TRUE(s) << s.error().message();
  ::close(slow);

  int waiting = dial(listener_.port);
  sendAll(waiting, "GET /later HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  server_.reset();
  start();
  EXPECT_NE(readReply(waiting).text.find("GET /later"), std::string::npos);
  ::close(waiting);
}

// The streams a handler of these tests opened, for the test to write to.
struct Streams {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::shared_ptr<Stream>> opened;

  Handler handler(size_t max_queued) {
    return [this, max_queued](const Request& req, Response& res) {
      if (req.path != "/stream") return echo(req, res);
      auto stream = std::make_shared<Stream>(max_queued);
      EXPECT_TRUE(stream->write("ready\n"));
      res.set("Content-Type", "text/event-stream");
      res.stream = stream;
      std::lock_guard lock(mu);
      opened.push_back(stream);
      cv.notify_all();
    };
  }
  std::shared_ptr<Stream> await(size_t n) {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, 5s, [&] { return opened.size() >= n; })) return nullptr;
    return opened[n - 1];
  }
};

// A client connection whose receive buffer is small, so that a peer that
// stops reading fills it soon.
int dialSmall(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int size = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) ADD_FAILURE() << "connect";
  return fd;
}

TEST_F(ServerTest, AStreamSendsEachWriteAsItComesAndEndsWithTheBody) {
  Streams streams;
  start({}, streams.handler(64 * 1024));
  int fd = dial(listener_.port);
  sendAll(fd, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  Reply head = readReply(fd, "ready\n");
  EXPECT_NE(head.text.find("HTTP/1.1 200"), std::string::npos);
  EXPECT_NE(head.text.find("Transfer-Encoding: chunked"), std::string::npos);
  std::shared_ptr<Stream> stream = streams.await(1);
  ASSERT_NE(stream, nullptr);
  // The connection waits without a thread: other requests are answered.
  EXPECT_NE(exchange("GET /other HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                .text.find("GET /other"),
            std::string::npos);
  for (std::string_view line : {"one\n", "two\n"}) {
    EXPECT_TRUE(stream->write(line));
    EXPECT_NE(readReply(fd, line).text.find(line), std::string::npos) << line;
  }
  stream->end();
  EXPECT_FALSE(stream->write("late\n"));
  EXPECT_NE(readReply(fd, "0\r\n\r\n").text.find("0\r\n\r\n"), std::string::npos);
  // The connection goes on with the next request.
  sendAll(fd, "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_NE(readReply(fd).text.find("GET /next"), std::string::npos);
  ::close(fd);
  // A stream the client left refuses writes once the server has seen it go.
  int gone = dial(listener_.port);
  sendAll(gone, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  readReply(gone, "ready\n");
  ::close(gone);
  std::shared_ptr<Stream> left = streams.await(2);
  ASSERT_NE(left, nullptr);
  EXPECT_TRUE(eventually([&] { return !left->write("x\n"); }));
  EXPECT_FALSE(left->wasCut());
}

// A client that opens streams and never reads: each is cut once its queue
// is full, and its connection closed; memory stays bounded by the queue.
TEST_F(ServerTest, AStreamWhoseReaderFallsBehindIsCut) {
  Streams streams;
  // The library's own time-out (the longest limit) takes up what the cut
  // leaves behind.
  Limits limits;
  limits.idle = limits.read = limits.write = 1s;
  start(limits, streams.handler(16 * 1024));
  std::vector<int> fds;
  for (int i = 1; i <= 3; ++i) {
    fds.push_back(dialSmall(listener_.port));
    sendAll(fds.back(), "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(streams.await(static_cast<size_t>(i)), nullptr);
  }
  const std::string block(1024, 'x');
  for (int i = 1; i <= 3; ++i) {
    std::shared_ptr<Stream> stream = streams.await(static_cast<size_t>(i));
    size_t written = 0;
    while (stream->write(block) && written < (64u << 20)) written += block.size();
    EXPECT_TRUE(stream->wasCut());
    EXPECT_LT(written, 64u << 20);
  }
  for (int fd : fds) {
    EXPECT_TRUE(readReply(fd).closed);
    ::close(fd);
  }
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
}

// A peer that reads nothing while its queue stays below the bound (a
// heartbeat now and then) is cut once the write limit passes.
TEST_F(ServerTest, AStreamWhosePeerTakesNothingForTheWriteLimitIsCut) {
  Streams streams;
  Limits limits;
  limits.write = 300ms;
  start(limits, streams.handler(32u << 20));
  int stuck = dialSmall(listener_.port);
  sendAll(stuck, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::shared_ptr<Stream> stream = streams.await(1);
  ASSERT_NE(stream, nullptr);
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(stream->write(block));
  EXPECT_TRUE(eventually([&] { return stream->wasCut(); }));
  EXPECT_TRUE(eventually([&] { return server_->connectionCount() == 0; }));
  ::close(stuck);
}

TEST_F(ServerTest, ShutdownEndsOpenStreamsWithoutWaitingForThem) {
  Streams streams;
  start({}, streams.handler(32u << 20));
  int reading = dial(listener_.port);
  sendAll(reading, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  readReply(reading, "ready\n");
  int stuck = dialSmall(listener_.port);
  sendAll(stuck, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  std::shared_ptr<Stream> full = streams.await(2);
  ASSERT_NE(full, nullptr);
  // More than the sockets between take: the rest stays queued.
  const std::string block(64 * 1024, 'x');
  for (int i = 0; i < 256; ++i) ASSERT_TRUE(full->write(block));

  auto stopped = std::async(std::launch::async, [this] {
    return server_->Shutdown(Context::background().withTimeout(30s));
  });
  Reply ended = readReply(reading, "0\r\n\r\n");
  EXPECT_NE(ended.text.find("0\r\n\r\n"), std::string::npos);
  Status s = stopped.get();
  EXPECT_TRUE(s) << s.error().message();
  EXPECT_TRUE(full->wasCut());
  EXPECT_TRUE(readReply(reading).closed);
  ::close(reading);
  ::close(stuck);
}

TEST(ServerTlsTest, AnUnreadableCertificateEndsTheStart) {
  testing::TempDir dir;
  TestListener listener;
  Options options;
  options.tlsCert = dir.file("missing.pem");
  options.tlsKey = dir.file("missing.key");
  Result<std::unique_ptr<Server>> s = Server::Start(echo, listener.fd, options);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("tls: certificate: ")) << s.error().message();
}

}  // namespace
}  // namespace zarvo::httpserver
