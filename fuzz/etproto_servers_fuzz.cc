// Parses any bytes as a master server's list: each address takes seven
// bytes of the payload and reads as a.b.c.d:port.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/netaddr.h"
#include "etproto/status.h"

using namespace zarvo::etproto;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view payload(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> servers = ParseServers(payload);
  if (servers.size() * 7 > size) std::abort();
  for (const std::string& server : servers) {
    std::optional<zarvo::AddrPort> ap = zarvo::parseAddrPort(server);
    if (!ap || !ap->ip.is4()) std::abort();
  }
  return 0;
}
