/*
 * Drives the address functions with tables of texts and their expected results. Each text table
 * runs in one loop: the text is parsed, rows that must be refused are checked for failure, and
 * accepted ones are written back and compared with the expected form. Blocks are also probed with
 * one address inside and one outside, and socket addresses are converted there and back. Mapped
 * IPv4 addresses recur throughout, because they must come out as plain IPv4 by every route.
 */
#include "base/netaddr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zarvo {
namespace {

// Of two equally long zero runs the first becomes "::", so 2001:DB8:0:0:1:0:0:1 is written
// 2001:db8::1:0:0:1. A single zero group stays "0", as in 2001:db8:0:1:1:1:1:1.
TEST(NetAddrTest, ParsesAndWritesAddresses) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
    bool is4;
  } cases[] = {
      {"1.2.3.4", "1.2.3.4", true},
      {"255.255.255.255", "255.255.255.255", true},
      {"::ffff:10.0.0.1", "10.0.0.1", true},
      {"::FFFF:0a00:0001", "10.0.0.1", true},
      {"::1", "::1", false},
      {"::", "::", false},
      {"2001:DB8:0:0:1:0:0:1", "2001:db8::1:0:0:1", false},
      {"2001:db8:0:0:0:0:2:1", "2001:db8::2:1", false},
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1", false},
      {"fe80::1:2", "fe80::1:2", false},
      {"1.2.3", nullptr, false},
      {"01.2.3.4", nullptr, false},
      {"256.1.1.1", nullptr, false},
      {"1.2.3.4:27960", nullptr, false},
      {" 1.2.3.4", nullptr, false},
      {"1.2.3.0/24", nullptr, false},
      {"fe80::1%eth0", nullptr, false},
      {"localhost", nullptr, false},
      {"", nullptr, false},
  };
  for (const Case& c : cases) {
    std::optional<IP> ip = parseIP(c.in);
    if (c.want == nullptr) {
      // The streamed message is evaluated only when the check fails, which is when `ip` holds a
      // value, so the dereference never meets an empty optional.
      EXPECT_FALSE(ip.has_value()) << c.in << " gave " << ipString(*ip);
      continue;
    }
    // ASSERT rather than EXPECT: the lines below dereference `ip`, so the test has to stop here
    // when it is empty.
    ASSERT_TRUE(ip.has_value()) << c.in;
    EXPECT_EQ(ipString(*ip), c.want) << c.in;
    EXPECT_EQ(ip->is4(), c.is4) << c.in;
  }
  EXPECT_FALSE(parseIP(std::string_view("1.2.3.4\0x", 9)).has_value());
  EXPECT_EQ(parseIP("::ffff:1.2.3.4"), IP::v4(1, 2, 3, 4)) << "mapped equals plain IPv4";
  EXPECT_EQ(ipString(IP()), "invalid IP");
}

TEST(NetAddrTest, ClassifiesAddresses) {
  struct Case {
    const char* ip;
    bool loopback, unspecified, is_private;
  } cases[] = {
      {"127.0.0.1", true, false, false},
      {"127.9.9.9", true, false, false},
      {"::1", true, false, false},
      {"::ffff:127.0.0.1", true, false, false},
      {"0.0.0.0", false, true, false},
      {"::", false, true, false},
      {"10.1.2.3", false, false, true},
      {"172.16.0.1", false, false, true},
      {"172.31.255.255", false, false, true},
      {"172.32.0.1", false, false, false},
      {"192.168.1.1", false, false, true},
      {"::ffff:192.168.1.1", false, false, true},
      {"fd00::1", false, false, true},
      {"fc00::1", false, false, true},
      {"fe80::1", false, false, false},
      {"8.8.8.8", false, false, false},
      {"::2", false, false, false},
  };
  for (const Case& c : cases) {
    // A row whose text does not parse makes value() throw, which fails the test instead of
    // checking an empty address.
    IP ip = parseIP(c.ip).value();
    EXPECT_EQ(isLoopback(ip), c.loopback) << c.ip;
    EXPECT_EQ(isUnspecified(ip), c.unspecified) << c.ip;
    EXPECT_EQ(isPrivate(ip), c.is_private) << c.ip;
  }
  EXPECT_FALSE(isLoopback(IP()) || isUnspecified(IP()) || isPrivate(IP()));
}

// The expected text shows the bits past the prefix cleared: fd00::/7 becomes fc00::/7, since the
// seventh bit is the last one kept of 0xfd. A mapped block loses the 96 bits of its fixed prefix,
// so /104 becomes /8, while /95 would reach into that prefix and is refused.
TEST(NetAddrTest, ParsesBlocksAndTellsMembers) {
  struct Case {
    const char* in;
    const char* want;  // nullptr: refused
    const char* inside;
    const char* outside;
  } cases[] = {
      {"127.0.0.1/32", "127.0.0.1/32", "127.0.0.1", "127.0.0.2"},
      {"10.1.2.3/8", "10.0.0.0/8", "10.255.0.1", "11.0.0.0"},
      {"172.16.0.0/12", "172.16.0.0/12", "172.31.255.255", "172.32.0.0"},
      {"192.168.1.0/25", "192.168.1.0/25", "192.168.1.127", "192.168.1.128"},
      {"0.0.0.0/0", "0.0.0.0/0", "8.8.8.8", "::1"},
      {"10.0.0.7", "10.0.0.7/32", "10.0.0.7", "10.0.0.8"},
      {"::1/128", "::1/128", "::1", "::2"},
      {"::1", "::1/128", "::1", "127.0.0.1"},
      {"2001:db8::/32", "2001:db8::/32", "2001:db8:ffff::1", "2001:db9::"},
      {"fd00::/7", "fc00::/7", "fdff::1", "fe00::"},
      {"::ffff:10.0.0.0/104", "10.0.0.0/8", "::ffff:10.9.9.9", "11.0.0.1"},
      {"10.0.0.0/33", nullptr, "", ""},
      {"::/129", nullptr, "", ""},
      {"::ffff:10.0.0.0/95", nullptr, "", ""},
      {"10.0.0.0/", nullptr, "", ""},
      {"10.0.0.0/-1", nullptr, "", ""},
      {"10.0.0.0/8/8", nullptr, "", ""},
      {"10.0.0/8", nullptr, "", ""},
      {"localhost/8", nullptr, "", ""},
      {"", nullptr, "", ""},
  };
  for (const Case& c : cases) {
    Result<IPNet> net = parseIPNet(c.in);
    if (c.want == nullptr) {
      EXPECT_FALSE(net.has_value()) << c.in << " gave " << ipNetString(*net);
      continue;
    }
    ASSERT_TRUE(net.has_value()) << c.in << ": " << net.error().message();
    EXPECT_EQ(ipNetString(*net), c.want) << c.in;
    // Both probe addresses are dereferenced unchecked, so an accepted row needs two valid ones.
    // Refused rows can leave them empty because the loop has already moved on.
    EXPECT_TRUE(contains(*net, *parseIP(c.inside))) << c.in << " holds " << c.inside;
    EXPECT_FALSE(contains(*net, *parseIP(c.outside))) << c.in << " lacks " << c.outside;
  }
  EXPECT_EQ(parseIPNet("10.0.0.0/33").error().message(), "CIDR 10.0.0.0/33: bad prefix length");
  EXPECT_EQ(parseIPNet("x/8").error().message(), "CIDR x/8: bad address");
  // Even a prefix of zero bits, which matches every IPv4 address, does not take in an IP that
  // holds no address.
  EXPECT_FALSE(contains(*parseIPNet("0.0.0.0/0"), IP()));
}

// Only a ':' may follow the closing bracket, so "[::1]x:1" counts as having no port. An empty host
// or an empty port is accepted. For an empty text the message comes without the "address ...:"
// lead.
TEST(NetAddrTest, SplitsHostPort) {
  struct Case {
    const char* in;
    const char* host;
    const char* port;
    const char* err;  // nullptr: no error
  } cases[] = {
      {"1.2.3.4:27960", "1.2.3.4", "27960", nullptr},
      {"[::1]:27960", "::1", "27960", nullptr},
      {"[fe80::1%eth0]:80", "fe80::1%eth0", "80", nullptr},
      {"etmaster.idsoftware.com:27950", "etmaster.idsoftware.com", "27950", nullptr},
      {":8080", "", "8080", nullptr},
      {"host:", "host", "", nullptr},
      {"1.2.3.4", "", "", "address 1.2.3.4: missing port in address"},
      {"::1:27960", "", "", "address ::1:27960: too many colons in address"},
      {"[::1]", "", "", "address [::1]: missing port in address"},
      {"[::1]x:1", "", "", "address [::1]x:1: missing port in address"},
      {"[::1]:1:2", "", "", "address [::1]:1:2: too many colons in address"},
      {"[::1:27960", "", "", "address [::1:27960: missing ']' in address"},
      {"a[b:1", "", "", "address a[b:1: unexpected '[' in address"},
      {"a]b:1", "", "", "address a]b:1: unexpected ']' in address"},
      {"", "", "", "missing port in address"},
  };
  for (const Case& c : cases) {
    Result<HostPort> got = splitHostPort(c.in);
    if (c.err != nullptr) {
      ASSERT_FALSE(got.has_value()) << c.in;
      EXPECT_EQ(got.error().message(), c.err);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
    EXPECT_EQ(got->host, c.host) << c.in;
    EXPECT_EQ(got->port, c.port) << c.in;
    // Joining must restore the exact input, which shows that the brackets removed from
    // "[fe80::1%eth0]:80" are put back because the host holds ':'.
    EXPECT_EQ(joinHostPort(got->host, got->port), c.in);
  }
}

TEST(NetAddrTest, JoinsAndParsesAddressPorts) {
  EXPECT_EQ(joinHostPort("::1", 27960), "[::1]:27960");
  EXPECT_EQ(joinHostPort("127.0.0.1", 27960), "127.0.0.1:27960");
  // The extra parentheses keep the commas inside the braces from being taken as separators of
  // macro arguments.
  EXPECT_EQ(parseAddrPort("[::ffff:1.2.3.4]:27960"), (AddrPort{IP::v4(1, 2, 3, 4), 27960}));
  // The address is written in canonical form rather than as it was read, so "0:0::1" comes back as
  // "::1".
  EXPECT_EQ(addrPortString(parseAddrPort("[0:0::1]:80").value()), "[::1]:80");
  // 65536 is one past what 16 bits hold, and "host:80" is refused because a host name is not an
  // address.
  for (const char* bad :
       {"1.2.3.4:65536", "1.2.3.4:-1", "1.2.3.4:", "1.2.3.4: 80", "host:80", "1.2.3.4"}) {
    EXPECT_FALSE(parseAddrPort(bad).has_value()) << bad;
  }
  EXPECT_EQ(parsePort("00080"), uint16_t{80});
  EXPECT_EQ(parsePort("65535"), uint16_t{65535});
}

TEST(NetAddrTest, ConvertsSocketAddresses) {
  // One text per family, already in canonical form, so that the text written from the socket
  // address can be compared with it directly.
  for (const char* text : {"1.2.3.4:27960", "[2001:db8::1]:27961"}) {
    AddrPort ap = parseAddrPort(text).value();
    SocketAddress sa = toSocketAddress(ap);
    EXPECT_EQ(sa.get()->sa_family, ap.ip.is4() ? AF_INET : AF_INET6);
    EXPECT_EQ(sockaddrToHostPort(sa.get(), sa.size), text);
    EXPECT_EQ(fromSocketAddress(sa.get(), sa.size), ap);
  }

  // What a dual-stack socket reports for an IPv4 peer.
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  mapped.sin6_port = htons(27960);
  // Ten zero bytes and two 0xff bytes mark a mapped address; the last four are 192.0.2.7.
  const uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 192, 0, 2, 7};
  std::memcpy(&mapped.sin6_addr, bytes, 16);
  const auto* sa = reinterpret_cast<const sockaddr*>(&mapped);
  EXPECT_EQ(sockaddrToHostPort(sa, sizeof mapped), "192.0.2.7:27960");
  // The family still says AF_INET6, but the size given is only that of a sockaddr_in, too short
  // for a sockaddr_in6, so the address must not be read.
  EXPECT_EQ(sockaddrToHostPort(sa, sizeof(sockaddr_in)), "") << "short size";

  sockaddr other{};
  other.sa_family = AF_UNIX;
  EXPECT_FALSE(fromSocketAddress(&other, sizeof other).has_value());
}

}  // namespace
}  // namespace zarvo
