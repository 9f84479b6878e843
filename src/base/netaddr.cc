/*
 * Converts IP addresses, CIDR blocks and host:port pairs between text, the IP value type and
 * socket structures. Text goes through parseIP, and parseAddrPort first splits it with
 * splitHostPort; kernel addresses enter through fromSocketAddress. Both routes build 16-byte
 * addresses with IP::fromBytes16, which turns IPv4-mapped ones into plain IPv4, so one host has
 * one form wherever it came from. Parsers report bad input as nullopt or an error Result and do
 * not throw.
 */
#include "base/netaddr.h"

#include <arpa/inet.h>
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cstring>

namespace zarvo {

namespace {

// The first 12 bytes of an IPv4-mapped IPv6 address, ::ffff:a.b.c.d.
constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

// The longest run of two or more zero groups (the first of equal runs), as
// [start, start + len); len 0 when there is none.
std::pair<int, int> longestZeroRun(const uint16_t (&groups)[8]) {
  int best_start = 0, best_len = 0;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    // The strict comparison keeps the first of equal runs: 2001:db8:0:0:1:0:0:1 gives {2, 2} and
    // prints as 2001:db8::1:0:0:1. A single zero group is not shortened.
    if (j - i > best_len && j - i >= 2) {
      best_start = i;
      best_len = j - i;
    }
    // Where group i is not zero, j has not moved, so step by one or the loop would never end.
    i = j == i ? i + 1 : j;
  }
  return {best_start, best_len};
}

std::string ipv6String(std::span<const uint8_t> b) {
  uint16_t groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  auto [zero_start, zero_len] = longestZeroRun(groups);
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (zero_len > 0 && i == zero_start) {
      out += "::";
      // One less than the run, as the loop's own ++i adds the last step. For ::1 the run is groups
      // 0 to 6, so i becomes 6 and then 7.
      i += zero_len - 1;
      continue;
    }
    // No separator at the start or straight after "::", which already ends in a colon.
    if (!out.empty() && out.back() != ':') out += ':';
    out += fmt::format("{:x}", groups[i]);
  }
  return out;
}

Error addressError(std::string_view text, std::string_view why) {
  if (text.empty()) return Error(std::string(why));
  return errorf("address {}: {}", text, why);
}

}  // namespace

IP IP::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t bytes[4] = {a, b, c, d};
  return fromBytes4(bytes);
}

IP IP::fromBytes4(std::span<const uint8_t, 4> bytes) {
  IP ip;
  ip.family_ = 4;
  std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
  return ip;
}

IP IP::fromBytes16(std::span<const uint8_t, 16> bytes) {
  if (std::equal(std::begin(kMappedPrefix), std::end(kMappedPrefix), bytes.begin())) {
    return fromBytes4(bytes.subspan<12, 4>());
  }
  IP ip;
  ip.family_ = 6;
  std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
  return ip;
}

// The span points into this IP and must not outlive it. It is empty for an invalid address, so
// callers check the family before indexing.
std::span<const uint8_t> IP::bytes() const {
  return std::span<const uint8_t>(bytes_.data(), is4() ? 4 : is6() ? 16 : 0);
}

std::optional<IP> parseIP(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::string s(text);  // inet_pton wants a terminated string
  if (s.find('.') != std::string::npos && s.find(':') == std::string::npos) {
    uint8_t b4[4];
    if (inet_pton(AF_INET, s.c_str(), b4) != 1) return std::nullopt;
    return IP::fromBytes4(b4);
  }
  uint8_t b16[16];
  if (inet_pton(AF_INET6, s.c_str(), b16) != 1) return std::nullopt;
  return IP::fromBytes16(b16);
}

std::string ipString(const IP& ip) {
  std::span<const uint8_t> b = ip.bytes();
  if (ip.is4()) return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
  if (ip.is6()) return ipv6String(b);
  return "invalid IP";
}

bool isLoopback(const IP& ip) {
  std::span<const uint8_t> b = ip.bytes();
  if (ip.is4()) return b[0] == 127;
  // The is6 test must come first: for an invalid address b is empty and b.end() - 1 would be out
  // of range.
  return ip.is6() && std::all_of(b.begin(), b.end() - 1, [](uint8_t x) { return x == 0; }) &&
         b[15] == 1;
}

bool isUnspecified(const IP& ip) {
  std::span<const uint8_t> b = ip.bytes();
  // all_of is true for an empty range, so without valid() an invalid address would count as
  // unspecified.
  return ip.valid() && std::all_of(b.begin(), b.end(), [](uint8_t x) { return x == 0; });
}

bool isPrivate(const IP& ip) {
  std::span<const uint8_t> b = ip.bytes();
  if (ip.is4()) {
    // The mask covers 172.16 to 172.31: 31 is 0x1f and keeps 0x10, while 32 is 0x20 and fails.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  // Clearing the lowest bit accepts both 0xfc and 0xfd as first byte, which is fc00::/7.
  return ip.is6() && (b[0] & 0xfe) == 0xfc;
}

Result<IPNet> parseIPNet(std::string_view text) {
  size_t slash = text.find('/');
  std::optional<IP> ip = parseIP(text.substr(0, slash));
  if (!ip) return failf("CIDR {}: bad address", text);
  int width = ip->is4() ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    std::string_view digits = text.substr(slash + 1);
    // Digits only and at most three of them, so std::stoi below can neither throw nor overflow.
    if (digits.empty() || digits.size() > 3 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
      return failf("CIDR {}: bad prefix length", text);
    }
    bits = std::stoi(std::string(digits));
    // An IPv4-mapped block counts the 96 bits of the mapping prefix.
    if (ip->is4() && text.substr(0, slash).find(':') != std::string_view::npos) bits -= 96;
    if (bits < 0 || bits > width) return failf("CIDR {}: bad prefix length", text);
  }
  std::array<uint8_t, 16> b{};
  std::span<const uint8_t> have = ip->bytes();
  for (size_t i = 0; i < have.size(); ++i) {
    // How many leading bits of byte i belong to the prefix. For /12 that is 8, 4, 0, 0, and the
    // low byte of 0xff00 >> keep is then 0xff, 0xf0, 0, 0.
    int keep = std::clamp(bits - static_cast<int>(i) * 8, 0, 8);
    b[i] = static_cast<uint8_t>(have[i] & (0xff00 >> keep));
  }
  IP first = ip->is4() ? IP::fromBytes4(std::span<const uint8_t, 4>(b.data(), 4))
                       : IP::fromBytes16(std::span<const uint8_t, 16>(b.data(), 16));
  return IPNet{first, bits};
}

std::string ipNetString(const IPNet& net) {
  return fmt::format("{}/{}", ipString(net.ip), net.bits);
}

// Addresses of different families never match. Only `ip` is masked, so net.ip must already have
// its host bits cleared, as parseIPNet leaves it; otherwise nothing would match. A /0 block holds
// every address of its family.
bool contains(const IPNet& net, const IP& ip) {
  if (!ip.valid() || ip.is4() != net.ip.is4()) return false;
  std::span<const uint8_t> a = ip.bytes();
  std::span<const uint8_t> n = net.ip.bytes();
  for (size_t i = 0; i < a.size(); ++i) {
    int keep = std::clamp(net.bits - static_cast<int>(i) * 8, 0, 8);
    uint8_t mask = static_cast<uint8_t>(0xff00 >> keep);
    if ((a[i] & mask) != n[i]) return false;
  }
  return true;
}

std::string addrPortString(const AddrPort& ap) { return joinHostPort(ipString(ap.ip), ap.port); }

// The host must be a literal address, as no name is looked up. An empty port passes splitHostPort
// but is refused by parsePort.
std::optional<AddrPort> parseAddrPort(std::string_view text) {
  Result<HostPort> hp = splitHostPort(text);
  if (!hp) return std::nullopt;
  std::optional<IP> ip = parseIP(hp->host);
  std::optional<uint16_t> port = parsePort(hp->port);
  if (!ip || !port) return std::nullopt;
  return AddrPort{*ip, *port};
}

// The port follows the last ':'. A host in brackets must end just before
// that colon; a host without brackets must hold no ':' at all. No stray
// bracket may appear anywhere else.
Result<HostPort> splitHostPort(std::string_view text) {
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return fail(addressError(text, "missing port in address"));
  std::string_view host;
  size_t open_from = 0, close_from = 0;  // where stray brackets are searched
  // A colon was found, so text is not empty and text[0] exists.
  if (text[0] == '[') {
    size_t end = text.find(']');
    if (end == std::string_view::npos) return fail(addressError(text, "missing ']' in address"));
    // Catches "[::1]", where the last colon is inside the brackets, and also keeps text[end + 1]
    // below in range.
    if (end + 1 == text.size()) return fail(addressError(text, "missing port in address"));
    if (end + 1 != colon) {
      return fail(addressError(
          text, text[end + 1] == ':' ? "too many colons in address" : "missing port in address"));
    }
    host = text.substr(1, end - 1);
    // The searches below skip the one legitimate pair: '[' is sought after the opening bracket,
    // ']' after the closing one. "[[::1]:80" is thus refused for the '[' at index 1.
    open_from = 1;
    close_from = end + 1;
  } else {
    host = text.substr(0, colon);
    if (host.find(':') != std::string_view::npos) {
      return fail(addressError(text, "too many colons in address"));
    }
  }
  if (text.find('[', open_from) != std::string_view::npos) {
    return fail(addressError(text, "unexpected '[' in address"));
  }
  if (text.find(']', close_from) != std::string_view::npos) {
    return fail(addressError(text, "unexpected ']' in address"));
  }
  // The port is returned as text, unchecked and possibly empty.
  return HostPort{std::string(host), std::string(text.substr(colon + 1))};
}

// The host is expected without brackets; they are added when it holds a colon, so an IPv6 host can
// be split again by splitHostPort.
std::string joinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string joinHostPort(std::string_view host, int port) {
  return joinHostPort(host, std::to_string(port));
}

std::optional<uint16_t> parsePort(std::string_view text) {
  // Five digits reach at most 99999, so value cannot overflow before the range check. Leading
  // zeros are accepted: "00080" is 80.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

// The address must be valid, as each branch copies the full bytes of its family. Port and address
// are stored in network order, and out.size is the length of the structure for that family, not of
// the whole storage.
SocketAddress toSocketAddress(const AddrPort& ap) {
  assert(ap.ip.valid());
  SocketAddress out;
  std::span<const uint8_t> b = ap.ip.bytes();
  if (ap.ip.is4()) {
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(ap.port);
    std::memcpy(&sin.sin_addr, b.data(), 4);
    std::memcpy(&out.storage, &sin, sizeof sin);
    out.size = sizeof sin;
  } else {
    sockaddr_in6 sin6{};
    sin6.sin6_family = AF_INET6;
    sin6.sin6_port = htons(ap.port);
    std::memcpy(&sin6.sin6_addr, b.data(), 16);
    std::memcpy(&out.storage, &sin6, sizeof sin6);
    out.size = sizeof sin6;
  }
  return out;
}

std::optional<AddrPort> fromSocketAddress(const sockaddr* sa, socklen_t size) {
  // The family field may be read only once size is known to cover it; each branch then checks for
  // its full structure, so a truncated address gives nullopt.
  if (sa == nullptr || size < static_cast<socklen_t>(sizeof(sa_family_t))) return std::nullopt;
  if (sa->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in sin;
    std::memcpy(&sin, sa, sizeof sin);
    std::array<uint8_t, 4> b;
    std::memcpy(b.data(), &sin.sin_addr, 4);
    return AddrPort{IP::fromBytes4(b), ntohs(sin.sin_port)};
  }
  if (sa->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 sin6;
    // Copied to a local rather than read through a cast pointer, which avoids alignment and
    // aliasing trouble. The scope id is not carried into AddrPort.
    std::memcpy(&sin6, sa, sizeof sin6);
    std::array<uint8_t, 16> b;
    std::memcpy(b.data(), &sin6.sin6_addr, 16);
    return AddrPort{IP::fromBytes16(b), ntohs(sin6.sin6_port)};
  }
  return std::nullopt;
}

// Gives an empty string for a null, truncated or non-IP address, such as that of a Unix socket.
std::string sockaddrToHostPort(const sockaddr* sa, socklen_t size) {
  std::optional<AddrPort> ap = fromSocketAddress(sa, size);
  return ap ? addrPortString(*ap) : std::string();
}

}  // namespace zarvo
