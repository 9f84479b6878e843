// A Host for unit tests: a clock that moves only when told, outputs kept in
// memory, ports that can be marked busy, and exits recorded instead of done.
#ifndef ETSIM_TESTING_FAKE_HOST_H_
#define ETSIM_TESTING_FAKE_HOST_H_

#include <set>
#include <string>
#include <vector>

#include "host.h"

namespace etsim {

class FakeHost : public Host {
 public:
  struct Datagram {
    Address to;
    std::string bytes;
    bool stray = false;
  };

  int64_t NowMs() override { return now; }
  void WriteStderr(std::string_view text) override { err.append(text); }
  void WriteStdout(std::string_view text) override { out.append(text); }
  std::optional<uint16_t> Bind(const std::string&, uint16_t port, std::string* error) override {
    if (busy_ports.count(port)) {
      *error = "Address already in use";
      return std::nullopt;
    }
    return port == 0 ? uint16_t{40000} : port;
  }
  void Send(const Address& to, std::string_view bytes) override {
    sent.push_back({to, std::string(bytes), false});
  }
  void SendStray(const Address& to, std::string_view bytes) override {
    sent.push_back({to, std::string(bytes), true});
  }
  std::optional<uint32_t> Resolve(const std::string& name) override {
    auto address = ParseAddress(name, 0);
    if (!address) return std::nullopt;
    return address->ip;
  }
  void Exit(int code) override { exit_status = code; }
  void KillBySignal(int signal) override { killed_by = signal; }
  void IgnoreTerm(bool ignore) override { ignoring_term = ignore; }

  // Payloads of the datagrams sent from the server's socket, prefix removed.
  std::vector<std::string> Payloads() const {
    std::vector<std::string> payloads;
    for (const Datagram& d : sent) {
      if (!d.stray && d.bytes.rfind("\xff\xff\xff\xff", 0) == 0)
        payloads.push_back(d.bytes.substr(4));
    }
    return payloads;
  }

  int64_t now = 1000000;
  std::string err;
  std::string out;
  std::set<uint16_t> busy_ports;
  std::vector<Datagram> sent;
  std::optional<int> exit_status;
  std::optional<int> killed_by;
  bool ignoring_term = false;
};

}  // namespace etsim

#endif  // ETSIM_TESTING_FAKE_HOST_H_
