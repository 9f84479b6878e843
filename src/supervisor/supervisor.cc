/*
 * Runs one child process and relaunches it while it is wanted. A launch makes two pipes, spawns
 * the child and attaches it, which starts a task that waits for its exit and one that reads its
 * output. The wait task reaps the child, then either schedules a timed relaunch or settles in the
 * stopped state. mu_ guards the shared state and functions ending in Locked expect it held,
 * whereas console writes and waits for an exit run outside it. gen_ tells the current process from
 * earlier ones, and handover_ holds back the reaping while the process is passed on.
 */
#include "supervisor/supervisor.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "base/syserror.h"
#include "supervisor/console_capture.h"
#include "supervisor/console_log.h"
#include "supervisor/game_file.h"
#include "supervisor/pipe.h"
#include "supervisor/spawn.h"

namespace zarvo::supervisor {

namespace {

constexpr char kUnsafeCvar[] =
    "unsafe cvar: name is [A-Za-z0-9_], value holds no '\"', ';' nor line break";

// Both parts end up in a quoted console command, so characters that could close the quotes or
// begin a second command are refused. The value a;b fails and an empty value passes, but an empty
// name fails.
bool safeCvar(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return value.find_first_of("\";\r\n") == std::string_view::npos;
}

std::string setCommand(std::string_view name, std::string_view value) {
  return fmt::format("set {} \"{}\"", name, value);
}

}  // namespace

// write may take fewer bytes than offered, so each pass drops what was written and offers the
// rest. An interrupted call is repeated. A return of 0 is reported as EIO, since errno is not set
// then. Only the number of the descriptor is kept, so it must stay open as long as the function is
// used.
WriteFunc fdWriter(int fd) {
  return [fd](std::string_view bytes) -> zarvo::Status {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(errnoError(n < 0 ? errno : EIO, "write console echo"));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  };
}

// The later initialisers read cfg_ because cfg has been moved from; this relies on cfg_ being
// declared before tail_ and backoff_.
Supervisor::Supervisor(Config cfg)
    : cfg_(std::move(cfg)), tail_(cfg_.TailSize), backoff_(cfg_.MinBackoff) {}

// Kills a process still held, waits for its reaping and for the reader to
// drain the pipe (bounded: a stray holder of the pipe's write end could keep
// it open), then joins every task.
Supervisor::~Supervisor() {
  std::shared_ptr<OneShot> exited;
  std::shared_ptr<Mailbox<ReaderEnd>> reader;
  std::shared_ptr<OutputPipe> out;
  {
    std::lock_guard lock(mu_);
    // Cleared before the kill, so that the wait task settles in the stopped state instead of
    // scheduling a relaunch.
    want_running_ = false;
    cancelTimerLocked();
    // A wait task held back by an open handover would not reap, and the wait for `exited` below
    // would not end.
    if (handover_) {
      handover_->close();
      handover_.reset();
    }
    // The negative id addresses the whole process group. Once `exited` is closed the process has
    // been reaped and its id may belong to another group, so nothing is sent.
    if (pid_ != 0 && exited_ && !exited_->closed()) ::kill(-pid_, SIGKILL);
    exited = exited_;
    reader = reader_;
    out = out_;
  }
  // Waited for without mu_, which the wait task needs for reaping.
  if (exited) exited->wait();
  if (reader && !reader->waitFor(cfg_.StopTimeout) && out) {
    // A deadline of now ends a reader still blocked on the pipe, so that joinAll can return.
    out->setReadDeadline(OutputPipe::Clock::now());
  }
  tasks_.joinAll();
}

std::chrono::system_clock::time_point Supervisor::now() const {
  return cfg_.Now ? cfg_.Now() : std::chrono::system_clock::now();
}

zarvo::Status Supervisor::Start() {
  {
    std::lock_guard lock(mu_);
    // Backoff passes this check: the pending timer is cancelled, the delay starts again from
    // MinBackoff and the launch happens at once.
    if (state_ == State::kRunning || state_ == State::kStopping) return fail(ErrAlreadyRunning);
    cancelTimerLocked();
    want_running_ = true;
    backoff_ = cfg_.MinBackoff;
    // Unlike a failed relaunch, a failed Start schedules no further attempt.
    if (zarvo::Status s = launchLocked(); !s) {
      want_running_ = false;
      state_ = State::kStopped;
      return s;
    }
  }
  // Called after the lock is released, because it calls Send, which locks the non-recursive mu_
  // itself.
  afterStart();
  return {};
}

// Runs with mu_ held: the Preflight hook and the process creation are
// serialised with every other operation, so that Status waits for them.
zarvo::Status Supervisor::launchLocked() {
  last_error_.clear();
  auto failed = [this](Error err) -> zarvo::Status {
    last_error_ = err.message();
    return fail(std::move(err));
  };
  if (cfg_.Preflight) {
    if (zarvo::Status s = cfg_.Preflight(); !s)
      return failed(withCause(ErrPreflightFailed, s.error()));
  }
  ProcessSpec spec = cfg_.Command();
  Result<PipeEnds> input = makePipe();
  if (!input) return failed(input.error());
  Result<PipeEnds> output = makePipe();
  if (!output) return failed(output.error());
  Result<pid_t> pid = spawnProcess(spec, input->read.get(), output->write.get());
  // The child's ends are closed here whether the start succeeded or not.
  input->read.reset();
  // As long as this process held the write end, the reader would see no end of file after the
  // child's exit.
  output->write.reset();
  if (!pid) return failed(pid.error());

  // From here the process runs: it must be attached (and so reaped) even if
  // wrapping our ends fails, which then leaves it without console.
  std::shared_ptr<InputPipe> in;
  if (auto p = InputPipe::make(std::move(input->write)); p) in = std::move(*p);
  std::shared_ptr<OutputPipe> out;
  if (auto p = OutputPipe::make(std::move(output->read)); p) out = std::move(*p);

  // A log file that cannot be opened does not fail the launch: the process is attached with a null
  // `log` and an empty path.
  log_file_.clear();
  std::shared_ptr<LogFile> log;
  if (!cfg_.LogDir.empty()) {
    Result<std::unique_ptr<LogFile>> opened = openLog(cfg_.LogDir, cfg_.LogKeep, now());
    if (opened) {
      log = std::move(*opened);
      log_file_ = log->path();
    } else {
      cfg_.Logger.warn("console log file disabled", {{"err", opened.error()}});
    }
  }
  attachLocked(*pid, Time(now()), std::move(in), std::move(out), std::move(log), "");
  cfg_.Logger.info("server started", {{"pid", static_cast<int>(*pid)}, {"log", log_file_}});
  if (!cfg_.GameFile.empty()) {
    if (zarvo::Status s = writeGameFile(cfg_.GameFile, *pid); !s) {
      cfg_.Logger.warn("game file", {{"err", s.error()}});
    }
  }
  return {};
}

// Makes `pid` the current process, for a launch and an adoption alike. The new generation turns
// relaunch timers of earlier processes stale, and the fresh OneShot leaves those still waiting on
// the previous one undisturbed.
void Supervisor::attachLocked(pid_t pid, Time started_at, std::shared_ptr<InputPipe> input,
                              std::shared_ptr<OutputPipe> output, std::shared_ptr<LogFile> log,
                              std::string partial) {
  ++gen_;
  state_ = State::kRunning;
  pid_ = pid;
  stdin_ = std::move(input);
  out_ = std::move(output);
  log_f_ = std::move(log);
  exited_ = std::make_shared<OneShot>();
  started_at_ = started_at;
  readOutputLocked(std::move(partial));
  uint64_t gen = gen_;
  std::shared_ptr<OneShot> exited = exited_;
  // The task gets its own copies of pid, gen and exited, since the fields may name a later process
  // by the time it uses them.
  tasks_.spawn([this, pid, gen, exited](std::stop_token) { waitTask(pid, gen, exited); });
}

// The reader task touches no field of the supervisor: it gets its pipe, log
// file and mailbox, and uses only the configuration and the tail.
void Supervisor::readOutputLocked(std::string partial) {
  // Each reader gets its own mailbox: after Detach and Resume the same process has a second
  // reader, and the first one's report must not pass for the second's.
  reader_ = std::make_shared<Mailbox<ReaderEnd>>();
  if (!out_) {
    // No reader task will report an end here, so it is reported at once; otherwise the destructor
    // would wait out StopTimeout for it.
    reader_->put(ReaderEnd{true, ""});
    return;
  }
  tasks_.spawn([this, out = out_, log = log_f_, done = reader_,
                partial = std::move(partial)](std::stop_token) mutable {
    runReader(tail_, cfg_.Echo, cfg_.OnLine, std::move(out), std::move(log), std::move(partial),
              *done);
  });
}

void Supervisor::afterStart() {
  if (cfg_.OnStart) cfg_.OnStart(*this);
  std::map<std::string, std::string> cvars;
  {
    std::lock_guard lock(mu_);
    // Sent from a copy, because Send locks mu_ and Set may change the map meanwhile. A cvar that
    // fails is logged and the remaining ones are still sent.
    cvars = cvars_;
  }
  for (const auto& [name, value] : cvars) {
    if (zarvo::Status s = Send(setCommand(name, value)); !s) {
      cfg_.Logger.error("runtime cvar", {{"name", name}, {"err", s.error()}});
    }
  }
}

// One per attached process. It waits without reaping, so that during a
// handover the exited process stays a waitable child for the next program
// copy, and reaps by pid only, so that no other child of the program is
// touched.
void Supervisor::waitTask(pid_t pid, uint64_t gen, std::shared_ptr<OneShot> exited) {
  // A failed wait is only logged: the task still goes on to reap, record the exit and close
  // `exited`, on which Stop and the destructor wait.
  if (zarvo::Status s = waitExited(pid); !s) {
    cfg_.Logger.error("waiting for the server",
                      {{"pid", static_cast<int>(pid)}, {"err", s.error()}});
  }
  std::unique_lock lock(mu_);
  // Checked again after each wake, since another Detach may have set a new handover before the
  // lock was regained. The local copy keeps the OneShot alive while the lock is released.
  while (handover_) {
    std::shared_ptr<OneShot> handover = handover_;
    lock.unlock();
    handover->wait();
    lock.lock();
  }
  Result<int> status = reapExited(pid);
  if (!status) {
    cfg_.Logger.error("reaping the server",
                      {{"pid", static_cast<int>(pid)}, {"err", status.error()}});
  }
  if (!cfg_.GameFile.empty()) removeGameFile(cfg_.GameFile, pid);
  // Only the current process may change the state; a task left from an earlier one just reaps its
  // own child and closes its own `exited`.
  if (gen == gen_) {
    auto at = now();
    // The wall clock may have been set back since the start, so a negative difference counts as
    // zero.
    Duration uptime = std::max(Duration::zero(), at - started_at_.timePoint());
    Exit record =
        exitFromWaitStatus(status ? std::optional<int>(*status) : std::nullopt, at, uptime);
    last_exit_ = record;
    pid_ = 0;
    // A write under way keeps its own reference to the pipe. out_ is left in place, because the
    // destructor may still need it to end the reader.
    stdin_.reset();
    cfg_.Logger.info("server exited",
                     {{"code", record.Code}, {"signal", record.Signal}, {"uptime", record.Uptime}});
    if (want_running_) {
      scheduleRelaunchLocked(uptime, record);
    } else {
      state_ = State::kStopped;
    }
  }
  // Closed after the state is final and while mu_ is still held, so that a Stop woken by it, or
  // the Start that follows in Restart, finds the outcome recorded.
  exited->close();
}

void Supervisor::scheduleRelaunchLocked(Duration uptime, const std::optional<Exit>& exit) {
  // With 1s and 60s the delays run 1, 2, 4, 8, 16, 32, 60, 60. An uptime of exactly MaxBackoff
  // does not reset them.
  if (uptime > cfg_.MaxBackoff) backoff_ = cfg_.MinBackoff;
  Duration delay = backoff_;
  backoff_ = std::min(2 * delay, cfg_.MaxBackoff);
  state_ = State::kBackoff;
  cfg_.Logger.warn("server relaunch scheduled", {{"in", delay}});
  if (cfg_.OnRelaunch) cfg_.OnRelaunch(exit, delay);
  // Ensures that at most one relaunch is pending.
  cancelTimerLocked();
  uint64_t gen = gen_;
  timer_ = tasks_.spawn([this, gen, delay](std::stop_token token) {
    if (sleepUnlessStopped(token, delay)) relaunch(gen);
  });
}

// A timer whose generation or state is stale does nothing: the process it
// was for has been replaced, or a Start or Stop came first.
void Supervisor::relaunch(uint64_t gen) {
  {
    std::lock_guard lock(mu_);
    if (!want_running_ || state_ != State::kBackoff || gen != gen_) return;
    // Dropped without a stop request, because this code runs on that very timer's task.
    timer_.reset();
    // Counted before the launch, so an attempt that fails counts too.
    ++restarts_;
    if (zarvo::Status s = launchLocked(); !s) {
      cfg_.Logger.error("server relaunch failed", {{"err", s.error()}});
      // Zero uptime keeps the delay growing, and the missing exit tells OnRelaunch that a launch
      // failed.
      scheduleRelaunchLocked(Duration::zero());
      return;
    }
  }
  afterStart();
}

void Supervisor::cancelTimerLocked() {
  // Asks the timer to stop but does not join it: its task may be waiting in relaunch for mu_,
  // which the caller holds. A timer already past its sleep is turned away by the checks there.
  if (timer_) timer_->request_stop();
  timer_.reset();
}

zarvo::Status Supervisor::Stop(const Context& ctx) {
  std::shared_ptr<OneShot> exited;
  std::shared_ptr<InputPipe> input;
  pid_t pid = 0;
  {
    std::lock_guard lock(mu_);
    want_running_ = false;
    // No process exists during backoff, so cancelling the timer completes the stop.
    if (state_ == State::kBackoff) {
      cancelTimerLocked();
      state_ = State::kStopped;
      return {};
    }
    // The stopping state goes on from here: a second Stop writes "quit" again and waits on the
    // same `exited`.
    if (state_ == State::kStopped || !exited_) return {};
    state_ = State::kStopping;
    exited = exited_;
    pid = pid_;
    input = stdin_;
  }
  cfg_.Logger.info("stopping server", {{"pid", static_cast<int>(pid)}});
  // The result is dropped because the waits and signals below follow either way. The write itself
  // may take up to StopTimeout before the first wait begins.
  if (input) (void)input->write("quit\n", cfg_.StopTimeout);

  // Gives a Status when the stop is over, be it success or the context's error, and nullopt when
  // only StopTimeout ran out, which leads to the next signal. With 10s the three waits last at
  // most 30s together.
  auto await = [&]() -> std::optional<zarvo::Status> {
    switch (exited->waitFor(ctx, cfg_.StopTimeout)) {
      case OneShot::Wait::kClosed:
        return zarvo::Status();
      case OneShot::Wait::kContextDone: {
        zarvo::Status err = ctx.err();
        if (err) err = fail(ErrDeadlineExceeded);  // the wait ended at the deadline
        return err;
      }
      case OneShot::Wait::kTimedOut:
        break;
    }
    return std::nullopt;
  };
  if (auto done = await()) return *done;
  for (int signal : {SIGTERM, SIGKILL}) {
    cfg_.Logger.warn("server not exiting, signaling",
                     {{"pid", static_cast<int>(pid)}, {"signal", signalDescription(signal)}});
    signalGroup(pid, signal, *exited);
    if (auto done = await()) return *done;
  }
  return failf("pid {} still alive after SIGKILL", pid);
}

// Signals under the lock, and only while the process is not reaped: the wait
// task reaps under the same lock, so the group id cannot have been reused.
void Supervisor::signalGroup(pid_t pid, int signal, const OneShot& exited) {
  std::lock_guard lock(mu_);
  if (!exited.closed()) ::kill(-pid, signal);
}

zarvo::Status Supervisor::Restart(const Context& ctx) {
  // No lock is held between the two calls, so another thread's Start may come first; this one then
  // returns ErrAlreadyRunning.
  if (zarvo::Status s = Stop(ctx); !s) return s;
  return Start();
}

zarvo::Status Supervisor::Send(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return failf("console line holds a line break");
  }
  std::string bytes(line);
  bytes += '\n';
  std::shared_ptr<InputPipe> input;
  {
    std::lock_guard lock(mu_);
    // The state is checked as well because stdin_ stays set while stopping, when lines are
    // refused.
    if (!stdin_ || state_ != State::kRunning) return fail(ErrNotRunning);
    // The shared reference keeps the pipe alive if the wait task resets stdin_ during the write.
    input = stdin_;
  }
  // Outside the lock: the wait for the engine to read lasts a frame or so.
  if (cfg_.InputRead > 1) return input->writeWhole(bytes, cfg_.InputRead - 1, cfg_.StopTimeout);
  // Reached for InputRead 0 and 1: with 1, nothing would be left after taking off the lost byte.
  return input->write(bytes, cfg_.StopTimeout);
}

zarvo::Status Supervisor::Set(std::string_view name, std::string_view value) {
  if (!safeCvar(name, value)) return fail(Error(kUnsafeCvar));
  {
    std::lock_guard lock(mu_);
    // Stored before the send, so that the value reaches the next start even when this send fails.
    cvars_[std::string(name)] = std::string(value);
  }
  // The game has the value once it has read the command, a frame or so
  // later: a lock is only a lock then.
  zarvo::Status s = SendAndAwait(setCommand(name, value));
  // Without a running game the value is only remembered; afterStart sends it later.
  if (!s && is(s.error(), ErrNotRunning)) return {};
  return s;
}

zarvo::Status Supervisor::SendAndAwait(std::string_view line) {
  if (zarvo::Status s = Send(line); !s) return s;
  std::shared_ptr<InputPipe> input;
  {
    std::lock_guard lock(mu_);
    input = stdin_;
  }
  if (!input) return {};  // ended meanwhile
  return input->awaitTaken(kSetTaken);
}

supervisor::Status Supervisor::Status() const {
  std::lock_guard lock(mu_);
  supervisor::Status st;
  st.State = state_;
  st.Restarts = restarts_;
  st.LastExit = last_exit_;
  st.LastError = last_error_;
  st.LogFile = log_file_;
  // started_at_ keeps its old value after an exit, so it is copied only along with a held process.
  if (pid_ != 0) {
    st.PID = static_cast<int>(pid_);
    st.StartedAt = started_at_;
  }
  return st;
}

// Does without mu_, as the tail has its own lock; reading it need not wait for a launch in
// progress.
std::vector<std::string> Supervisor::Tail(int n) const { return tail_.last(n); }

int Detached::stdinFd() const { return Stdin ? Stdin->fd() : -1; }
int Detached::outputFd() const { return Output ? Output->fd() : -1; }

Result<Detached> Supervisor::Detach() {
  Detached detached;
  std::shared_ptr<Mailbox<ReaderEnd>> reader;
  {
    std::lock_guard lock(mu_);
    if (handover_) return failf("already detached");
    if (state_ == State::kStopping) return fail(ErrStopping);
    cancelTimerLocked();
    // Set before the reader is stopped: from here on the wait task leaves an exited process
    // unreaped until Resume or the destructor closes the handover.
    handover_ = std::make_shared<OneShot>();
    Handoff& h = detached.State;
    h.WantRunning = want_running_;
    h.Restarts = restarts_;
    h.LastExit = last_exit_;
    h.Cvars = cvars_;
    // handover_ stays set on this path too, so that Resume can schedule a relaunch for a game in
    // backoff.
    if (state_ != State::kRunning) return detached;
    h.PID = static_cast<int>(pid_);
    h.StartedAt = started_at_;
    h.LogFile = log_file_;
    detached.Stdin = stdin_;
    detached.Output = out_;
    if (out_) out_->setReadDeadline(OutputPipe::Clock::now());
    reader = reader_;
  }
  std::optional<ReaderEnd> end;
  // The hour is only the length of one round; the loop goes on until the reader reports. mu_ is
  // free meanwhile.
  while (!(end = reader->waitFor(std::chrono::hours(1)))) {
  }
  if (end->eof) {
    // The output has ended, so there is nothing to pass on. Closing the handover lets the wait
    // task reap, and the null argument keeps Resume from starting a reader on the ended pipe.
    Resume(nullptr);
    return fail(ErrStopping);
  }
  detached.State.Partial = std::move(end->partial);
  return detached;
}

void Supervisor::Resume(const Detached* detached) {
  std::lock_guard lock(mu_);
  if (!handover_) return;
  handover_->close();
  handover_.reset();
  // The wait task reaps only once the lock is released, so the pipe is
  // still the current process's.
  if (detached != nullptr && detached->Output && detached->Output == out_) {
    // Lifts the deadline set by Detach, which would otherwise end the new reader at once.
    out_->setReadDeadline(std::nullopt);
    readOutputLocked(detached->State.Partial);
  } else if (state_ == State::kBackoff) {
    // Replaces the timer that Detach cancelled; the zero uptime keeps the delay reached so far.
    scheduleRelaunchLocked(Duration::zero());
  }
}

zarvo::Status Supervisor::Adopt(int stdin_fd, int output_fd, const Handoff& state) {
  // Owned from the first line, so that a descriptor not moved into a pipe is closed on return.
  UniqueFd input_fd(stdin_fd);
  UniqueFd output(output_fd);
  {
    std::lock_guard lock(mu_);
    cvars_ = state.Cvars;
    restarts_ = state.Restarts;
    last_exit_ = state.LastExit;
    if (state.PID != 0) {
      // A process taken over counts as wanted whatever WantRunning says, so its exit leads to a
      // relaunch.
      want_running_ = true;
      log_file_ = state.LogFile;
      std::shared_ptr<LogFile> log;
      if (!log_file_.empty()) {
        // Replayed before attachLocked starts the reader, so that old lines come before new ones
        // in the tail.
        Result<std::unique_ptr<LogFile>> replayed = replayLog(log_file_, tail_, cfg_.OnLine);
        if (replayed) {
          log = std::move(*replayed);
        } else {
          cfg_.Logger.warn("console log file disabled", {{"err", replayed.error()}});
          // Cleared so that Status does not name a file that is no longer written.
          log_file_.clear();
        }
      }
      std::shared_ptr<InputPipe> in;
      if (input_fd.valid()) {
        if (auto p = InputPipe::make(std::move(input_fd)); p) {
          in = std::move(*p);
        } else {
          cfg_.Logger.error("server input", {{"err", p.error()}});
        }
      }
      std::shared_ptr<OutputPipe> out;
      if (output.valid()) {
        if (auto p = OutputPipe::make(std::move(output)); p) {
          out = std::move(*p);
        } else {
          cfg_.Logger.error("server output", {{"err", p.error()}});
        }
      }
      // afterStart is not called on this path: the cvars are kept for the next start and not sent
      // again to the running game.
      attachLocked(static_cast<pid_t>(state.PID), state.StartedAt, std::move(in), std::move(out),
                   std::move(log), state.Partial);
      cfg_.Logger.info("server taken over", {{"pid", state.PID}, {"log", log_file_}});
      return {};
    }
  }
  // Runs after the lock's scope, since Start locks mu_ itself, and after the cvars are restored,
  // since Start sends them.
  if (state.WantRunning) return Start();
  return {};
}

}  // namespace zarvo::supervisor
