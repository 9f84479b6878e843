#include "httpserver/client_address.h"

#include <gtest/gtest.h>

#include "base/netaddr.h"

namespace zarvo::httpserver {
namespace {

// Trusts 127.0.0.0/8, 10.0.0.0/8 and ::1, as --trusted-proxy would.
bool trustedProxyForTest(std::string_view peer) {
  std::optional<IP> ip = parseIP(peer);
  if (!ip) return false;
  for (const char* cidr : {"127.0.0.0/8", "10.0.0.0/8", "::1/128"}) {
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

TEST(ClientAddressTest, TrustsNoPeerWithoutProxies) {
  std::vector<Header> headers = {{"X-Forwarded-For", "203.0.113.7"}, {"X-Real-IP", "1.1.1.1"}};
  EXPECT_EQ(clientAddress("127.0.0.1", headers, nullptr), "127.0.0.1");
}

}  // namespace
}  // namespace zarvo::httpserver
