// The handler behind a real HTTP server on loopback: what the server hands
// over (raw targets, headers, bodies, the peer) and what reaches the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"
#include "httpserver/server.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;

// An answer read off the wire.
struct Answer {
  int status = 0;
  std::string head;  // the status line and the headers
  std::string body;

  // The value of the first header of that name as the server spells it, or
  // "".
  std::string header(std::string_view name) const {
    // The leading line break ties a match to the start of a header line, so a name inside another
    // header's value is not found. The search is case-sensitive.
    std::string key = "\r\n" + std::string(name) + ": ";
    size_t at = head.find(key);
    if (at == std::string::npos) return "";
    at += key.size();
    // The blank line is not part of head, so the last header has no line break after it. The find
    // then gives npos, the count becomes huge, and substr stops at the end of head.
    return head.substr(at, head.find("\r\n", at) - at);
  }
};

// Each test gets its own server on its own port, with one user, alice, whose password is "pw". The
// client side is plain sockets, so a test sees the exact bytes and nothing follows a redirect or
// tidies a path.
class OverHTTP : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string users = dir_.file("users");
    Result<std::string> hash = auth::hashWithIterations("pw", 1000);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(auth::setHash(users, "alice", *hash));
    Config cfg = fakes_.config();
    cfg.Sessions = std::make_shared<auth::Service>(
        users, std::string(32, 'k'), std::chrono::hours(1), std::chrono::system_clock::now);
    // The tests speak plain HTTP; the sign-in test checks that the cookie then lacks the Secure
    // attribute.
    cfg.SecureCookie = false;
    cfg.UI = std::make_shared<FileTree>(FileTree::Files{{"index.html", "<p>hi</p>"}});
    // The lowest threshold the tests need: debug lines reach the sink too, so the search for
    // leaked credentials covers them.
    cfg.Logger = zarvo::Logger(sink_, LogLevel::kDebug);
    api_ = std::make_unique<API>(std::move(cfg));
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-filling leaves the port at 0, which makes bind pick a free one. getsockname reads the
    // choice back below, so parallel test runs do not collide.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener_, 16), 0);
    socklen_t size = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    auto started = httpserver::Server::Start(api_->Handler(), listener_, {});
    ASSERT_TRUE(started) << started.error().message();
    server_ = std::move(*started);
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, with server_ null. Otherwise the server stops
    // first and the listening socket is closed after it.
    if (server_) {
      EXPECT_TRUE(server_->Shutdown(Context::background().withTimeout(std::chrono::seconds(10))));
    }
    ::close(listener_);
  }

  // Sends the bytes on a connection of its own and reads the whole answer.
  std::string raw(const std::string& request) const {
    // The whole answer means everything up to the server's close, so the request has to ask for
    // "Connection: close". On a connection kept open, the read would end only at the timeout.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      // This text does not begin with "HTTP/1.1 ", so exchange() leaves the status at 0 and the
      // caller's check fails.
      return "connect failed";
    }
    // The limit of ten seconds holds for each recv, so a silent server fails the test instead of
    // hanging it.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    // Zero (closed) and -1 (error or timeout) both end the loop, and whatever arrived before is
    // returned.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer;
  }
  // The target goes out exactly as given, with no escaping, which lets a test send dot segments,
  // doubled slashes and escaped bytes.
  std::string get(const std::string& target, const std::string& method = "GET") const {
    return raw(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }
  // One request with the headers and body on a connection of its own.
  Answer exchange(const std::string& method, const std::string& target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  const std::string& body = "") const {
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    // An empty body adds no length header, so a caller that needs one passes it in `headers`, as
    // the PUT below does.
    if (!body.empty()) {
      request +=
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n";
    }
    std::string text = raw(request + "\r\n" + body);
    Answer answer;
    // Without a blank line the result is npos: head then takes the whole text and body stays
    // empty.
    size_t end = text.find("\r\n\r\n");
    answer.head = text.substr(0, end);
    if (end != std::string::npos) answer.body = text.substr(end + 4);
    // "HTTP/1.1 " is nine characters, so the three status digits sit at positions 9 to 11 and the
    // text needs at least 12.
    if (text.starts_with("HTTP/1.1 ") && text.size() >= 12)
      answer.status = std::stoi(text.substr(9, 3));
    return answer;
  }

  zarvo::testing::TempDir dir_;
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  testing::Fakes fakes_;
  std::unique_ptr<API> api_;
  int listener_ = -1;
  int port_ = 0;
  // Declared last and so destroyed first, while the API whose handler it was started with still
  // exists.
  std::unique_ptr<httpserver::Server> server_;
};

// An escaped dot segment counts like a plain one: "/api/v1/%2e%2e/v1/status" drops one "v1" and
// becomes "/api/v1/status". The backslash has to stay escaped in the redirect, since browsers read
// a location starting with "/\" like "//", which names another host.
TEST_F(OverHTTP, UncleanAndBadPathsOnTheWire) {
  struct Case {
    std::string target;
    std::string status_line;
    std::string location;
  } cases[] = {
      {"/api/v1/%2e%2e/v1/status", "HTTP/1.1 301 Moved Permanently", "Location: /api/v1/status"},
      {"/api/v1/../v1/status?a=b", "HTTP/1.1 301 Moved Permanently",
       "Location: /api/v1/status?a=b"},
      {"//healthz", "HTTP/1.1 301 Moved Permanently", "Location: /healthz"},
      {"/x/..//%5Cevil.example", "HTTP/1.1 301 Moved Permanently", "Location: /%5Cevil.example"},
      {"/a%00b", "HTTP/1.1 400 Bad Request", ""},
      {"/healthz%00", "HTTP/1.1 400 Bad Request", ""},
      {"/api/v1/status", "HTTP/1.1 200 OK", ""},
  };
  for (const Case& c : cases) {
    std::string answer = get(c.target);
    EXPECT_TRUE(answer.starts_with(c.status_line)) << c.target << "\n" << answer;
    if (!c.location.empty()) {
      // The line break after the location makes the match exact at its end; a longer target would
      // fail.
      EXPECT_NE(answer.find(c.location + "\r\n"), std::string::npos);
    }
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
}

// The raw text is checked because any body byte after the blank line would break the ends_with.
TEST_F(OverHTTP, HeadAnswersWithoutABody) {
  std::string answer = get("/api/v1/status", "HEAD");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos);
}

TEST_F(OverHTTP, SignsInAndOutWithTheCookie) {
  Answer login =
      exchange("POST", "/api/v1/auth/login", {}, R"({"username": "alice", "password": "pw"})");
  ASSERT_EQ(login.status, 200) << login.head << login.body;
  std::string cookie = login.header("Set-Cookie");
  // A client sends back only "name=value", so the attributes after the first semicolon are cut
  // off.
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);

  Answer me = exchange("GET", "/api/v1/auth/me", {{"Cookie", pair}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(Json::parse(me.body), Json({{"user", "alice"}, {"method", "session"}}));

  Answer out = exchange("POST", "/api/v1/auth/logout", {{"Cookie", pair}});
  EXPECT_EQ(out.status, 204);
  // The old cookie is sent again on purpose: signing out has to end the session on the server, not
  // just in the browser.
  Answer after = exchange("GET", "/api/v1/auth/me", {{"Cookie", pair}});
  EXPECT_EQ(after.status, 401);
  EXPECT_EQ(after.header("WWW-Authenticate"), "Bearer");

  std::string log = sink_->text();
  EXPECT_NE(log.find("msg=login user=alice"), std::string::npos);
  // What follows the first "=" is the cookie's value, which would let a reader of the log take
  // over the session.
  EXPECT_EQ(log.find(pair.substr(pair.find('=') + 1)), std::string::npos);
  EXPECT_EQ(log.find("pw\""), std::string::npos);
}

TEST_F(OverHTTP, RefusesLargeBodiesAndCrossSitePosts) {
  // Well-formed JSON of 5037 bytes: 35 before the password, 5000 in it and 2 after.
  std::string big = R"({"username": "alice", "password": ")" + std::string(5000, 'p') + "\"}";
  Answer r = exchange("POST", "/api/v1/auth/login", {}, big);
  EXPECT_EQ(r.status, 400);

  // The credentials are right, so the 403 can come only from the Sec-Fetch-Site header.
  Answer cross = exchange("POST", "/api/v1/auth/login", {{"Sec-Fetch-Site", "cross-site"}},
                          R"({"username": "alice", "password": "pw"})");
  EXPECT_EQ(cross.status, 403);
  EXPECT_EQ(cross.body, "cross-origin request detected from Sec-Fetch-Site header\n");

  Answer wrong = exchange("PUT", "/api/v1/status", {{"Content-Length", "0"}});
  EXPECT_EQ(wrong.status, 405);
  EXPECT_EQ(wrong.header("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace zarvo::api
