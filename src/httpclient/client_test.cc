/*
 * Checks the client through real transfers: any status comes back as an answer, and failures carry
 * a text or error kind that callers can tell apart. Most answers are raw HTTP texts chosen by
 * path, so a test controls the status line and length exactly. The time limit test opens its own
 * socket, because it needs a peer that stays silent.
 */
#include "httpclient/client.h"

#include <gtest/gtest.h>

#include "httpclient/testing/canned_server.h"

namespace zarvo::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::CannedServer;

Request request(std::string method, std::string url) {
  Request r;
  r.Method = std::move(method);
  r.URL = std::move(url);
  return r;
}

TEST(CurlTest, AnswersWithStatusReasonAndLength) {
  // "/gone" has a phrase unlike the standard one for 404, to show that the server's wins. "/moved"
  // shows that the redirect's "Found" and length 0 give way to the 200 and 1234 of "/sized".
  CannedServer server({
      {"/sized", "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n\r\n"},
      {"/unsized", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
      {"/gone", "HTTP/1.1 404 Gone Fishing\r\nContent-Length: 0\r\n\r\n"},
      {"/moved", "HTTP/1.1 302 Found\r\nLocation: /sized\r\nContent-Length: 0\r\n\r\n"},
      {"/body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
  });
  Curl client;
  struct Case {
    std::string method, path;
    int status;
    std::string text;
    int64_t length;
    std::string body;
  } cases[] = {
      {"HEAD", "/sized", 200, "HTTP 200 OK", 1234, ""},
      {"HEAD", "/unsized", 200, "HTTP 200 OK", -1, ""},
      {"HEAD", "/gone", 404, "HTTP 404 Gone Fishing", 0, ""},
      {"HEAD", "/moved", 200, "HTTP 200 OK", 1234, ""},
      {"GET", "/body", 200, "HTTP 200 OK", 5, "hello"},
      {"POST", "/body", 200, "HTTP 200 OK", 5, "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Request req = request(c.method, server.url() + c.path);
    req.Headers = {{"Authorization", "Bearer t"}};
    Result<Response> r = client.Do(Context::background(), req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(statusText(*r), c.text);
    EXPECT_EQ(r->ContentLength, c.length);
    EXPECT_EQ(r->Body, c.body);
  }
  // The first case was a HEAD, so this proves the method that really went out.
  EXPECT_EQ(server.requests().front(), "HEAD /sized HTTP/1.1");
}

TEST(CurlTest, FailuresNameTheRequest) {
  CannedServer server(
      {{"/big", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x')}});
  Curl small({.Timeout = 10s, .MaxBody = 10});
  Result<Response> big = small.Do(Context::background(), request("GET", server.url() + "/big"));
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "GET " + server.url() + "/big: answer larger than 10 bytes");

  Curl client;
  // Refused by the protocol list. Only the prefix is compared, as the rest is libcurl's wording.
  Result<Response> other = client.Do(Context::background(), request("HEAD", "ftp://127.0.0.1/x"));
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().message().starts_with("HEAD ftp://127.0.0.1/x: "))
      << other.error().message();

  auto [ctx, cancel] = Context::background().withCancel();
  // Cancelled before the call, so Do returns the context's own error at its first check.
  cancel();
  Result<Response> cancelled = client.Do(ctx, request("HEAD", server.url() + "/big"));
  ASSERT_FALSE(cancelled);
  EXPECT_TRUE(is(cancelled.error(), ErrCanceled)) << cancelled.error().message();
}

// A server that accepts and never answers: the time limit ends the wait.
TEST(CurlTest, TheTimeLimitEndsASilentServer) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one and getsockname reads it back for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes connections from the backlog without an accept call, so the client
  // connects and then waits for an answer.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  Curl client({.Timeout = 200ms, .MaxBody = 1 << 20});
  Result<Response> r =
      client.Do(Context::background(),
                request("HEAD", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x"));
  ASSERT_FALSE(r);
  // Leaves out the first letter to match both "Timed out" and "timed out".
  EXPECT_NE(r.error().message().find("imed out"), std::string::npos) << r.error().message();
  ::close(fd);
}

}  // namespace
}  // namespace zarvo::httpclient
