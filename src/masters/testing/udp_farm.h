// Fake master servers and game servers on loopback for tests and
// benchmarks of the masters checker: many UDP sockets served by one thread,
// each request answered through a handler, at once or after a delay.
//
//   UdpFarm servers(300, [](size_t i, std::string_view request) {
//     return UdpFarm::Reply{{infoResponse({{"hostname", "server " + std::to_string(i)}})}};
//   });
//   UdpFarm master(1, [&](size_t, std::string_view) {
//     return UdpFarm::Reply{serversResponse(addresses, 100)};
//   });
//   checker config: Masters = {master.address(0)}
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "etproto/status.h"

namespace zarvo::masters::testing {

class UdpFarm {
 public:
  using Clock = std::chrono::steady_clock;

  // What to send back for one request.
  struct Reply {
    std::vector<std::string> datagrams;  // whole datagrams, sent in order
    Clock::duration delay{};             // how long after the request
  };
  // Called on the farm's thread with the socket's index and the whole
  // datagram received.
  using Handler = std::function<Reply(std::size_t index, std::string_view request)>;

  // Binds `count` sockets on 127.0.0.1, each on a free port, and starts
  // answering. Aborts the program when the sockets cannot be had.
  UdpFarm(std::size_t count, Handler handler);
  // Stops answering; replies still waiting are dropped.
  ~UdpFarm();
  UdpFarm(const UdpFarm&) = delete;
  UdpFarm& operator=(const UdpFarm&) = delete;

  std::size_t size() const { return sockets_.size(); }
  // "127.0.0.1:<port>" of socket i.
  std::string address(std::size_t i) const;

  // Requests received so far whose text after the four 0xFF bytes begins
  // with `prefix`: on every socket, or on socket i.
  std::size_t count(std::string_view prefix) const;
  std::size_t count(std::size_t i, std::string_view prefix) const;
  // Waits until count(prefix) >= n; false after `limit`.
  bool waitFor(std::string_view prefix, std::size_t n, Clock::duration limit) const;
  // The most delayed replies that were waiting at one time.
  std::size_t maxPending() const;

 private:
  struct Pending;
  void serve();
  void receive(std::size_t index);

  // Set at construction.
  Handler handler_;
  std::vector<int> sockets_;
  std::vector<int> ports_;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;

  mutable std::mutex mu_;                                      // guards requests_ and max_pending_
  mutable std::condition_variable cv_;                         // signalled at each request
  std::vector<std::pair<std::size_t, std::string>> requests_;  // socket, text
  std::size_t max_pending_ = 0;

  // The serving thread's own: its heap of replies and its receive buffer.
  std::vector<Pending> pending_;
  std::string buffer_ = std::string(65536, '\0');
  std::thread thread_;
};

// The four 0xFF bytes followed by `text`.
std::string oob(std::string_view text);

// A master's answer listing "a.b.c.d:port" addresses, `per_datagram`
// records a datagram; the last datagram ends with "\EOT\0\0\0".
std::vector<std::string> serversResponse(const std::vector<std::string>& addresses,
                                         std::size_t per_datagram);

// An "infoResponse" datagram with the info string of `info`.
std::string infoResponse(const etproto::InfoMap& info);

// A "statusResponse" datagram: the info string of `cvars`, then one
// `score ping "name"` line a player.
std::string statusResponse(const etproto::InfoMap& cvars,
                           const std::vector<etproto::StatusPlayer>& players);

}  // namespace zarvo::masters::testing
