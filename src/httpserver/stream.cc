#include "httpserver/stream.h"

#include <microhttpd.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

#include "httpserver/stream_driver.h"

namespace zarvo::httpserver {

Stream::Stream(size_t max_queued) : max_queued_(max_queued) {}

bool Stream::write(std::string_view bytes) {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return false;
  if (queue_.size() - sent_ + bytes.size() > max_queued_) {
    cutLocked();
    return false;
  }
  if (queue_.size() == sent_) moved_ = std::chrono::steady_clock::now();
  if (sent_ > 0 && sent_ >= queue_.size() / 2) {
    queue_.erase(0, sent_);
    sent_ = 0;
  }
  queue_.append(bytes);
  wakeLocked();
  return true;
}

void Stream::end() {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return;
  state_ = State::kEnded;
  wakeLocked();
}

void Stream::cut() {
  std::lock_guard lock(mu_);
  if (state_ == State::kCut || state_ == State::kGone) return;
  cutLocked();
}

bool Stream::open() const {
  std::lock_guard lock(mu_);
  return state_ == State::kOpen;
}

bool Stream::connected() {
  std::lock_guard lock(mu_);
  if (state_ != State::kOpen) return false;
  // The connection waits out of the library's event loop while nothing is
  // queued, so only a look at its socket sees the peer leave.
  if (fd_ < 0) return true;
  pollfd p{.fd = fd_, .events = POLLRDHUP, .revents = 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return true;
  cutLocked();
  return false;
}

bool Stream::wasCut() const {
  std::lock_guard lock(mu_);
  return cut_;
}

std::chrono::steady_clock::duration Stream::stalled(
    std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mu_);
  if (queue_.size() == sent_) return {};
  return now - moved_;
}

void Stream::cutLocked() {
  state_ = State::kCut;
  cut_ = true;
  queue_.clear();
  sent_ = 0;
  // A peer that reads nothing leaves the connection waiting for room in its
  // socket, where no resume reaches it: the shut socket ends that wait.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  wakeLocked();
}

void Stream::wakeLocked() {
  if (!suspended_ || connection_ == nullptr) return;
  suspended_ = false;
  MHD_resume_connection(static_cast<MHD_Connection*>(connection_));
}

// ---- StreamDriver ----

void StreamDriver::attach(Stream& s, void* connection, int fd) {
  std::lock_guard lock(s.mu_);
  s.connection_ = connection;
  s.fd_ = fd;
  if (s.state_ == Stream::State::kCut && fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void StreamDriver::detach(Stream& s) {
  std::lock_guard lock(s.mu_);
  s.connection_ = nullptr;
  s.fd_ = -1;
  s.suspended_ = false;
  if (s.state_ == Stream::State::kOpen || s.state_ == Stream::State::kEnded) {
    s.state_ = Stream::State::kGone;
  }
  s.queue_.clear();
  s.sent_ = 0;
}

ssize_t StreamDriver::read(Stream& s, char* buf, size_t max) {
  std::lock_guard lock(s.mu_);
  if (s.state_ == Stream::State::kCut || s.state_ == Stream::State::kGone) {
    return MHD_CONTENT_READER_END_WITH_ERROR;
  }
  size_t waiting = s.queue_.size() - s.sent_;
  if (waiting > 0) {
    size_t n = std::min(waiting, max);
    std::memcpy(buf, s.queue_.data() + s.sent_, n);
    s.sent_ += n;
    s.moved_ = std::chrono::steady_clock::now();
    if (s.sent_ == s.queue_.size()) {
      s.queue_.clear();
      s.sent_ = 0;
    }
    return static_cast<ssize_t>(n);
  }
  if (s.state_ == Stream::State::kEnded) return MHD_CONTENT_READER_END_OF_STREAM;
  // Nothing to send: the connection leaves the event loop until a write
  // (or the end) resumes it. Both happen under the stream's lock, so no
  // write slips in between.
  if (s.connection_ != nullptr) {
    s.suspended_ = true;
    MHD_suspend_connection(static_cast<MHD_Connection*>(s.connection_));
  }
  return 0;
}

}  // namespace zarvo::httpserver
