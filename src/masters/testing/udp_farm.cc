/*
 * Runs a set of fake UDP servers on loopback, served by one thread that the constructor starts and
 * the destructor stops. Each socket's index is its epoll event data; the handler gets it with the
 * request and returns datagrams and a delay. Replies without a delay go out at once, others wait
 * in a heap ordered by due time, which also limits the epoll wait. The request log and the heap's
 * peak size are shared with callers under mu_. The last functions build protocol answers as raw
 * datagrams.
 */
#include "masters/testing/udp_farm.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "base/netaddr.h"

namespace zarvo::masters::testing {
namespace {

// Aborts the process instead of returning an error, so code after a checked call can rely on its
// success.
[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// A non-blocking UDP socket on 127.0.0.1 and a free port.
int boundSocket(int& port) {
  // receive() reads until recvfrom fails, so a blocking socket would hang the only serving thread.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) die("udp farm: socket");
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("udp farm: bind");
  socklen_t len = sizeof sa;
  // The port was left at zero for bind, which makes the kernel choose one; this reads the choice
  // back.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) die("udp farm: getsockname");
  port = ntohs(sa.sin_port);
  return fd;
}

// Each string is its own datagram, sent in order.
void sendAll(int fd, const sockaddr_in& to, const std::vector<std::string>& datagrams) {
  for (const std::string& d : datagrams) {
    ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
}

// Whether a whole datagram's text after its four 0xFF bytes begins with
// `prefix`.
bool matches(std::string_view datagram, std::string_view prefix) {
  // The size test must come first, since substr(4) throws on a shorter string.
  return datagram.size() >= 4 && datagram.substr(4).starts_with(prefix);
}

void appendInfoString(std::string& out, const etproto::InfoMap& info) {
  for (const auto& [key, value] : info) out.append("\\").append(key).append("\\").append(value);
}

}  // namespace

// A delayed reply. It owns its address and datagrams because receive() has returned by the time
// they are sent.
struct UdpFarm::Pending {
  Clock::time_point due;
  std::size_t index;
  sockaddr_in to;
  std::vector<std::string> datagrams;
  // Orders the heap so that the earliest reply is at its front.
  bool operator<(const Pending& other) const { return due > other.due; }
};

UdpFarm::UdpFarm(std::size_t count, Handler handler) : handler_(std::move(handler)) {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  stop_fd_ = eventfd(0, EFD_CLOEXEC);
  if (epoll_fd_ < 0 || stop_fd_ < 0) die("udp farm: epoll");
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = count;  // the stop descriptor comes after the sockets
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, stop_fd_, &ev) != 0) die("udp farm: epoll_ctl");
  for (std::size_t i = 0; i < count; ++i) {
    int port = 0;
    sockets_.push_back(boundSocket(port));
    ports_.push_back(port);
    ev.data.u64 = i;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, sockets_.back(), &ev) != 0) die("udp farm: epoll_ctl");
  }
  // Started last: the thread reads the descriptors without a lock, so they must all be in place
  // and stay unchanged while it runs.
  thread_ = std::thread([this] { serve(); });
}

UdpFarm::~UdpFarm() {
  // An eventfd takes an 8-byte value, and a nonzero one makes it readable, which wakes the thread.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
  // Joining comes before closing, so the thread can't use a closed descriptor.
  thread_.join();
  for (int fd : sockets_) ::close(fd);
  ::close(epoll_fd_);
  ::close(stop_fd_);
}

std::string UdpFarm::address(std::size_t i) const {
  return joinHostPort("127.0.0.1", ports_.at(i));
}

std::size_t UdpFarm::count(std::string_view prefix) const {
  std::lock_guard lock(mu_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [&](const auto& r) { return matches(r.second, prefix); });
}

std::size_t UdpFarm::count(std::size_t i, std::string_view prefix) const {
  std::lock_guard lock(mu_);
  return std::count_if(requests_.begin(), requests_.end(),
                       [&](const auto& r) { return r.first == i && matches(r.second, prefix); });
}

// Counts requests from the farm's start, not from this call, so it returns true at once when n
// have already come. The deadline is fixed up front, so other requests waking it don't extend the
// wait. False means the limit passed first.
bool UdpFarm::waitFor(std::string_view prefix, std::size_t n, Clock::duration limit) const {
  Clock::time_point until = Clock::now() + limit;
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [&] {
    auto counted = std::count_if(requests_.begin(), requests_.end(),
                                 [&](const auto& r) { return matches(r.second, prefix); });
    return static_cast<std::size_t>(counted) >= n;
  });
}

std::size_t UdpFarm::maxPending() const {
  std::lock_guard lock(mu_);
  return max_pending_;
}

// One thread: wait for a request or the next delayed reply, whichever
// comes first; answer; send the replies that are due.
void UdpFarm::serve() {
  std::vector<epoll_event> events(64);
  while (true) {
    // To the nanosecond: a delay rounded up to milliseconds would add up
    // over the rounds of a benchmark.
    timespec timeout{};
    // Null waits without limit, which is right while no reply is pending.
    timespec* wait = nullptr;
    if (!pending_.empty()) {
      // An overdue reply would give a negative time, which the system call rejects, so it is
      // raised to zero.
      auto left =
          std::max<Clock::duration>(Clock::duration::zero(), pending_.front().due - Clock::now());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
      timeout.tv_nsec = static_cast<long>(ns % 1000000000);
      wait = &timeout;
    }
    int n = epoll_pwait2(epoll_fd_, events.data(), static_cast<int>(events.size()), wait, nullptr);
    for (int e = 0; e < n; ++e) {
      std::size_t index = events[e].data.u64;
      // The stop event ends the thread at once; replies still pending are dropped.
      if (index == sockets_.size()) return;
      receive(index);
    }
    // The clock is read again each round, so replies that fall due during the sending go out too.
    while (!pending_.empty() && pending_.front().due <= Clock::now()) {
      // pop_heap moves the earliest reply from the front to the back, hence the switch to back()
      // below.
      std::pop_heap(pending_.begin(), pending_.end());
      sendAll(sockets_[pending_.back().index], pending_.back().to, pending_.back().datagrams);
      pending_.pop_back();
    }
  }
}

void UdpFarm::receive(std::size_t index) {
  std::string& buffer = buffer_;
  while (true) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(sockets_[index], buffer.data(), buffer.size(), 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
    // Usually the socket is drained; epoll reports it again when more arrives.
    if (n < 0) return;
    std::string_view request(buffer.data(), static_cast<std::size_t>(n));
    {
      // The request is logged before the handler runs and the lock is released by then, so a
      // handler may call count() without deadlock. The log needs its own copy because the next
      // read overwrites the buffer.
      std::lock_guard lock(mu_);
      requests_.emplace_back(index, std::string(request));
    }
    cv_.notify_all();
    Reply reply = handler_(index, request);
    if (reply.delay <= Clock::duration::zero()) {
      sendAll(sockets_[index], from, reply.datagrams);
      continue;
    }
    // The delay runs from the handler's return, not from the request's arrival.
    pending_.push_back({Clock::now() + reply.delay, index, from, std::move(reply.datagrams)});
    std::push_heap(pending_.begin(), pending_.end());
    // Only the peak needs the lock; the heap itself is touched by the serving thread alone.
    std::lock_guard lock(mu_);
    max_pending_ = std::max(max_pending_, pending_.size());
  }
}

std::string oob(std::string_view text) {
  std::string out("\xff\xff\xff\xff");
  out.append(text);
  return out;
}

std::vector<std::string> serversResponse(const std::vector<std::string>& addresses,
                                         std::size_t per_datagram) {
  std::vector<std::string> datagrams;
  // The test for zero gives an empty list one datagram too, so back() below is valid. Five
  // addresses at two per datagram make 2, 2 and 1. per_datagram must be at least 1, being the
  // loop's step.
  for (std::size_t first = 0; first == 0 || first < addresses.size(); first += per_datagram) {
    std::string d = oob("getserversResponse");
    for (std::size_t i = first; i < std::min(first + per_datagram, addresses.size()); ++i) {
      std::optional<AddrPort> ap = parseAddrPort(addresses[i]);
      if (!ap || !ap->ip.is4()) die("udp farm: not an IPv4 address and port");
      d.push_back('\\');
      for (std::uint8_t b : ap->ip.bytes()) d.push_back(static_cast<char>(b));
      // High byte first: port 27960 is 0x6D38 and goes out as 0x6D, 0x38.
      d.push_back(static_cast<char>(ap->port >> 8));
      d.push_back(static_cast<char>(ap->port & 0xff));
    }
    datagrams.push_back(std::move(d));
  }
  // Only the last datagram carries the end mark, padded with zeros to the 7 bytes of an address
  // entry.
  datagrams.back().append("\\EOT", 4).append(3, '\0');
  return datagrams;
}

std::string infoResponse(const etproto::InfoMap& info) {
  std::string out = oob("infoResponse\n");
  appendInfoString(out, info);
  return out;
}

std::string statusResponse(const etproto::InfoMap& cvars,
                           const std::vector<etproto::StatusPlayer>& players) {
  std::string out = oob("statusResponse\n");
  appendInfoString(out, cvars);
  out.push_back('\n');
  // One line a player, such as 10 50 "Red" for score 10 and ping 50.
  for (const etproto::StatusPlayer& p : players) {
    out.append(std::to_string(p.score)).append(" ").append(std::to_string(p.ping));
    out.append(" \"").append(p.name).append("\"\n");
  }
  return out;
}

}  // namespace zarvo::masters::testing
