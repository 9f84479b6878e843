// The game's console pipes, as the supervisor holds them: the write end of
// its standard input and the read end of its joined output. Private to the
// supervisor.
//
// Both ends are non-blocking on this side only (the child's ends stay
// blocking), so that a write can be bounded in time and a read can be
// stopped by a deadline set from another thread, which is how a reader
// hands its pipe over without losing a byte.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"
#include "supervisor/process.h"

namespace zarvo::supervisor {

// The read ended because the output was closed for good (every holder of the
// write end has gone).
inline const ErrorKind ErrEndOfOutput{"end of output"};
// The read ended because the read deadline passed.
inline const ErrorKind ErrReadDeadline{"read deadline passed"};

// An owned descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release();
  // Closes the held descriptor, if any, and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Where the console reader gets its bytes; the pipe below in the program, a
// fake in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at least one byte into `buf` (not empty), waiting as needed.
  // Errors: ErrEndOfOutput, ErrReadDeadline, or the platform's.
  virtual Result<size_t> read(std::span<char> buf) = 0;
};

// The read end of the output pipe. Thread-safe: one thread reads while
// others set the deadline; close() must not race a read.
class OutputPipe final : public ByteSource {
 public:
  using Clock = std::chrono::steady_clock;

  // Takes `fd` over and makes it non-blocking. Errors are the platform's.
  static Result<std::unique_ptr<OutputPipe>> make(UniqueFd fd);
  ~OutputPipe() override;

  Result<size_t> read(std::span<char> buf) override;

  // From now on reads fail with ErrReadDeadline once `deadline` has passed
  // (at once when it has); nullopt clears it. A read waiting in another
  // thread wakes up to check it.
  void setReadDeadline(std::optional<Clock::time_point> deadline);

  // Closes the pipe; later reads fail.
  void close();
  // The descriptor, or -1 after close().
  int fd() const;

 private:
  OutputPipe(UniqueFd fd, UniqueFd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}

  UniqueFd fd_;
  UniqueFd wake_;  // eventfd that wakes a waiting read
  mutable std::mutex mu_;
  std::optional<Clock::time_point> deadline_;  // guarded by mu_
};

// The write end of the input pipe. Thread-safe: writes are serialised, so
// lines from several writers never mix.
class InputPipe {
 public:
  // Takes `fd` over and makes it non-blocking. Errors are the platform's.
  static Result<std::unique_ptr<InputPipe>> make(UniqueFd fd);

  // Writes all of `data`, waiting at most `timeout` for room in the pipe
  // (a process that stops reading its input cannot block the caller for
  // longer). A closed read end gives the platform's "broken pipe" error and
  // never raises SIGPIPE.
  zarvo::Status write(std::string_view data, Duration timeout);

  // As write, but first waits (within `timeout`) until the bytes the reader
  // has not taken yet and `data` together are at most `room`, so that a
  // reader taking up to room + 1 bytes at once, and losing the last byte
  // of each take, takes whole lines and loses only a line feed. Data
  // larger than `room` is written alone once the pipe is empty. Errors as
  // write, and "write server input: the engine did not read its input"
  // when the wait times out.
  zarvo::Status writeWhole(std::string_view data, size_t room, Duration timeout);

  // Waits until the reader has taken every byte written so far (the engine
  // reads its console once a frame: a command takes effect then, not when
  // it was written). Errors: ErrNotTaken when `timeout` passes first, the
  // platform's.
  zarvo::Status awaitTaken(Duration timeout);

  int fd() const { return fd_.get(); }

 private:
  explicit InputPipe(UniqueFd fd) : fd_(std::move(fd)) {}
  // write's loop; mu_ held.
  zarvo::Status writeLocked(std::string_view data, std::chrono::steady_clock::time_point deadline,
                            Duration timeout);

  UniqueFd fd_;
  std::mutex mu_;  // serialises writes
};

// A pipe whose two ends are close-on-exec and numbered 3 or above, so that
// placing them on a child's descriptors 0-2 is never a no-op.
struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};
Result<PipeEnds> makePipe();

}  // namespace zarvo::supervisor
