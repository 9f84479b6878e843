/*
 * Builds the notifier's settings from the environment and sends each state to the service manager
 * as one datagram. The state methods only compose their text and end in send, which opens a fresh
 * socket for each message and closes it again, so no descriptor is held between calls. An empty
 * socket name is what marks a notifier as disabled, and send then succeeds without a system call.
 */
#include "notify/notify.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstring>

#include "base/number.h"
#include "base/syserror.h"

namespace zarvo::notify {
namespace {

// Reads a number that must not be negative; "-5" gives nothing, just like text that is no number.
std::optional<long long> decimal(std::string_view text) {
  std::optional<long long> value = parseInteger<long long>(text);
  if (value && *value < 0) return std::nullopt;
  return value;
}

long long monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Closes the descriptor when it goes.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Notifier::Notifier(std::string socket, Duration watchdog)
    : socket_(std::move(socket)), watchdog_(watchdog) {}

Notifier Notifier::fromEnvironment(
    const std::function<std::optional<std::string>(const char*)>& getenv, int pid) {
  std::optional<std::string> socket = getenv("NOTIFY_SOCKET");
  if (!socket || socket->empty()) return Notifier();
  // Only a path or an abstract name can be reached; anything else (a
  // vsock address of a virtual machine's manager) is not ours to guess.
  if (!socket->starts_with('/') && !socket->starts_with('@')) return Notifier();
  Duration watchdog{};
  std::optional<std::string> usec = getenv("WATCHDOG_USEC");
  std::optional<std::string> for_pid = getenv("WATCHDOG_PID");
  // A WATCHDOG_PID that does not read gives an empty optional, which equals no pid, so the
  // watchdog then counts as another process's and stays off.
  bool ours = !for_pid || for_pid->empty() || decimal(*for_pid) == pid;
  if (usec && ours) {
    if (std::optional<long long> us = decimal(*usec); us && *us > 0) {
      watchdog = std::chrono::microseconds(*us);
    }
  }
  return Notifier(std::move(*socket), watchdog);
}

Status Notifier::ready() const { return send("READY=1"); }

Status Notifier::reloading() const {
  return send(fmt::format("RELOADING=1\nMONOTONIC_USEC={}", monotonicMicroseconds()));
}

Status Notifier::stopping() const { return send("STOPPING=1"); }

Status Notifier::ping() const { return send("WATCHDOG=1"); }

Duration Notifier::watchdogInterval() const {
  if (!enabled()) return Duration::zero();
  return watchdog_ / 2;
}

Status Notifier::send(std::string_view state) const {
  if (!enabled()) return {};
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The name must leave at least one byte of sun_path over: the zeroed rest then ends a file path,
  // and the copy below stays inside the array.
  if (socket_.size() >= sizeof addr.sun_path) {
    return failf("notify {}: the socket's name is too long", socket_);
  }
  std::memcpy(addr.sun_path, socket_.data(), socket_.size());
  // Linux marks an abstract name by a leading zero byte, which takes the place of the "@".
  if (socket_[0] == '@') addr.sun_path[0] = '\0';
  // Counts exactly the name's bytes, 3 for "@ab". In an abstract name trailing zeros are part of
  // the name, so passing the whole structure's size would address another socket.
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket_.size());
  Fd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return fail(errnoError(errno, fmt::format("notify {}", socket_)));
  ssize_t sent = ::sendto(fd.get(), state.data(), state.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&addr), length);
  // The error is built before `fd` closes the socket on return, so close cannot change errno
  // first.
  if (sent < 0) return fail(errnoError(errno, fmt::format("notify {}", socket_)));
  if (static_cast<size_t>(sent) != state.size()) return failf("notify {}: sent in part", socket_);
  return {};
}

}  // namespace zarvo::notify
