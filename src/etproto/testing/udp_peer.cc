/*
 * Runs a UDP endpoint on loopback with one background thread that receives, records and answers.
 * The constructor opens both descriptors before it starts the thread, and the destructor signals
 * the eventfd and joins the thread before closing them. Each datagram is stored under the mutex
 * and announced to waiters before the handler runs, so a test can see a request whose answer has
 * not been sent yet.
 */
#include "etproto/testing/udp_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zarvo::etproto::testing {
namespace {

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// A UDP socket bound to 127.0.0.1 on a free port; its port in `port`.
int boundSocket(int& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) die("udp peer: socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("udp peer: bind");
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) die("udp peer: getsockname");
  port = ntohs(sa.sin_port);
  int on = 1;
  // The kernel now attaches its receive time to each datagram as a control message, which serve()
  // reads.
  if (::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
    die("udp peer: timestamps");
  return fd;
}

}  // namespace

UdpPeer::UdpPeer(Handler handler) : handler_(std::move(handler)) {
  fd_ = boundSocket(port_);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (stop_fd_ < 0) die("udp peer: eventfd");
  // Started last, because serve() polls both descriptors at once.
  thread_ = std::thread([this] { serve(); });
}

UdpPeer::~UdpPeer() {
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  thread_.join();
  ::close(fd_);
  ::close(stop_fd_);
}

std::string UdpPeer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<UdpPeer::Request> UdpPeer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool UdpPeer::waitForRequests(std::size_t n, Clock::duration limit) const {
  std::unique_lock lock(mu_);
  // The condition is tested before the first sleep, so datagrams recorded before this call count
  // too.
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

std::string UdpPeer::oob(std::string_view text) {
  std::string out("\xff\xff\xff\xff");
  out.append(text);
  return out;
}

void UdpPeer::serve() {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut.
  std::string buffer(65536, '\0');
  while (true) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the socket: once the destructor has signalled, datagrams still queued are
    // left unread.
    if (fds[1].revents != 0) return;
    sockaddr_in from{};
    iovec iov{buffer.data(), buffer.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, 0);
    if (n < 0) continue;
    // Used only when no timestamp message came with the datagram.
    auto at = std::chrono::system_clock::now();
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        // Copied out because control data need not be aligned for a timespec.
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        at = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
      }
    }
    socklen_t len = msg.msg_namelen;
    std::string_view request(buffer.data(), static_cast<std::size_t>(n));
    {
      // Held for the append only, so the handler may call requests() without a deadlock.
      std::lock_guard lock(mu_);
      requests_.push_back({std::string(request), at});
    }
    cv_.notify_all();
    for (const std::string& answer : handler_(request)) {
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }
}

int closedPort() {
  int port = 0;
  int fd = boundSocket(port);
  ::close(fd);
  return port;
}

}  // namespace zarvo::etproto::testing
