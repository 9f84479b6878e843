// etsim: a stand-in for the Wolfenstein: Enemy Territory dedicated server
// engines, for trying out and testing a server supervisor without the game.
// It behaves as the stock engine when its file is named etded* and as
// ET: Legacy when named etlded* ("+set sim_engine et|etlegacy" overrides).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "host.h"
#include "server.h"

namespace etsim {
namespace {

// Carries signal numbers from OnSignal to the loop in Run: index 0 is read, index 1 written. It is
// global because a handler receives no context of its own.
int g_signal_pipe[2] = {-1, -1};

// Does nothing but an async-signal-safe write, and restores errno so the interrupted code still
// sees its own error. The pipe is non-blocking, so a full one drops the byte instead of hanging
// the handler.
void OnSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// SA_RESTART resumes interrupted reads and writes; poll is still interrupted, which lets Run go
// round its loop again.
void Handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

// Continues after partial writes and interruptions. On another error the rest of the text is
// dropped without a report.
void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

sockaddr_in ToSockaddr(const Address& address) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(address.ip);
  sa.sin_port = htons(address.port);
  return sa;
}

// Owns both sockets and closes them on destruction; -1 means not opened yet.
class PosixHost : public Host {
 public:
  ~PosixHost() override {
    if (socket_ >= 0) close(socket_);
    if (stray_socket_ >= 0) close(stray_socket_);
  }

  int socket() const { return socket_; }

  int64_t NowMs() override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 12 s and 345678901 ns give 12345 ms.
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  }
  void WriteStderr(std::string_view text) override { WriteAll(STDERR_FILENO, text); }
  void WriteStdout(std::string_view text) override { WriteAll(STDOUT_FILENO, text); }

  std::optional<uint16_t> Bind(const std::string& ip, uint16_t port, std::string* error) override {
    uint32_t host_ip = INADDR_ANY;
    if (!ip.empty() && ip != "localhost" && ip != "0.0.0.0") {
      std::optional<uint32_t> resolved = Resolve(ip);
      if (!resolved) {
        *error = "cannot resolve " + ip;
        return std::nullopt;
      }
      host_ip = *resolved;
    }
    // Non-blocking because ReadPackets reads until recvfrom fails; a blocking socket would stall
    // the loop there.
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      *error = std::strerror(errno);
      return std::nullopt;
    }
    sockaddr_in sa = ToSockaddr(Address{host_ip, port});
    if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
      *error = std::strerror(errno);
      close(fd);
      return std::nullopt;
    }
    socklen_t size = sizeof(sa);
    // Fetches the port the system picked when 0 was asked for.
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &size);
    // The former socket is closed only once the new one is bound, so a failed Bind leaves it in
    // use.
    if (socket_ >= 0) close(socket_);
    socket_ = fd;
    bound_ip_ = host_ip;
    return ntohs(sa.sin_port);
  }

  void Send(const Address& to, std::string_view bytes) override { SendFrom(socket_, to, bytes); }

  void SendStray(const Address& to, std::string_view bytes) override {
    // Opened on first use and then kept. Port 0 gets it a port of its own, while bound_ip_ asks
    // for the same local address as the server's socket.
    if (stray_socket_ < 0) {
      stray_socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in sa = ToSockaddr(Address{bound_ip_, 0});
      bind(stray_socket_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    }
    SendFrom(stray_socket_, to, bytes);
  }

  std::optional<uint32_t> Resolve(const std::string& name) override {
    in_addr numeric{};
    // A dotted address is answered here without a name lookup.
    if (inet_pton(AF_INET, name.c_str(), &numeric) == 1) return ntohl(numeric.s_addr);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return std::nullopt;
    uint32_t ip = ntohl(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr.s_addr);
    freeaddrinfo(found);
    return ip;
  }

  void Exit(int status) override { _exit(status); }

  // Restores the default action and unblocks the signal, so that the parent sees a death by
  // signal. The _exit is reached only if raise returns, for instance with status 143 for signal
  // 15.
  void KillBySignal(int signal) override {
    Handle(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
    _exit(128 + signal);
  }

  // Taking SIGTERM again puts OnSignal back, so it reaches the server through the pipe as before.
  void IgnoreTerm(bool ignore) override { Handle(SIGTERM, ignore ? SIG_IGN : OnSignal); }

 private:
  void SendFrom(int fd, const Address& to, std::string_view bytes) {
    if (fd < 0) return;
    sockaddr_in sa = ToSockaddr(to);
    sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  }

  int socket_ = -1;
  int stray_socket_ = -1;
  uint32_t bound_ip_ = INADDR_ANY;
};

std::string Basename(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns an empty string when the link cannot be read; Run then takes "." as the program's
// directory.
std::string SelfPath() {
  char buffer[4096];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// Matches the start of the file name only, so a suffix such as an architecture does not matter.
std::optional<Flavour> FlavourOfName(const std::string& path) {
  std::string name = Basename(path);
  if (name.rfind("etded", 0) == 0) return Flavour::kStock;
  if (name.rfind("etlded", 0) == 0) return Flavour::kLegacy;
  return std::nullopt;
}

// The file name decides, "+set sim_engine" overrides, ET: Legacy otherwise.
Flavour ChooseFlavour(const std::string& argv0, const std::vector<std::string>& args) {
  // The first recognised value wins; an unknown one is passed over and the search goes on. The
  // bound keeps args[i + 2] inside the vector.
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == "+set" && args[i + 1] == "sim_engine") {
      if (args[i + 2] == "et") return Flavour::kStock;
      if (args[i + 2] == "etlegacy") return Flavour::kLegacy;
    }
  }
  if (auto flavour = FlavourOfName(argv0)) return *flavour;
  // Tried second, so a symbolic link's name in argv[0] takes precedence over the real file's.
  if (auto flavour = FlavourOfName(SelfPath())) return *flavour;
  return Flavour::kLegacy;
}

// Polls with no wait. Hang-up and error count as readable too, so the read that follows gets to
// see end of input.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR));
}

// Empties the socket's queue in one go. The buffer exceeds the largest UDP payload, so no datagram
// is cut, and an empty one is still passed on.
void ReadPackets(PosixHost& host, Server& server) {
  char buffer[65536];
  for (;;) {
    sockaddr_in from{};
    socklen_t size = sizeof(from);
    ssize_t n = recvfrom(host.socket(), buffer, sizeof(buffer), 0,
                         reinterpret_cast<sockaddr*>(&from), &size);
    if (n < 0) return;
    Address address{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};
    server.Packet(address, std::string_view(buffer, static_cast<size_t>(n)));
  }
}

// One frame every 50 ms, as sv_fps 20; datagrams and signals are handled as
// they come, between frames; standard input is read once a frame.
int Run(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Flavour flavour = ChooseFlavour(argc > 0 ? argv[0] : "", args);
  std::string self = SelfPath();
  std::string exe_dir = self.empty() ? "." : self.substr(0, self.rfind('/'));

  // The pipe must exist before OnSignal is installed, since the handler writes to it.
  if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return 1;
  Handle(SIGPIPE, SIG_IGN);
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) Handle(signal, OnSignal);

  PosixHost host;
  Server server(flavour, host, args, exe_dir);
  server.Start();
  int64_t next_frame = host.NowMs() + Server::kFrameMs;
  for (;;) {
    int64_t now = host.NowMs();
    int64_t wake = next_frame;
    // A timer due before the next frame shortens the sleep; one already overdue makes the timeout
    // 0.
    if (auto timer = server.NextTimerMs()) wake = std::min(wake, *timer);
    pollfd fds[2] = {{g_signal_pipe[0], POLLIN, 0}, {host.socket(), POLLIN, 0}};
    int timeout = static_cast<int>(std::max<int64_t>(0, wake - now));
    // Without a bound socket only the pipe is watched.
    if (poll(fds, host.socket() >= 0 ? 2 : 1, timeout) > 0) {
      unsigned char signal = 0;
      while (read(g_signal_pipe[0], &signal, 1) == 1) server.Signal(signal);
      if (host.socket() >= 0 && (fds[1].revents & POLLIN)) ReadPackets(host, server);
    }
    // Runs on every wake-up, ahead of the frame test, so timers need not wait for a frame.
    server.RunTimers();
    now = host.NowMs();
    if (now < next_frame) continue;
    // Keeps the rhythm without replaying missed frames: due at 1000 and run at 1010, the next is
    // at 1050; run at 1200, it is at 1201 rather than 1050.
    next_frame = std::max(next_frame + Server::kFrameMs, now + 1);
    if (server.ReadingConsole() && Readable(STDIN_FILENO)) {
      std::string chunk(server.ConsoleReadSize(), '\0');
      ssize_t n = read(STDIN_FILENO, chunk.data(), chunk.size());
      // A read of 0 bytes is passed on as empty text, which is how the server gets to see end of
      // input; a failed read is skipped.
      if (n >= 0) server.ConsoleInput(std::string_view(chunk.data(), static_cast<size_t>(n)));
    }
    server.Frame();
  }
}

}  // namespace
}  // namespace etsim

int main(int argc, char** argv) { return etsim::Run(argc, argv); }
