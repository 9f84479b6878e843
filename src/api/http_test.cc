// The handler behind a real HTTP server on loopback: what the server hands
// over (raw targets, headers, bodies, the peer) and what reaches the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;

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
    cfg.SecureCookie = false;
    cfg.UI = std::make_shared<FileTree>(FileTree::Files{{"index.html", "<p>hi</p>"}});
    cfg.Logger = zarvo::Logger(sink_, LogLevel::kDebug);
    api_ = std::make_unique<API>(std::move(cfg));
    HandlerFunc h = api_->Handler();
    auto route = [h](const httplib::Request& req, httplib::Response& res) { h(req, res); };
    server_.Get(".*", route);
    server_.Post(".*", route);
    server_.Put(".*", route);
    server_.Patch(".*", route);
    server_.Delete(".*", route);
    server_.Options(".*", route);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    // The socket listens already: connections wait for the accept loop.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Sends the bytes on a connection of its own and reads the whole answer.
  std::string raw(const std::string& request) const {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      return "connect failed";
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, n);
    ::close(fd);
    return answer;
  }
  std::string get(const std::string& target, const std::string& method = "GET") const {
    return raw(method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  }

  zarvo::testing::TempDir dir_;
  std::shared_ptr<MemoryLogSink> sink_ = std::make_shared<MemoryLogSink>();
  testing::Fakes fakes_;
  std::unique_ptr<API> api_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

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
      EXPECT_NE(answer.find(c.location + "\r\n"), std::string::npos);
    }
    EXPECT_NE(answer.find("X-Content-Type-Options: nosniff\r\n"), std::string::npos);
  }
}

TEST_F(OverHTTP, HeadAnswersWithoutABody) {
  std::string answer = get("/api/v1/status", "HEAD");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
  EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << answer;
  EXPECT_NE(answer.find("Content-Type: application/json"), std::string::npos);
}

TEST_F(OverHTTP, SignsInAndOutWithTheCookie) {
  httplib::Client client("127.0.0.1", port_);
  auto login = client.Post("/api/v1/auth/login", R"({"username": "alice", "password": "pw"})",
                           "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  std::string cookie = login->get_header_value("Set-Cookie");
  std::string pair = cookie.substr(0, cookie.find(';'));
  EXPECT_EQ(cookie.find("Secure"), std::string::npos);

  auto me = client.Get("/api/v1/auth/me", {{"Cookie", pair}});
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200);
  EXPECT_EQ(Json::parse(me->body), Json({{"user", "alice"}, {"method", "session"}}));

  auto out = client.Post("/api/v1/auth/logout", {{"Cookie", pair}}, "", "");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 204);
  auto after = client.Get("/api/v1/auth/me", {{"Cookie", pair}});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 401);
  EXPECT_EQ(after->get_header_value("WWW-Authenticate"), "Bearer");

  std::string log = sink_->text();
  EXPECT_NE(log.find("msg=login user=alice"), std::string::npos);
  EXPECT_EQ(log.find(pair.substr(pair.find('=') + 1)), std::string::npos);
  EXPECT_EQ(log.find("pw\""), std::string::npos);
}

TEST_F(OverHTTP, RefusesLargeBodiesAndCrossSitePosts) {
  httplib::Client client("127.0.0.1", port_);
  std::string big = R"({"username": "alice", "password": ")" + std::string(5000, 'p') + "\"}";
  auto r = client.Post("/api/v1/auth/login", big, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);

  auto cross = client.Post("/api/v1/auth/login", {{"Sec-Fetch-Site", "cross-site"}},
                           R"({"username": "alice", "password": "pw"})", "application/json");
  ASSERT_TRUE(cross);
  EXPECT_EQ(cross->status, 403);
  EXPECT_EQ(cross->body, "cross-origin request detected from Sec-Fetch-Site header\n");

  auto wrong = client.Put("/api/v1/status", "", "text/plain");
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 405);
  EXPECT_EQ(wrong->get_header_value("Allow"), "GET, HEAD");
}

}  // namespace
}  // namespace zarvo::api
