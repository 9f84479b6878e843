#include "app/http_connection.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "base/netaddr.h"
#include "base/text.h"

namespace zarvo::app {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr size_t kReadChunk = 16 * 1024;
constexpr size_t kWriteFlush = 64 * 1024;
// Chunked bodies carry their framing on top of the body itself.
constexpr size_t kBodySlack = 64 * 1024;
// After a refusal the peer may still be sending; its bytes are read and
// dropped for a while so that the close does not reset the connection
// before the answer is read.
constexpr auto kLinger = 1s;
constexpr size_t kLingerBytes = 1024 * 1024;

enum class Wait { kReady, kTimeout, kStop, kError };

// Waits until fd is ready for events, the deadline passes, or stopFd (when
// not -1) becomes readable.
Wait waitFor(int fd, short events, Clock::time_point deadline, int stopFd = -1) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Wait::kTimeout;
    pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    int n = ::poll(fds, stopFd >= 0 ? 2 : 1,
                   static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return Wait::kError;
    }
    if (n == 0) continue;
    if (stopFd >= 0 && fds[1].revents != 0) return Wait::kStop;
    // A hang-up or an error is left for the next read or write to report.
    if ((fds[0].revents & (events | POLLHUP | POLLERR)) != 0) return Wait::kReady;
    return Wait::kError;
  }
}

bool stopped(int stopFd) {
  if (stopFd < 0) return false;
  pollfd p{stopFd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// Bytes in and out of the socket, through the TLS session when there is
// one. The socket is non-blocking; every call waits at most until its
// deadline.
class Transport {
 public:
  Transport(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Bytes read (> 0), 0 at the end of the stream, -1 on an error or when the
  // deadline passes first.
  ssize_t readSome(char* buf, size_t n, Clock::time_point deadline) const {
    for (;;) {
      short want = POLLIN;
      if (ssl_ != nullptr) {
        ::ERR_clear_error();
        int r = ::SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(n, INT_MAX)));
        if (r > 0) return r;
        int e = ::SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_ZERO_RETURN) return 0;
        if (e == SSL_ERROR_WANT_WRITE) {
          want = POLLOUT;
        } else if (e != SSL_ERROR_WANT_READ) {
          ::ERR_clear_error();
          return -1;
        }
      } else {
        ssize_t r = ::recv(fd_, buf, n, 0);
        if (r >= 0) return r;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
      }
      if (waitFor(fd_, want, deadline) != Wait::kReady) return -1;
    }
  }

  bool writeAll(const char* p, size_t n, Clock::time_point deadline) const {
    while (n > 0) {
      short want = POLLOUT;
      if (ssl_ != nullptr) {
        // A write that has to wait is repeated with the same arguments, as
        // the TLS library requires.
        int chunk = static_cast<int>(std::min<size_t>(n, size_t{1} << 30));
        ::ERR_clear_error();
        int r = ::SSL_write(ssl_, p, chunk);
        if (r > 0) {
          p += r;
          n -= static_cast<size_t>(r);
          continue;
        }
        int e = ::SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ) {
          want = POLLIN;
        } else if (e != SSL_ERROR_WANT_WRITE) {
          ::ERR_clear_error();
          return false;
        }
      } else {
        ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r >= 0) {
          p += r;
          n -= static_cast<size_t>(r);
          continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      }
      if (waitFor(fd_, want, deadline) != Wait::kReady) return false;
    }
    return true;
  }

  // Decrypted bytes the TLS session holds already.
  bool pending() const { return ssl_ != nullptr && ::SSL_pending(ssl_) > 0; }

 private:
  int fd_;
  SSL* ssl_;
};

bool tlsHandshake(int fd, SSL* ssl, Clock::time_point deadline) {
  for (;;) {
    ::ERR_clear_error();
    int r = ::SSL_accept(ssl);
    if (r == 1) return true;
    int e = ::SSL_get_error(ssl, r);
    short want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (want == 0 || waitFor(fd, want, deadline) != Wait::kReady) {
      ::ERR_clear_error();
      return false;
    }
  }
}

std::pair<std::string, int> addressOf(int fd, bool peer) {
  sockaddr_storage ss{};
  socklen_t size = sizeof ss;
  auto* sa = reinterpret_cast<sockaddr*>(&ss);
  if ((peer ? ::getpeername(fd, sa, &size) : ::getsockname(fd, sa, &size)) != 0) return {"", 0};
  std::optional<AddrPort> ap = fromSocketAddress(sa, size);
  if (!ap) return {"", 0};
  return {ipString(ap->ip), ap->port};
}

// Whether the head (request line, header lines, the blank line) names a
// header; name in lower case.
bool hasHeader(std::string_view head, std::string_view name) {
  size_t pos = head.find('\n');
  while (pos != std::string_view::npos && pos + 1 < head.size()) {
    std::string_view line = head.substr(pos + 1);
    line = line.substr(0, line.find('\n'));
    size_t colon = line.find(':');
    if (colon != std::string_view::npos && toLower(trimSpace(line.substr(0, colon))) == name) {
      return true;
    }
    pos = head.find('\n', pos + 1);
  }
  return false;
}

class ConnectionStream : public httplib::Stream {
 public:
  enum class Head { kOk, kClosed, kTooLarge, kFailed };

  ConnectionStream(int fd, SSL* ssl, const HttpLimits& limits)
      : fd_(fd), transport_(fd, ssl), limits_(limits) {
    std::tie(remote_ip_, remote_port_) = addressOf(fd, true);
    std::tie(local_ip_, local_port_) = addressOf(fd, false);
  }

  // Waits for the next request's first bytes, at most the idle limit.
  Wait waitNext(int stopFd) const {
    if (pos_ < in_.size() || transport_.pending()) return Wait::kReady;
    return waitFor(fd_, POLLIN, Clock::now() + limits_.idle, stopFd);
  }

  // Reads until the buffer holds a whole request head, within the header
  // limits. A head without Content-Length or Transfer-Encoding gets
  // "Content-Length: 0": such a request has no body, and httplib would
  // otherwise read a POST's body until the connection closes.
  Head readHead() {
    Clock::time_point start = Clock::now();
    Clock::time_point header_deadline = start + limits_.header;
    read_deadline_ = start + limits_.read;
    for (;;) {
      std::string_view buffered = std::string_view(in_).substr(pos_);
      size_t line_end = buffered.find('\n');
      size_t end =
          line_end == std::string_view::npos ? line_end : buffered.find("\n\r\n", line_end);
      if (end != std::string_view::npos) {
        size_t head_size = end + 3;
        if (head_size > limits_.headerBytes) return Head::kTooLarge;
        std::string_view head = buffered.substr(0, head_size);
        if (!hasHeader(head, "content-length") && !hasHeader(head, "transfer-encoding")) {
          static constexpr std::string_view kNoBody = "Content-Length: 0\r\n";
          in_.insert(pos_ + head_size - 2, kNoBody);
          head_size += kNoBody.size();
        }
        head_left_ = head_size;
        body_read_ = 0;
        write_deadline_ = Clock::now() + limits_.write;
        return Head::kOk;
      }
      if (buffered.size() > limits_.headerBytes) return Head::kTooLarge;
      in_.erase(0, pos_);
      pos_ = 0;
      size_t had = in_.size();
      in_.resize(had + kReadChunk);
      ssize_t n = transport_.readSome(in_.data() + had, kReadChunk, header_deadline);
      in_.resize(had + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      if (n == 0 && had == 0) return Head::kClosed;
      if (n <= 0) return Head::kFailed;
    }
  }

  // Answers a head over the limit and stops reading from the connection.
  void refuseHead() {
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 431 Request Header Fields Too Large\r\n"
        "Content-Type: text/plain; charset=utf-8\r\n"
        "Connection: close\r\n"
        "Content-Length: 35\r\n"
        "\r\n"
        "431 Request Header Fields Too Large";
    write_deadline_ = Clock::now() + limits_.write;
    out_.assign(kAnswer);
    flush();
    read_failed_ = true;
  }

  // Sends what the answer wrote so far.
  bool flush() {
    if (out_.empty()) return !write_failed_;
    bool ok = !write_failed_ && transport_.writeAll(out_.data(), out_.size(), write_deadline_);
    out_.clear();
    if (!ok) write_failed_ = true;
    return ok;
  }

  // A read failed or was refused (the connection is out of step), or a
  // write failed.
  bool failed() const { return read_failed_ || write_failed_; }
  bool readFailed() const { return read_failed_; }

  // httplib::Stream
  bool is_readable() const override {
    if (pos_ < in_.size() || transport_.pending()) return true;
    return waitFor(fd_, POLLIN, read_deadline_) == Wait::kReady;
  }
  bool is_writable() const override { return !write_failed_; }

  ssize_t read(char* ptr, size_t size) override {
    if (read_failed_) return -1;
    // An interim answer ("100 Continue") goes out before the body is read.
    if (!out_.empty() && !flush()) return -1;
    size_t budget = limits_.bodyBytes + kBodySlack;
    if (head_left_ == 0 && body_read_ >= budget) {
      read_failed_ = true;
      return -1;
    }
    if (pos_ == in_.size()) {
      in_.resize(kReadChunk);
      ssize_t n = transport_.readSome(in_.data(), kReadChunk, read_deadline_);
      in_.resize(static_cast<size_t>(std::max<ssize_t>(n, 0)));
      pos_ = 0;
      if (n < 0) read_failed_ = true;
      if (n <= 0) return n;
    }
    size_t n = std::min(size, in_.size() - pos_);
    if (head_left_ == 0) n = std::min(n, budget - body_read_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    size_t of_head = std::min(n, head_left_);
    head_left_ -= of_head;
    body_read_ += n - of_head;
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    if (write_failed_) return -1;
    out_.append(ptr, size);
    if (out_.size() >= kWriteFlush && !flush()) return -1;
    return static_cast<ssize_t>(size);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = remote_ip_;
    port = remote_port_;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = local_ip_;
    port = local_port_;
  }
  socket_t socket() const override { return fd_; }

 private:
  int fd_;
  Transport transport_;
  const HttpLimits& limits_;
  std::string remote_ip_, local_ip_;
  int remote_port_ = 0, local_port_ = 0;
  std::string in_;  // bytes read and not yet handed to httplib, from pos_
  size_t pos_ = 0;
  std::string out_;       // the answer, sent at the end of the request or when large
  size_t head_left_ = 0;  // bytes of the current request's head not handed over
  size_t body_read_ = 0;  // bytes handed over past the current request's head
  Clock::time_point read_deadline_{};
  Clock::time_point write_deadline_{};
  bool read_failed_ = false;
  bool write_failed_ = false;
};

// Half-closes and reads what the peer still sends, for a while, so that the
// answer is not lost to a reset.
void linger(int fd) {
  ::shutdown(fd, SHUT_WR);
  Clock::time_point deadline = Clock::now() + kLinger;
  char buf[16 * 1024];
  for (size_t drained = 0; drained < kLingerBytes;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) {
      drained += static_cast<size_t>(n);
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return;
    if (waitFor(fd, POLLIN, deadline) != Wait::kReady) return;
  }
}

}  // namespace

void serveConnection(int fd, SSL_CTX* tls, const HttpLimits& limits, int stopFd,
                     const RequestFunc& process) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return;
  SSL* ssl = nullptr;
  if (tls != nullptr) {
    ssl = ::SSL_new(tls);
    if (ssl == nullptr || ::SSL_set_fd(ssl, fd) != 1 ||
        !tlsHandshake(fd, ssl, Clock::now() + limits.header)) {
      if (ssl != nullptr) ::SSL_free(ssl);
      ::ERR_clear_error();
      return;
    }
  }
  bool unread = false;
  {
    ConnectionStream stream(fd, ssl, limits);
    while (stream.waitNext(stopFd) == Wait::kReady) {
      ConnectionStream::Head head = stream.readHead();
      if (head == ConnectionStream::Head::kTooLarge) {
        stream.refuseHead();
        unread = true;
        break;
      }
      if (head != ConnectionStream::Head::kOk) break;
      bool stopping = stopped(stopFd);
      bool closed = false;
      bool ok = process(stream, stopping, closed, ssl);
      if (!stream.flush() || !ok || closed || stopping || stream.failed()) {
        unread = stream.readFailed();
        break;
      }
    }
  }
  if (ssl != nullptr) {
    ::SSL_shutdown(ssl);
    ::SSL_free(ssl);
    ::ERR_clear_error();
  }
  int waiting = 0;
  if (unread || (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)) linger(fd);
}

}  // namespace zarvo::app
