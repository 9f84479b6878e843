// What the simulated engine needs from the machine: time, its two output
// streams, UDP sending, process exit and signal dispositions. The program
// implements it with POSIX calls (main.cc); unit tests with a recording fake.
#ifndef ETSIM_HOST_H_
#define ETSIM_HOST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace etsim {

// An IPv4 address and port, both in host byte order.
struct Address {
  uint32_t ip = 0;
  uint16_t port = 0;

  // "a.b.c.d:port", as the engines print a peer.
  std::string ToString() const;
  // "a.b.c.d" without the port.
  std::string Host() const;
  bool operator==(const Address& other) const = default;
};

// Reads "a.b.c.d" or "a.b.c.d:port" (port `default_port` when absent).
std::optional<Address> ParseAddress(std::string_view text, uint16_t default_port);

class Host {
 public:
  virtual ~Host() = default;

  // Milliseconds on a steady clock.
  virtual int64_t NowMs() = 0;
  // One write of the console (standard error) and of standard output.
  virtual void WriteStderr(std::string_view text) = 0;
  virtual void WriteStdout(std::string_view text) = 0;

  // Binds the server's UDP socket; `port` 0 asks for any free port. Returns
  // the bound port, or nothing with the reason in *error.
  virtual std::optional<uint16_t> Bind(const std::string& ip, uint16_t port,
                                       std::string* error) = 0;
  // Sends one datagram from the server's socket.
  virtual void Send(const Address& to, std::string_view bytes) = 0;
  // Sends one datagram from another socket of this process (another port).
  virtual void SendStray(const Address& to, std::string_view bytes) = 0;
  // Resolves a host name or dotted address to an IPv4 address.
  virtual std::optional<uint32_t> Resolve(const std::string& name) = 0;

  // Ends the process at once with that status (no clean-up).
  virtual void Exit(int status) = 0;
  // Ends the process by that signal.
  virtual void KillBySignal(int signal) = 0;
  // Ignores SIGTERM (a real disposition) or takes it again.
  virtual void IgnoreTerm(bool ignore) = 0;
};

}  // namespace etsim

#endif  // ETSIM_HOST_H_
