/*
 * Checks which address a request is attributed to, at two levels. A table of peers and headers
 * goes straight to clientAddress with a fixed trust rule, and a null rule is tried apart. Then a
 * real server on a dual-stack socket gets one raw request, and its handler echoes the addresses it
 * was given, which shows that the server passes its trust option and the peer's address on
 * correctly. The socket helper returns its setup failures as text, so they surface in the
 * comparisons.
 */
#include "httpserver/client_address.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/netaddr.h"
#include "httpserver/server.h"

namespace zarvo::httpserver {
namespace {

// Trusts 127.0.0.0/8, 10.0.0.0/8 and ::1, as --trusted-proxy would.
bool trustedProxyForTest(std::string_view peer) {
  std::optional<IP> ip = parseIP(peer);
  if (!ip) return false;
  for (const char* cidr : {"127.0.0.0/8", "10.0.0.0/8", "::1/128"}) {
    // The networks are fixed, well-formed literals, so the parse result is dereferenced unchecked.
    if (contains(*parseIPNet(cidr), *ip)) return true;
  }
  return false;
}

TEST(ClientAddressTest, TakesTheClientFromTrustedProxiesOnly) {
  struct Case {
    const char* what;
    const char* peer;
    std::vector<Header> headers;
    const char* want;
  } cases[] = {
      {"no proxy headers", "127.0.0.1", {}, "127.0.0.1"},
      {"one hop", "127.0.0.1", {{"X-Forwarded-For", "203.0.113.7"}}, "203.0.113.7"},
      {"untrusted peer's headers ignored",
       "198.51.100.1",
       {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "203.0.113.8"}},
       "198.51.100.1"},
      {"client's own header left of the real hop",
       "127.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1, 203.0.113.7"}},
       "203.0.113.7"},
      {"trusted hops skipped from the right",
       "127.0.0.1",
       {{"X-Forwarded-For", "1.1.1.1, 203.0.113.7, 10.0.0.2,10.0.0.3"}},
       "203.0.113.7"},
      {"every hop trusted: the leftmost",
       "127.0.0.1",
       {{"X-Forwarded-For", "10.0.0.9, 10.0.0.2"}},
       "10.0.0.9"},
      {"headers joined in order",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7"}, {"x-forwarded-for", "10.0.0.2"}},
       "203.0.113.7"},
      {"empty elements left out",
       "127.0.0.1",
       {{"X-Forwarded-For", ",203.0.113.7 , ,"}},
       "203.0.113.7"},
      {"IPv6 hop canonical", "::1", {{"X-Forwarded-For", "2001:DB8:0:0:0:0:0:1"}}, "2001:db8::1"},
      {"IPv4-mapped peer trusted, hop as IPv4",
       "::ffff:127.0.0.1",
       {{"X-Forwarded-For", "::ffff:203.0.113.7"}},
       "203.0.113.7"},
      {"garbage at the right: the peer",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7, unknown"}},
       "127.0.0.1"},
      {"garbage left of the client never reached",
       "127.0.0.1",
       {{"X-Forwarded-For", "<script>, 203.0.113.7"}},
       "203.0.113.7"},
      {"garbage behind trusted hops: the peer",
       "127.0.0.1",
       {{"X-Forwarded-For", "203.0.113.7:4000, 10.0.0.2"}},
       "127.0.0.1"},
      {"X-Real-IP without X-Forwarded-For",
       "127.0.0.1",
       {{"X-Real-IP", "203.0.113.9"}},
       "203.0.113.9"},
      {"X-Forwarded-For over X-Real-IP",
       "127.0.0.1",
       {{"X-Real-IP", "203.0.113.9"}, {"X-Forwarded-For", "203.0.113.7"}},
       "203.0.113.7"},
      {"X-Real-IP garbage", "127.0.0.1", {{"X-Real-IP", "203.0.113.9, 1.1.1.1"}}, "127.0.0.1"},
      {"two X-Real-IP",
       "127.0.0.1",
       {{"X-Real-IP", "203.0.113.9"}, {"X-Real-IP", "1.1.1.1"}},
       "127.0.0.1"},
      {"IPv6 X-Real-IP", "127.0.0.1", {{"X-Real-IP", "2001:db8::5"}}, "2001:db8::5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clientAddress(c.peer, c.headers, trustedProxyForTest), c.want) << c.what;
  }
}

// An empty function means no proxy is configured: even a loopback peer stands for itself, and
// neither header is read.
TEST(ClientAddressTest, TrustsNoPeerWithoutProxies) {
  std::vector<Header> headers = {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "1.1.1.1"}};
  EXPECT_EQ(clientAddress("127.0.0.1", headers, nullptr), "127.0.0.1");
}

// One request from 127.0.0.1 to a dual-stack listener (which sees the peer
// as ::ffff:127.0.0.1); what the handler saw as "remote peer port".
std::string addressesSeenBehind(std::function<bool(std::string_view)> trusted) {
  int listener = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // With IPV6_V6ONLY off, the IPv6 socket also accepts IPv4 clients, whose addresses it reports in
  // mapped form.
  int off = 0;
  ::setsockopt(listener, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  // Passed by value to bind, then by pointer to getsockname, which fills in the port the system
  // chose.
  socklen_t size = sizeof any;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&any), size) != 0 ||
      ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&any), &size) != 0) {
    ::close(listener);
    // No caller expects this text, so a host without such a listener fails the test with the
    // reason shown.
    return "no dual-stack listener";
  }
  Options options;
  options.trustedPeer = std::move(trusted);
  auto server = Server::Start(
      [](const Request& req, Response& res) {
        // One string carries all three values, so a single comparison covers them.
        res.body = req.remoteAddr + " " + req.peerAddr + " " + std::to_string(req.remotePort);
      },
      listener, options);
  if (!server) return server.error().message();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  // Already in network byte order, so it is copied without htons.
  to.sin_port = any.sin6_port;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
    // "Connection: close" makes the server end the connection after its answer, which is what ends
    // the read loop below.
    std::string request =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 203.0.113.7\r\nConnection: close\r\n\r\n";
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  (void)(*server)->Shutdown(Context::background().withTimeout(std::chrono::seconds(10)));
  ::close(listener);
  // The body starts after the 4 bytes of the blank line that ends the head.
  return answer.substr(answer.find("\r\n\r\n") + 4);
}

TEST(ClientAddressTest, TheServerNamesTheClientOnceAsItBuildsTheRequest) {
  std::string direct = addressesSeenBehind(nullptr);
  // The client's port is picked by the system, so only the part before it can be compared exactly.
  EXPECT_TRUE(direct.starts_with("127.0.0.1 127.0.0.1 ")) << direct;
  // Port 0 is kept for clients named by a proxy; a direct one must show its real port.
  EXPECT_NE(direct, "127.0.0.1 127.0.0.1 0");
  EXPECT_EQ(addressesSeenBehind([](std::string_view peer) { return peer == "127.0.0.1"; }),
            "203.0.113.7 127.0.0.1 0");
}

}  // namespace
}  // namespace zarvo::httpserver
