// A UDP socket connected to one peer, for one out-of-band exchange
// (private to this component).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string_view>

#include "base/error.h"

namespace zarvo::etproto::internal {

// A file descriptor that becomes readable when a stop token is stopped, so
// that a poll can wake up on cancellation. Without a token that can stop it
// holds no descriptor (fd() is -1).
class StopSignal {
 public:
  explicit StopSignal(std::stop_token token);
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  int fd() const { return fd_; }

 private:
  struct Wake {
    int fd;
    void operator()() const noexcept;
  };
  int fd_ = -1;
  std::optional<std::stop_callback<Wake>> callback_;
};

class UdpSocket {
 public:
  using Clock = std::chrono::steady_clock;

  // What a wait ended with.
  enum class Wait { kReadable, kTimeout, kStopped };

  // A socket connected to "host:port" (a host name is resolved, IPv4
  // addresses first). Errors: the address's or the resolver's, or
  // "socket: ..."/"connect: ..." with the system's text.
  static Result<UdpSocket> connect(std::string_view address);

  UdpSocket(UdpSocket&& other) noexcept;
  UdpSocket& operator=(UdpSocket&&) = delete;
  UdpSocket(const UdpSocket&) = delete;
  ~UdpSocket();

  // Sends one datagram. Error "write: ..." with the system's text.
  zarvo::Status send(std::string_view datagram) const;

  // Waits until a datagram (or a pending error) can be read, `deadline`
  // passes, or `stop_fd` (when not -1) becomes readable.
  Result<Wait> wait(Clock::time_point deadline, int stop_fd) const;

  // Reads one datagram without blocking into `buffer` (longer ones are cut);
  // nullopt when none is waiting. Error "read: ..." with the system's text,
  // for instance "read: connection refused" after an ICMP refusal.
  Result<std::optional<std::size_t>> receive(std::span<char> buffer) const;

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace zarvo::etproto::internal
