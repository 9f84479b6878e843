/*
 * Converts IPv4 addresses between text and a number in host byte order. ParseAddress takes off the
 * port, then shifts in four decimal parts from the left; Host shifts them out in the same order,
 * and ToString adds the port. Malformed text, host names included, gives nullopt.
 */
#include "host.h"

#include <charconv>

#include "text.h"

namespace etsim {

std::string Address::Host() const {
  return Sprintf("%u.%u.%u.%u", ip >> 24, (ip >> 16) & 255, (ip >> 8) & 255, ip & 255);
}

std::string Address::ToString() const { return Sprintf("%s:%u", Host().c_str(), port); }

std::optional<Address> ParseAddress(std::string_view text, uint16_t default_port) {
  Address address;
  address.port = default_port;
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    address.port = static_cast<uint16_t>(value);
    text = text.substr(0, colon);
  }
  for (int part = 0; part < 4; ++part) {
    size_t dot = text.find('.');
    // The first three parts must have a dot after them and the last must not, so three or five
    // parts are both refused.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    std::string_view digits = text.substr(0, dot);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
        value > 255) {
      return std::nullopt;
    }
    // Parts 10 and 2 give 10 * 256 + 2 = 2562 after two rounds.
    address.ip = address.ip << 8 | value;
    text = part < 3 ? text.substr(dot + 1) : std::string_view();
  }
  return address;
}

}  // namespace etsim
