/*
 * Resolves an address, opens a UDP socket connected to it, and sends, waits and reads with errors
 * returned as results. A caller waits with a deadline and the descriptor of a StopSignal, then
 * reads without blocking. StopSignal turns a stop request into a readable eventfd, so a single
 * poll covers both data and cancellation. Both classes close their descriptor on destruction.
 */
#include "etproto/udp.h"

#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "base/netaddr.h"
#include "base/syserror.h"

namespace zarvo::etproto::internal {
namespace {

struct AddrInfoDeleter {
  void operator()(addrinfo* ai) const { freeaddrinfo(ai); }
};

// The first IPv4 result, else the first result, of the system resolver.
Result<SocketAddress> lookup(const HostPort& hp) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Limits the list to datagram entries; otherwise an address could appear once per socket type.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  const char* host = hp.host.empty() ? nullptr : hp.host.c_str();
  int rc = getaddrinfo(host, hp.port.c_str(), &hints, &found);
  if (rc != 0) {
    // For EAI_SYSTEM the real cause is in errno, so it is read before any other call can change
    // it.
    std::string why = rc == EAI_SYSTEM ? errnoText(errno) : gai_strerror(rc);
    return failf("lookup {}: {}", hp.host, why);
  }
  std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
  const addrinfo* pick = list.get();
  for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      pick = ai;
      break;
    }
  }
  // The size check keeps the copy below within `sa.storage`.
  if (pick == nullptr || pick->ai_addrlen > sizeof(sockaddr_storage)) {
    return failf("lookup {}: no address", hp.host);
  }
  SocketAddress sa;
  std::memcpy(&sa.storage, pick->ai_addr, pick->ai_addrlen);
  sa.size = pick->ai_addrlen;
  return sa;
}

// Numeric addresses, the common case, skip the resolver.
Result<SocketAddress> resolve(std::string_view address) {
  Result<HostPort> hp = splitHostPort(address);
  if (!hp) return fail(std::move(hp).error());
  std::optional<IP> ip = parseIP(hp->host);
  std::optional<uint16_t> port = parsePort(hp->port);
  // Both parts must be numeric; a host name or a service name as port goes to the resolver.
  if (ip && port) return toSocketAddress(AddrPort{*ip, *port});
  return lookup(*hp);
}

}  // namespace

// If the token is already stopped, the callback runs while it is being registered, so the
// descriptor is readable before the first wait.
StopSignal::StopSignal(std::stop_token token) {
  if (!token.stop_possible()) return;
  fd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a descriptor the wait cannot wake early; the deadline still holds.
  if (fd_ >= 0) callback_.emplace(std::move(token), Wake{fd_});
}

// Resetting the callback also waits for a call in progress on another thread, which is why it
// comes before the close.
StopSignal::~StopSignal() {
  callback_.reset();  // no wake-up may write to a closed descriptor
  if (fd_ >= 0) ::close(fd_);
}

// Nothing here reads the counter back, so the descriptor stays readable and later waits see the
// stop too.
void StopSignal::Wake::operator()() const noexcept {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(fd, &one, sizeof one);
}

Result<UdpSocket> UdpSocket::connect(std::string_view address) {
  Result<SocketAddress> peer = resolve(address);
  if (!peer) return fail(std::move(peer).error());
  int fd = ::socket(peer->storage.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errnoError(errno, "socket"));
  // Takes ownership before connecting, so a failed connect still closes the descriptor.
  UdpSocket socket(fd);
  // Sends nothing for UDP: it fixes the peer, so datagrams from other addresses are filtered out
  // and ICMP errors are reported on this socket.
  if (::connect(fd, peer->get(), peer->size) != 0) return fail(errnoError(errno, "connect"));
  return socket;
}

// The -1 keeps the moved-from object from closing the descriptor a second time.
UdpSocket::UdpSocket(UdpSocket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

UdpSocket::~UdpSocket() {
  if (fd_ >= 0) ::close(fd_);
}

zarvo::Status UdpSocket::send(std::string_view datagram) const {
  while (true) {
    ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL);
    if (n >= 0) return {};
    if (errno != EINTR) return fail(errnoError(errno, "write"));
  }
}

Result<UdpSocket::Wait> UdpSocket::wait(Clock::time_point deadline, int stop_fd) const {
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd, POLLIN, 0}};
  nfds_t count = stop_fd >= 0 ? 2 : 1;
  while (true) {
    // Recomputed on each round, so interrupted polls do not extend the deadline. A deadline
    // already past gives kTimeout without a look at the socket.
    Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return Wait::kTimeout;
    // Splits the time for timespec: 1.5 s becomes 1 s and 500000000 ns.
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec ts{static_cast<time_t>(secs.count()),
                static_cast<long>(std::chrono::nanoseconds(left - secs).count())};
    int n = ::ppoll(fds, count, &ts, nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errnoError(errno, "poll"));
    }
    // A stop wins when a datagram is ready as well.
    if (count == 2 && fds[1].revents != 0) return Wait::kStopped;
    // Error events count as readable too, and receive() then returns the error itself.
    if (fds[0].revents != 0) return Wait::kReadable;
  }
}

Result<std::optional<std::size_t>> UdpSocket::receive(std::span<char> buffer) const {
  while (true) {
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    // An empty datagram gives 0, which differs from the nullopt for nothing waiting.
    if (n >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<std::size_t>();
    return fail(errnoError(errno, "read"));
  }
}

}  // namespace zarvo::etproto::internal
