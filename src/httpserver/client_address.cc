#include "httpserver/client_address.h"

#include <strings.h>

#include <optional>

#include "base/netaddr.h"

namespace zarvo::httpserver {

namespace {

bool forwardingHeaderIs(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string_view trimForwardingBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The canonical text of an address, or nothing when `text` is not one.
std::optional<std::string> canonicalAddress(std::string_view text) {
  std::optional<IP> ip = parseIP(trimForwardingBlanks(text));
  if (!ip) return std::nullopt;
  return ipString(*ip);
}

// The hops of every X-Forwarded-For header in the order sent, empty
// elements left out (a list may hold them).
std::vector<std::string_view> forwardedHops(const std::vector<Header>& headers) {
  std::vector<std::string_view> hops;
  for (const Header& h : headers) {
    if (!forwardingHeaderIs(h.name, "X-Forwarded-For")) continue;
    std::string_view rest = h.value;
    while (true) {
      size_t comma = rest.find(',');
      std::string_view hop = trimForwardingBlanks(rest.substr(0, comma));
      if (!hop.empty()) hops.push_back(hop);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return hops;
}

// The client named by the hops, walked from the right; nothing when a hop
// on the way is not an address.
std::optional<std::string> fromHops(const std::vector<std::string_view>& hops,
                                    const std::function<bool(std::string_view)>& trusted) {
  for (auto hop = hops.rbegin(); hop != hops.rend(); ++hop) {
    std::optional<std::string> address = canonicalAddress(*hop);
    if (!address) return std::nullopt;
    if (!trusted(*address) || std::next(hop) == hops.rend()) return address;
  }
  return std::nullopt;
}

}  // namespace

std::string clientAddress(std::string_view peer, const std::vector<Header>& headers,
                          const std::function<bool(std::string_view)>& trusted) {
  if (!trusted || !trusted(peer)) return std::string(peer);
  std::vector<std::string_view> hops = forwardedHops(headers);
  if (!hops.empty()) return fromHops(hops, trusted).value_or(std::string(peer));
  std::optional<std::string_view> real;
  for (const Header& h : headers) {
    if (!forwardingHeaderIs(h.name, "X-Real-IP")) continue;
    if (real) return std::string(peer);
    real = h.value;
  }
  if (!real) return std::string(peer);
  return canonicalAddress(*real).value_or(std::string(peer));
}

}  // namespace zarvo::httpserver
