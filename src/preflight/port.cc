#include <fmt/format.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/netaddr.h"
#include "base/syserror.h"
#include "preflight/checker.h"

namespace zarvo::preflight {

// The engine binds IPv4 (net_ip), so the test does too; getaddrinfo with
// AF_INET refuses an IPv6 address as the engine's bind would fail.
Status PortFreeUDP(std::string_view ip, int port) {
  std::string addr = joinHostPort(ip, port);
  if (port < 0 || port > 65535) return failf("listen udp4 {}: invalid port", addr);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string host(ip);
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0) return failf("listen udp4 {}: {}", addr, ::gai_strerror(rc));
  Status result;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    result = fail(errnoError(errno, fmt::format("listen udp4 {}", addr)));
  } else if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0) {
    result = fail(errnoError(errno, fmt::format("listen udp4 {}", addr)));
  }
  if (fd >= 0) ::close(fd);
  ::freeaddrinfo(found);
  return result;
}

}  // namespace zarvo::preflight
