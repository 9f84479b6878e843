// IP addresses and host:port texts.
//
// An `IP` holds an IPv4 or IPv6 address; an IPv4-mapped IPv6 address
// (::ffff:1.2.3.4) is always held, compared and written as the IPv4 address,
// so a player seen over an IPv6 socket and a ban read from a file compare
// equal.
//
//   Result<HostPort> hp = splitHostPort("[::1]:27960");   // {"::1", "27960"}
//   std::optional<IP> ip = parseIP("::ffff:10.0.0.1");    // 10.0.0.1
//   std::string addr = joinHostPort("::1", 27960);        // "[::1]:27960"
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo {

// An IPv4 or IPv6 address, or no address (default). A plain value.
class IP {
 public:
  IP() = default;
  static IP v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IP fromBytes4(std::span<const uint8_t, 4> bytes);
  // An IPv4-mapped address gives the IPv4 address.
  static IP fromBytes16(std::span<const uint8_t, 16> bytes);

  bool valid() const { return family_ != 0; }
  bool is4() const { return family_ == 4; }
  bool is6() const { return family_ == 6; }
  // 4 bytes for IPv4, 16 for IPv6, none for no address.
  std::span<const uint8_t> bytes() const;

  // No address sorts first, then IPv4, then IPv6, each by bytes.
  friend auto operator<=>(const IP&, const IP&) = default;

 private:
  uint8_t family_ = 0;  // 0, 4 or 6
  std::array<uint8_t, 16> bytes_{};
};

// An IP address in dotted decimal ("1.2.3.4", no leading zeros) or IPv6 text
// ("::1", "fe80::1:2", "::ffff:1.2.3.4"); nullopt for anything else (zones,
// blanks, ports, masks and host names included).
std::optional<IP> parseIP(std::string_view text);

// "1.2.3.4", or the canonical IPv6 form (lower case, the longest run of zero
// groups as "::"); "invalid IP" for no address.
std::string ipString(const IP& ip);

// 127.0.0.0/8 or ::1.
bool isLoopback(const IP& ip);
// 0.0.0.0 or ::.
bool isUnspecified(const IP& ip);
// 10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, or fc00::/7.
bool isPrivate(const IP& ip);

// A block of addresses: those whose first `bits` bits are the block's
// ("10.0.0.0/8", "2001:db8::/32"). A plain value.
struct IPNet {
  IP ip;         // the block's first address: its bits past the prefix are zero
  int bits = 0;  // 0-32 for IPv4, 0-128 for IPv6
  friend bool operator==(const IPNet&, const IPNet&) = default;
};

// "address/bits", or a lone address (a block of that one address). Bits
// of the address past the prefix are cleared; an IPv4-mapped block
// (::ffff:10.0.0.0/104) is the IPv4 block. Errors: "CIDR <text>: want
// address/bits", "... bad address", "... bad prefix length".
Result<IPNet> parseIPNet(std::string_view text);
// "10.0.0.0/8", "2001:db8::/32".
std::string ipNetString(const IPNet& net);
// Whether `ip` lies in the block; an address of the other family never does.
bool contains(const IPNet& net, const IP& ip);

// An address and a port.
struct AddrPort {
  IP ip;
  uint16_t port = 0;
  friend auto operator<=>(const AddrPort&, const AddrPort&) = default;
};

// "1.2.3.4:27960" or "[::1]:27960".
std::string addrPortString(const AddrPort& ap);
// An IP address and a decimal port, "1.2.3.4:27960" or "[::1]:27960";
// nullopt for anything else (host names included).
std::optional<AddrPort> parseAddrPort(std::string_view text);

struct HostPort {
  std::string host;
  std::string port;  // as written, possibly empty or not a number
};

// Splits "host:port", "[host]:port" or "[host%zone]:port"; the brackets are
// required around a host that holds ':' and are removed. Errors (with the
// text in place of %s): "address %s: missing port in address", "address %s:
// too many colons in address", "address %s: missing ']' in address",
// "address %s: unexpected '[' in address", "address %s: unexpected ']' in
// address". The port is not checked (see parsePort).
Result<HostPort> splitHostPort(std::string_view text);

// "host:port", with the host in brackets when it holds ':'.
std::string joinHostPort(std::string_view host, std::string_view port);
std::string joinHostPort(std::string_view host, int port);

// A decimal port 0-65535 (digits only); nullopt otherwise.
std::optional<uint16_t> parsePort(std::string_view text);

// A socket address ready for bind, connect or sendto.
struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};

// AF_INET for IPv4, AF_INET6 for IPv6. Precondition: ap.ip.valid().
SocketAddress toSocketAddress(const AddrPort& ap);

// The address and port of an AF_INET or AF_INET6 socket address (mapped
// addresses as IPv4); nullopt for other families or a short size.
std::optional<AddrPort> fromSocketAddress(const sockaddr* sa, socklen_t size);

// "1.2.3.4:27960" or "[::1]:27960" for a socket address; "" when it is not
// AF_INET or AF_INET6.
std::string sockaddrToHostPort(const sockaddr* sa, socklen_t size);

}  // namespace zarvo
