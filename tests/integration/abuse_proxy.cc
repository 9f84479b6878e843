// Clients behind the README's nginx, told apart by zarvo only when it trusts
// the proxy; and the event streams, whose slots visitors cannot all take.
// Distinct clients connect from distinct loopback addresses (127.0.0.x).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "abuse.h"
#include "nginx.h"

namespace zarvo::testing {

namespace {

using ProxyClock = std::chrono::steady_clock;

// A connection to 127.0.0.1:port from the loopback address `source`; -1
// when it fails.
int proxyDial(const std::string& source, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads into `text` until it holds `until`, the peer closes or 30 seconds
// pass.
void proxyReadUntil(int fd, std::string& text, std::string_view until) {
  auto deadline = ProxyClock::now() + scaled(std::chrono::seconds(30));
  while (until.empty() || text.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - ProxyClock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    text.append(buf, static_cast<size_t>(n));
  }
}

// The status of an answer's head, 0 without one.
int proxyStatus(const std::string& answer) {
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return 0;
  return std::atoi(answer.c_str() + 9);
}

// One request from `source` on a connection of its own; the whole answer.
std::string proxyExchange(const std::string& source, int port, const std::string& method,
                          const std::string& target, const std::string& headers = "",
                          const std::string& body = "") {
  int fd = proxyDial(source, port);
  if (fd < 0) return "";
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: et.example.org\r\n" +
                        "Connection: close\r\n" + headers;
  if (!body.empty()) {
    request +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer;
  proxyReadUntil(fd, answer, "");
  ::close(fd);
  return answer;
}

std::string proxySignIn(const std::string& source, int port, const std::string& user,
                        const std::string& password) {
  return proxyExchange(source, port, "POST", "/api/v1/auth/login", "",
                       R"({"username": ")" + user + R"(", "password": ")" + password + R"("})");
}

// A connection held open from `source` while this lives: an event stream,
// or a request left unfinished.
class HeldConnection {
 public:
  // GET /api/v1/events with the extra header lines; waits for the head.
  static std::unique_ptr<HeldConnection> stream(const std::string& source, int port,
                                                const std::string& headers = "") {
    auto held = std::make_unique<HeldConnection>(source, port);
    held->send("GET /api/v1/events HTTP/1.1\r\nHost: et.example.org\r\n" + headers + "\r\n");
    proxyReadUntil(held->fd_, held->text_, "\r\n\r\n");
    return held;
  }
  // Sends `part` of a request and nothing more.
  static std::unique_ptr<HeldConnection> unfinished(const std::string& source, int port,
                                                    const std::string& part) {
    auto held = std::make_unique<HeldConnection>(source, port);
    held->send(part);
    return held;
  }

  HeldConnection(const std::string& source, int port) : fd_(proxyDial(source, port)) {}
  ~HeldConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldConnection(const HeldConnection&) = delete;
  HeldConnection& operator=(const HeldConnection&) = delete;

  // Reads on until `text` has come (or the connection ends, or 30 s pass).
  bool await(std::string_view text) {
    proxyReadUntil(fd_, text_, text);
    return text_.find(text) != std::string::npos;
  }
  int status() const { return proxyStatus(text_); }
  const std::string& text() const { return text_; }

 private:
  void send(const std::string& bytes) {
    if (fd_ >= 0) ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }

  int fd_ = -1;
  std::string text_;
};

size_t countStatus(const std::vector<std::unique_ptr<HeldConnection>>& held, int status) {
  size_t n = 0;
  for (const auto& h : held) n += h->status() == status ? 1 : 0;
  return n;
}

}  // namespace

std::vector<AbuseCase> proxyAbuseCases() {
  return {
      AbuseCase{
          "4", "a stranger's failed sign-ins through nginx",
          [](AbuseTest& t) {
            if (!Nginx::installed()) GTEST_SKIP() << Nginx::kMissing;
            // Without --trusted-proxy every client is nginx's 127.0.0.1, so
            // the stranger's failures hold the admin too.
            for (bool trusted : {true, false}) {
              SCOPED_TRACE(trusted ? "--trusted-proxy 127.0.0.1/32" : "no trusted proxy");
              std::vector<std::string> flags = {"--insecure-cookie"};
              if (trusted) flags.insert(flags.end(), {"--trusted-proxy", "127.0.0.1/32"});
              auto zarvo = t.serve(flags);
              Nginx nginx(t.install_.root() + (trusted ? "/nginx-trusted" : "/nginx"), t.address());
              ASSERT_TRUE(nginx.ready()) << nginx.output();
              // A stranger's header is no more than a hop nginx appends to.
              std::string lie = "X-Forwarded-For: 127.0.0.3\r\nX-Real-IP: 127.0.0.3\r\n";
              std::vector<int> stranger;
              for (int i = 0; i < 12; ++i) {
                stranger.push_back(proxyStatus(proxyExchange(
                    "127.0.0.2", nginx.port(), "POST", "/api/v1/auth/login", lie,
                    R"({"username": "guess)" + std::to_string(i) + R"(", "password": "x"})")));
              }
              EXPECT_EQ(stranger.front(), 401);
              EXPECT_EQ(stranger.back(), 429);
              std::string admin = proxySignIn("127.0.0.3", nginx.port(), "alice", "correct horse");
              EXPECT_EQ(proxyStatus(admin), trusted ? 200 : 429) << admin;
              if (!trusted) continue;
              EXPECT_TRUE(zarvo->findLine("remote=127.0.0.2:")) << zarvo->output();
              // The admin's change is recorded from the admin's address, and
              // nothing from nginx's.
              std::string set_cookie = "Set-Cookie: ";
              ASSERT_NE(admin.find(set_cookie), std::string::npos) << admin;
              size_t at = admin.find(set_cookie) + set_cookie.size();
              std::string cookie = "Cookie: " + admin.substr(at, admin.find(';', at) - at) + "\r\n";
              proxyExchange("127.0.0.3", nginx.port(), "POST", "/api/v1/process/stop", cookie);
              std::string audit =
                  proxyExchange("127.0.0.3", nginx.port(), "GET", "/api/v1/audit", cookie);
              EXPECT_NE(audit.find(R"("from": "127.0.0.3")"), std::string::npos) << audit;
              EXPECT_EQ(audit.find(R"("from": "127.0.0.1")"), std::string::npos) << audit;
            }
          }},
      AbuseCase{"5", "64 event streams and 64 slow requests through nginx",
                [](AbuseTest& t) {
                  if (!Nginx::installed()) GTEST_SKIP() << Nginx::kMissing;
                  auto zarvo = t.serve({"--insecure-cookie", "--trusted-proxy", "127.0.0.1/32"});
                  Nginx nginx(t.install_.root() + "/nginx", t.address());
                  ASSERT_TRUE(nginx.ready()) << nginx.output();
                  const int port = nginx.port();
                  std::vector<std::unique_ptr<HeldConnection>> held;
                  // Requests sent slowly, a head that never ends or a body
                  // that never comes: nginx passes a request on only whole,
                  // so these cost zarvo nothing.
                  for (int i = 0; i < 32; ++i) {
                    held.push_back(HeldConnection::unfinished(
                        "127.0.0.2", port,
                        "GET /api/v1/status HTTP/1.1\r\nHost: et.example.org\r\n"));
                    held.push_back(HeldConnection::unfinished(
                        "127.0.0.2", port,
                        "POST /api/v1/auth/login HTTP/1.1\r\nHost: et.example.org\r\n"
                        "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{"));
                  }
                  std::vector<std::unique_ptr<HeldConnection>> streams;
                  for (int i = 0; i < 64; ++i)
                    streams.push_back(HeldConnection::stream("127.0.0.2", port));
                  EXPECT_EQ(countStatus(streams, 200), 64u);
                  // The cap holds the one client, not everyone behind nginx.
                  auto more = HeldConnection::stream("127.0.0.2", port);
                  EXPECT_EQ(more->status(), 503) << more->text();
                  EXPECT_NE(more->text().find("too many event streams from this address"),
                            std::string::npos)
                      << more->text();
                  auto other = HeldConnection::stream("127.0.0.3", port);
                  EXPECT_EQ(other->status(), 200) << other->text();
                  std::string status = proxyExchange("127.0.0.3", port, "GET", "/api/v1/status");
                  EXPECT_EQ(proxyStatus(status), 200) << status;
                  std::string admin = proxySignIn("127.0.0.3", port, "alice", "correct horse");
                  EXPECT_EQ(proxyStatus(admin), 200) << admin;
                }},
      AbuseCase{"11", "600 event streams from 10 addresses",
                [](AbuseTest& t) {
                  auto zarvo = t.serve({"--insecure-cookie"});
                  int port = std::stoi(t.address().substr(t.address().rfind(':') + 1));
                  std::vector<std::unique_ptr<HeldConnection>> visitors;
                  for (int a = 0; a < 10; ++a) {
                    for (int i = 0; i < 60; ++i) {
                      visitors.push_back(
                          HeldConnection::stream("127.0.0." + std::to_string(10 + a), port));
                    }
                  }
                  // 512 streams in all, of which 64 are kept for signed-in users
                  // and scripts.
                  EXPECT_EQ(countStatus(visitors, 200), 448u);
                  EXPECT_EQ(countStatus(visitors, 503), 152u);
                  auto token = HeldConnection::stream(
                      "127.0.0.10", port, "Authorization: Bearer script-token-1234\r\n");
                  EXPECT_EQ(token->status(), 200) << token->text();
                  httplib::Client c = t.client();
                  auto login = c.Post("/api/v1/auth/login",
                                      R"({"username": "alice", "password": "correct horse"})",
                                      "application/json");
                  ASSERT_TRUE(login && login->status == 200);
                  auto session = HeldConnection::stream(
                      "127.0.0.11", port, "Cookie: " + AbuseTest::sessionCookie(login) + "\r\n");
                  EXPECT_EQ(session->status(), 200) << session->text();
                  EXPECT_TRUE(session->await(": signed in")) << session->text();

                  // Streams closed free their slots at once: new ones open right
                  // after, with no event or heartbeat between.
                  std::erase_if(visitors, [](const auto& h) { return h->status() != 200; });
                  visitors.erase(visitors.begin(), visitors.begin() + 5);
                  for (int i = 0; i < 5; ++i) {
                    auto again = HeldConnection::stream("127.0.0.20", port);
                    EXPECT_EQ(again->status(), 200) << again->text();
                    visitors.push_back(std::move(again));
                  }
                  EXPECT_EQ(HeldConnection::stream("127.0.0.20", port)->status(), 503);
                }},
  };
}

}  // namespace zarvo::testing
