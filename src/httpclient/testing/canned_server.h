// A loopback HTTP server for tests that answers each request path with the
// raw bytes given for it (status line, headers and all), then closes the
// connection; paths not given get 404. It records the request lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::httpclient::testing {

// One background thread serves connections strictly one after another. After construction only
// that thread reads answers_, so the map needs no lock, while requests_ is shared with the test
// and guarded by mu_.
class CannedServer {
 public:
  explicit CannedServer(std::map<std::string, std::string> answers) : answers_(std::move(answers)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    // The port was left 0, so the system picked a free one; it is read back here for url().
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~CannedServer() {
    // The thread must be joined before fd_ is closed, since it polls that descriptor until it sees
    // stop_.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }

  // "http://127.0.0.1:<port>"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request lines received, "HEAD /etmain/x.pk3 HTTP/1.1".
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      // The 20 ms limit is what lets an idle thread notice stop_.
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // The blank line may arrive split over two reads, so the whole head is searched again each
      // time.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      std::string line = head.substr(0, head.find("\r\n"));
      size_t sp = line.find(' ');
      // The path lies between the first and last blank: "HEAD /a.pk3 HTTP/1.1" has them at 4 and
      // 11, giving the 6 bytes "/a.pk3".
      std::string path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
      {
        std::lock_guard lock(mu_);
        // Recorded before the answer is sent, so a client holding its answer finds its line in
        // requests().
        requests_.push_back(line);
      }
      auto it = answers_.find(path);
      std::string answer =
          it != answers_.end() ? it->second : "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::shutdown(c, SHUT_WR);
      // Reads on until the client closes, because closing with unread bytes could reset the
      // connection and lose the answer.
      while (::recv(c, buf, sizeof buf, 0) > 0) {
      }
      ::close(c);
    }
  }

  std::map<std::string, std::string> answers_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace zarvo::httpclient::testing
