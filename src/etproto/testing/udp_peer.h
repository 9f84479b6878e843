// A UDP peer on loopback for tests of the out-of-band client: it records
// every datagram it receives and answers each through a handler.
//
//   UdpPeer peer([](std::string_view request) {
//     return std::vector<std::string>{UdpPeer::oob("print\nhello\n")};
//   });
//   client.Rcon(ctx, peer.address(), "secret", "status");
//   peer.requests()[0].text == "\xff\xff\xff\xffrcon secret status"
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarvo::etproto::testing {

class UdpPeer {
 public:
  using Clock = std::chrono::steady_clock;
  // The datagrams to send back, in order, for one received datagram.
  using Handler = std::function<std::vector<std::string>(std::string_view request)>;

  struct Request {
    std::string text;  // the whole datagram
    // When the kernel received it (wall clock), so that gaps between
    // requests do not depend on when this peer's thread woke up.
    std::chrono::system_clock::time_point at;
  };

  // Binds 127.0.0.1 on a free port and starts answering. Aborts the test
  // program when no socket can be had.
  explicit UdpPeer(Handler handler);
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  // "127.0.0.1:<port>".
  std::string address() const;
  // What was received so far.
  std::vector<Request> requests() const;
  // Waits until at least `n` datagrams were received; false after `limit`.
  bool waitForRequests(std::size_t n, Clock::duration limit) const;

  // The four 0xFF bytes followed by `text`.
  static std::string oob(std::string_view text);

 private:
  void serve();

  // Set at construction.
  Handler handler_;
  int fd_ = -1;
  int stop_fd_ = -1;
  int port_ = 0;

  mutable std::mutex mu_;               // guards requests_
  mutable std::condition_variable cv_;  // signalled on each request
  std::vector<Request> requests_;       // guarded by mu_
  std::thread thread_;
};

// A port on loopback where nothing listens (bound, then closed).
int closedPort();

}  // namespace zarvo::etproto::testing
