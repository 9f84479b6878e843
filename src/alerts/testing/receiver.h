// A webhook receiver on loopback for tests: records each request's body
// and answers as the test says.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zarvo::alerts::testing {

// A webhook receiver on loopback. Each request, with its body, is recorded,
// then answered as `answer` says for its number (1 for the first): raw
// bytes, "" to close at once, or kHang to hold the connection until
// release().
class Receiver {
 public:
  static constexpr std::string_view kHang = "hang";
  static std::string status(int code) {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n\r\n";
  }

  explicit Receiver(std::function<std::string(int)> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Receiver() {
    stop_ = true;
    release();
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::string_view rest = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // Waits for the first `n` requests, up to `limit`; false when they did
  // not come.
  bool awaitRequests(size_t n, std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return bodies_.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) answerOne(c);
    }
  }
  void answerOne(int c) {
    std::string got;
    char buf[4096];
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (head_end == std::string::npos || got.size() < head_end + 4 + want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
        size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) want = std::stoul(got.substr(at + 16));
      }
    }
    int number = 0;
    {
      std::lock_guard lock(mu_);
      bodies_.push_back(head_end == std::string::npos ? "" : got.substr(head_end + 4));
      number = static_cast<int>(bodies_.size());
      cv_.notify_all();
    }
    std::string answer = answer_(number);
    if (answer == kHang && !holdUntilReleased(c)) {
      ::close(c);
      return;
    }
    if (answer == kHang) answer = status(204);
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  // Holds the connection until release() (true) or until the client
  // gives up and closes it (false).
  bool holdUntilReleased(int c) {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (released_) return true;
      }
      pollfd p{c, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 20) > 0 && ::recv(c, &byte, 1, 0) <= 0) return false;
    }
  }

  std::function<std::string(int)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;  // guards bodies_ and released_
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
  bool released_ = false;
  std::thread thread_;
};

}  // namespace zarvo::alerts::testing
