/*
 * Moves bytes through the game's console pipes with waits that a deadline can end. makePipe
 * creates a pair, and OutputPipe::make and InputPipe::make each take over one end and make it
 * non-blocking. Reads and writes try the call first, poll when it gives EAGAIN, then loop and
 * compute the time left again. An eventfd wakes a waiting reader when its deadline changes;
 * writers hold one mutex for a whole write.
 */
#include "supervisor/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

#include "base/syserror.h"

namespace zarvo::supervisor {

namespace {

zarvo::Status setNonBlocking(int fd) {
  // The current flags are read first so that F_SETFL keeps them. The two ends of a pipe have
  // separate flags, so the other end stays as it was.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return fail(errnoError(errno, "set non-blocking"));
  }
  return {};
}

// Milliseconds for poll() until `deadline`, rounded up so that a wake-up
// never comes before it; -1 without a deadline.
int pollTimeout(std::optional<OutputPipe::Clock::time_point> deadline) {
  if (!deadline) return -1;
  auto left = *deadline - OutputPipe::Clock::now();
  if (left <= OutputPipe::Clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // The cap keeps the cast within int. Callers loop and ask again, so a longer deadline just takes
  // several waits.
  return ms > 60'000 ? 60'000 : static_cast<int>(ms);
}

// Blocks SIGPIPE in the calling thread for its lifetime, so that a write to
// a pipe whose reader has gone fails with EPIPE instead of ending the
// program, and discards the SIGPIPE such a write left pending.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    // Noted before our write, so that discard() leaves alone a SIGPIPE that was already waiting.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
  }
  // Unblocking delivers a SIGPIPE that is still pending, so discard() has to run before this.
  ~SigpipeBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  // After EPIPE: takes the signal our write raised.
  void discard() {
    if (was_pending_) return;
    timespec zero{};
    while (sigtimedwait(&pipe_, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }

 private:
  sigset_t pipe_;
  sigset_t old_;
  bool was_pending_ = false;
};

Result<UniqueFd> aboveStdio(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  // With standard input closed, for example, pipe2 may hand out 0. The copy gets the lowest free
  // number from 3 up, and `fd` closes the low one when it is destroyed.
  int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail(errnoError(errno, "pipe"));
  return UniqueFd(moved);
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

// `fd` must not be the descriptor already held: it would be closed and then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<PipeEnds> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return fail(errnoError(errno, "pipe"));
  // Both ends get an owner before the next step can fail, so an early return closes them.
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  Result<UniqueFd> r = aboveStdio(std::move(read_end));
  if (!r) return fail(r.error());
  Result<UniqueFd> w = aboveStdio(std::move(write_end));
  if (!w) return fail(w.error());
  return PipeEnds{std::move(*r), std::move(*w)};
}

Result<std::unique_ptr<OutputPipe>> OutputPipe::make(UniqueFd fd) {
  if (zarvo::Status s = setNonBlocking(fd.get()); !s) return fail(s.error());
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.valid()) return fail(errnoError(errno, "eventfd"));
  return std::unique_ptr<OutputPipe>(new OutputPipe(std::move(fd), std::move(wake)));
}

OutputPipe::~OutputPipe() = default;

// Tries the read first and waits only when the pipe is empty; the deadline is
// checked before every attempt so that a passed deadline stops the reader
// even while data keeps coming (the data stays in the pipe for the next one).
Result<size_t> OutputPipe::read(std::span<char> buf) {
  for (;;) {
    std::optional<Clock::time_point> deadline;
    {
      // The lock covers only the copy, so that setReadDeadline can get in while the read waits in
      // poll.
      std::lock_guard lock(mu_);
      deadline = deadline_;
    }
    if (deadline && Clock::now() >= *deadline) return fail(ErrReadDeadline);
    ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
    if (n > 0) return static_cast<size_t>(n);
    // Zero means no write end is open. An empty buf would give zero too, so callers must not pass
    // one.
    if (n == 0) return fail(ErrEndOfOutput);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(errnoError(errno, "read server output"));
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, pollTimeout(deadline)) < 0 && errno != EINTR) {
      return fail(errnoError(errno, "poll server output"));
    }
    // The eventfd stays readable until its count is read, and later polls would return at once.
    // One read clears several wake-ups; the loop then picks up the newest deadline, which
    // setReadDeadline stores before it wakes.
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_.get(), &count, sizeof count);
    }
  }
}

void OutputPipe::setReadDeadline(std::optional<Clock::time_point> deadline) {
  std::lock_guard lock(mu_);
  deadline_ = deadline;
  // Done under mu_, so close() cannot take wake_ away between the check and the write. With no
  // read waiting, the count stays and ends the next poll early, which costs one extra loop.
  if (wake_.valid()) {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }
}

void OutputPipe::close() {
  std::lock_guard lock(mu_);
  fd_.reset();
  wake_.reset();
}

int OutputPipe::fd() const {
  std::lock_guard lock(mu_);
  return fd_.get();
}

Result<std::unique_ptr<InputPipe>> InputPipe::make(UniqueFd fd) {
  if (zarvo::Status s = setNonBlocking(fd.get()); !s) return fail(s.error());
  return std::unique_ptr<InputPipe>(new InputPipe(std::move(fd)));
}

zarvo::Status InputPipe::writeWhole(std::string_view data, size_t room, Duration timeout) {
  std::unique_lock lock(mu_);
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // With room 511 and 70 bytes of data, the write waits until at most 441 are unread. mu_ stays
  // held from the count to the end of the write, or another writer could fill the room just
  // counted.
  const size_t fits = data.size() > room ? 0 : room - data.size();
  // Polled: a pipe tells no writer when its reader has taken bytes.
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int unread = 0;
    if (::ioctl(fd_.get(), FIONREAD, &unread) != 0) {
      return fail(errnoError(errno, "write server input"));
    }
    if (static_cast<size_t>(unread) <= fits) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      return failf("write server input: the engine did not read its input in {}",
                   formatDuration(timeout));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  // The same deadline goes on, so the wait and the write share one timeout.
  return writeLocked(data, deadline, timeout);
}

// Takes no lock, so bytes that other threads write meanwhile must be read as well before it
// returns.
zarvo::Status InputPipe::awaitTaken(Duration timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polled: a pipe tells no writer when its reader has taken bytes.
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    int unread = 0;
    if (::ioctl(fd_.get(), FIONREAD, &unread) != 0) {
      return fail(errnoError(errno, "wait for the server to read its input"));
    }
    // Checked before the deadline, so a zero timeout still succeeds on an empty pipe.
    if (unread == 0) return {};
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(withCause(ErrNotTaken, Error(fmt::format("{} bytes unread after {}", unread,
                                                           formatDuration(timeout)))));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
}

zarvo::Status InputPipe::write(std::string_view data, Duration timeout) {
  std::unique_lock lock(mu_);
  return writeLocked(data, std::chrono::steady_clock::now() + timeout, timeout);
}

zarvo::Status InputPipe::writeLocked(std::string_view data,
                                     std::chrono::steady_clock::time_point deadline,
                                     Duration timeout) {
  SigpipeBlock sigpipe;
  while (!data.empty()) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n > 0) {
      // Long data may go in pieces, so after a failure part of it may already be in the pipe.
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // pollTimeout rounds up, so 0 means the deadline has passed. The write comes before this
      // check, so one attempt is made even then.
      int wait = pollTimeout(deadline);
      if (wait == 0)
        return failf("write server input: no room in the pipe after {}", formatDuration(timeout));
      pollfd fd = {fd_.get(), POLLOUT, 0};
      (void)::poll(&fd, 1, wait);
      continue;
    }
    // discard() may change errno, so the error is saved first.
    int err = errno;
    if (err == EPIPE) sigpipe.discard();
    return fail(errnoError(err, "write server input"));
  }
  return {};
}

}  // namespace zarvo::supervisor
