// A response body sent as it is produced, such as an event stream. The
// handler sets Response::stream; the server sends what is written while the
// connection stays open, and holds the connection without a thread (and
// out of its event loop) while nothing is queued.
//
//   auto stream = std::make_shared<Stream>(64 * 1024);
//   res.stream = stream;
//   stream->write("data: hello\n\n");   // from any thread, never blocks
//   ...
//   stream->end();                      // the body ends once sent
//
// The queue is bounded: a write that would take it past the bound cuts the
// stream instead (the connection is closed and what is queued dropped), so
// that a reader that falls behind never grows memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace zarvo::httpserver {

class StreamDriver;

class Stream {
 public:
  // At most `max_queued` bytes wait to be sent (at least one write's).
  explicit Stream(size_t max_queued);
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Queues the bytes. False, and nothing queued, once the stream is over
  // (ended, cut, or its connection gone), or when the bytes would take the
  // queue past its bound: the stream is then cut. Thread-safe; never waits
  // for the peer.
  bool write(std::string_view bytes);
  // Ends the body after the bytes queued so far.
  void end();
  // Closes the connection at once; what is queued is dropped.
  void cut();
  // Whether writes are still taken.
  bool open() const;
  // Whether writes are still taken and the peer is still there: a peer
  // that has hung up (closed its side, or the connection broke) cuts the
  // stream here, without waiting for a write to fail, so its connection
  // ends. Thread-safe; never waits.
  bool connected();
  // Whether the stream was cut (by cut() or by a full queue).
  bool wasCut() const;
  // How long bytes have waited with none of them taken by the peer; zero
  // when none wait.
  std::chrono::steady_clock::duration stalled(std::chrono::steady_clock::time_point now) const;

 private:
  friend class StreamDriver;
  enum class State { kOpen, kEnded, kCut, kGone };

  // Require mu_: resume the connection if it waits, shut its socket.
  void wakeLocked();
  void cutLocked();

  const size_t max_queued_;

  mutable std::mutex mu_;  // guards the fields below
  std::string queue_;      // bytes not sent yet, from sent_ on
  size_t sent_ = 0;
  State state_ = State::kOpen;
  bool cut_ = false;
  // When the peer last took bytes, or bytes came to an empty queue.
  std::chrono::steady_clock::time_point moved_{};
  // The server's connection while attached (an MHD_Connection), its socket,
  // and whether the connection is suspended for want of bytes.
  void* connection_ = nullptr;
  int fd_ = -1;
  bool suspended_ = false;
};

}  // namespace zarvo::httpserver
