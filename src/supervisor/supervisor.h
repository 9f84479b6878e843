// The supervisor of the one game server process.
//
// It launches the game through a hook that describes the command, feeds its
// standard input, captures its joined standard output and error into an
// in-memory tail, an optional echo, a line callback and one console log file
// per launch, notices its exit, relaunches it with an exponential backoff
// while it is wanted, stops it in order ("quit" on its console, then SIGTERM,
// then SIGKILL to its process group), and resends the cvars set at run time
// after every start. The serve assembly builds one; the API, the mod switch,
// the admin console and the shutdown path use it from many threads.
//
//   supervisor::Config cfg;
//   cfg.Command = [&] { return supervisor::ProcessSpec{opts.BinaryPath(), opts.Args(), base}; };
//   cfg.LogDir = home + "/logs";
//   supervisor::Supervisor sup(std::move(cfg));
//   if (zarvo::Status s = sup.Start(); !s) ...
//   sup.Send("say hello");
//   sup.Stop(Context::background().withTimeout(std::chrono::seconds(45)));
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "supervisor/console_tail.h"
#include "supervisor/process.h"
#include "supervisor/status.h"
#include "supervisor/tasks.h"

namespace zarvo::supervisor {

// Start (or Start within Restart) while a process runs or is stopping.
inline const ErrorKind ErrAlreadyRunning{"server already running"};
// Send without a running process. Not the admin console's error of the same
// text.
inline const ErrorKind ErrNotRunning{"server not running"};
// The launch's Preflight hook failed; the error's text is "preflight failed:
// " and the hook's error, which it also is.
inline const ErrorKind ErrPreflightFailed{"preflight failed"};
// The process is being stopped; refused operations can be tried again.
inline const ErrorKind ErrStopping{"server stopping, try again"};

// How long Set waits for the process to read the command it sent.
inline constexpr std::chrono::seconds kSetTaken{2};

// How to run the game process.
struct ProcessSpec {
  std::string Path;               // the program; relative paths are taken from Dir
  std::vector<std::string> Args;  // arguments after the program's own name
  std::string Dir;                // working folder; empty keeps the program's own
  // The whole environment ("NAME=value" each); nullopt inherits the
  // program's own.
  std::optional<std::vector<std::string>> Env;
};

// The console of a running game: one line on its standard input.
class Console {
 public:
  virtual ~Console() = default;
  // Writes `line` and a line feed to the game's input. Errors: ErrNotRunning,
  // the platform's write errors.
  virtual zarvo::Status Send(std::string_view line) = 0;
};

// A stream of console bytes, one line with its line feed a call.
using WriteFunc = std::function<zarvo::Status(std::string_view bytes)>;
// One console line without its line ending. The view lives for the call only.
using LineFunc = std::function<void(std::string_view line)>;

// A WriteFunc writing to the descriptor `fd` (not owned), such as 2 for the
// program's standard error.
WriteFunc fdWriter(int fd);

struct Config {
  // The process to launch; called at every launch. Required.
  std::function<ProcessSpec()> Command;
  // Called at every launch before the process is created; an error cancels
  // the launch. Runs under the supervisor's lock: it must not call back.
  std::function<zarvo::Status()> Preflight;
  // Called after every successful launch, outside the lock, with the
  // supervisor as the console.
  std::function<void(Console&)> OnStart;
  // Console log folder; empty disables log files.
  std::string LogDir;
  // Console log files kept; 0 or less keeps all.
  int LogKeep = 0;
  // A copy of the console, when set.
  WriteFunc Echo;
  // Called for each console line on the console reader's thread, when set.
  // A slow callback slows the reading of the console.
  LineFunc OnLine;
  // Console lines kept in memory (at least 1).
  int TailSize = 1000;
  // Each of the three waits of Stop; also the longest a console write waits
  // for room in the pipe.
  Duration StopTimeout = std::chrono::seconds(10);
  // The most bytes the engine takes from its input at one read (512 for ET:
  // Legacy, 256 for the stock engine); it loses the last byte of each read,
  // meant to be a line feed. A console write waits until the bytes the
  // engine has not read yet and its own fit in one read less that byte, so
  // that no read ends inside a line. 0: no such wait.
  size_t InputRead = 0;
  // The game file (game_file.h): written after every launch, removed once
  // the game is reaped; empty: none.
  std::string GameFile;
  // The first relaunch delay.
  Duration MinBackoff = std::chrono::seconds(1);
  // The largest relaunch delay, and the uptime above which the delay starts
  // again from MinBackoff.
  Duration MaxBackoff = std::chrono::seconds(60);
  // Called whenever a relaunch is scheduled, with the process's exit (none
  // after a failed launch) and the wait before the relaunch. Runs under the
  // supervisor's lock: it must return at once and must not call back.
  std::function<void(const std::optional<Exit>& exit, Duration delay)> OnRelaunch;
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The wall clock; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
};

class LogFile;
class InputPipe;
class OutputPipe;
struct ReaderEnd;

// The supervisor's state as a handover passes it to the next program copy.
struct Handoff {
  int PID = 0;     // the game's process id; 0 when no process was held
  Time StartedAt;  // the process's start; zero without one
  bool WantRunning = false;
  int Restarts = 0;
  std::optional<Exit> LastExit;
  std::string LogFile;                       // the held process's console log file, or empty
  std::map<std::string, std::string> Cvars;  // the runtime cvars
  std::string Partial;                       // the beginning of a console line not yet ended

  bool operator==(const Handoff&) const = default;
};

// What Detach releases: the state, and the console pipes of a running
// process (none without one).
struct Detached {
  Handoff State;
  std::shared_ptr<InputPipe> Stdin;
  std::shared_ptr<OutputPipe> Output;

  // The pipes' descriptors, -1 for none. They stay owned by the pipes.
  int stdinFd() const;
  int outputFd() const;
};

// Thread-safe: every operation may be called from any thread. The hooks of
// Config run on the caller's thread (Start), on a relaunch timer's thread
// (relaunches) and, for OnLine and Echo, on the console reader's thread.
class Supervisor final : public Console, public Process, public GameInput {
 public:
  explicit Supervisor(Config cfg);
  // Ends every task of the supervisor. A process still held is killed
  // (SIGKILL to its group) and reaped: call Stop first for an orderly end.
  ~Supervisor() override;
  Supervisor(const Supervisor&) = delete;
  Supervisor& operator=(const Supervisor&) = delete;

  // Launches the process now, and relaunches it after each exit until Stop.
  // From "backoff" it launches at once (not counted as a restart). Errors:
  // ErrAlreadyRunning (running or stopping), ErrPreflightFailed, the
  // platform's errors of pipe creation and process start; the state is then
  // "stopped" and LastError says why.
  zarvo::Status Start() override;

  // Stops and awaits the process: "quit" on its console, then SIGTERM, then
  // SIGKILL to its process group, each followed by a wait of StopTimeout.
  // Afterwards no process is wanted. Success at once when stopped; cancels a
  // pending relaunch. Errors: the context's error when it ends first (the
  // state stays "stopping" until the process exits), "pid %d still alive
  // after SIGKILL".
  zarvo::Status Stop(const Context& ctx) override;

  // Stop, then Start unless Stop failed.
  zarvo::Status Restart(const Context& ctx) override;

  // Writes `line` and a line feed to the process's input while it runs.
  // Errors: ErrNotRunning (no running process), "console line holds a line
  // break" (a line must stay one command), the platform's write errors.
  zarvo::Status Send(std::string_view line) override;

  // As Send, then waits until the process has read the line (the engine
  // reads its console once a frame: a command is in force from then on).
  // Errors: as Send; ErrNotTaken when the process has not read it within
  // kSetTaken (it is still sent).
  zarvo::Status SendAndAwait(std::string_view line) override;

  // Remembers the runtime cvar `name` = `value`, sent ("set name \"value\"")
  // after every start, and sends it now when the process runs; returns once
  // the process has read it (the value is in force from then on). Errors:
  // the unsafe-cvar error (name not [A-Za-z0-9_]+, or value holding '"',
  // ';', CR or LF), the send's errors other than ErrNotRunning, ErrNotTaken
  // when the process has not read it within kSetTaken (it is still sent).
  zarvo::Status Set(std::string_view name, std::string_view value) override;

  // A consistent copy of the state.
  supervisor::Status Status() const override;

  // The last n console lines, oldest first (all of them for n <= 0).
  std::vector<std::string> Tail(int n) const override;

  // Releases the process for a handover without stopping it: a pending
  // relaunch is cancelled, an exit is no longer reaped, and the console
  // reader stops at its next read and gives up the line it holds. The state
  // word and the input pipe stay: console lines sent meanwhile still reach
  // the game. Errors: "already detached"; ErrStopping while stopping, or when
  // the output ends meanwhile (the game has just ended; the supervisor is
  // then resumed).
  Result<Detached> Detach();

  // Undoes Detach after a failed handover: an exit that happened meanwhile
  // is reaped and recorded, the console reader starts again on the same pipe
  // with the detached partial line, and a game in backoff gets a relaunch.
  // Nothing when not detached.
  void Resume(const Detached* detached);

  // Takes over the process a previous program copy detached, with its input
  // and output pipes (descriptors taken over and closed here; -1 for none):
  // the log file is replayed into the tail and the line callback and kept
  // open for appending, and the reader starts with the partial line. Without
  // a process it starts one when the state wants one to run. Errors: those
  // of Start (a process taken over is always attached, if need be without
  // its console).
  zarvo::Status Adopt(int stdin_fd, int output_fd, const Handoff& state);

 private:
  zarvo::Status launchLocked();
  void attachLocked(pid_t pid, Time started_at, std::shared_ptr<InputPipe> input,
                    std::shared_ptr<OutputPipe> output, std::shared_ptr<LogFile> log,
                    std::string partial);
  void readOutputLocked(std::string partial);
  void afterStart();
  void waitTask(pid_t pid, uint64_t gen, std::shared_ptr<OneShot> exited);
  void scheduleRelaunchLocked(Duration uptime, const std::optional<Exit>& exit = std::nullopt);
  void relaunch(uint64_t gen);
  void cancelTimerLocked();
  void signalGroup(pid_t pid, int signal, const OneShot& exited);
  std::chrono::system_clock::time_point now() const;

  // Set at construction.
  const Config cfg_;
  ConsoleTail tail_;  // has its own lock

  mutable std::mutex mu_;  // guards every field below
  State state_ = State::kStopped;
  bool want_running_ = false;
  uint64_t gen_ = 0;  // incremented at each attach: names the current process
  pid_t pid_ = 0;
  // The input pipe's write end; a Stop under way may hold it too.
  std::shared_ptr<InputPipe> stdin_;
  std::shared_ptr<OutputPipe> out_;  // the output pipe's read end
  std::shared_ptr<LogFile> log_f_;   // the open console log file, or null
  // Where the current output reader reports its end.
  std::shared_ptr<Mailbox<ReaderEnd>> reader_;
  // Closed once the current process has been reaped.
  std::shared_ptr<OneShot> exited_;
  // Exists while the process is released for a handover; the wait task does
  // not reap meanwhile.
  std::shared_ptr<OneShot> handover_;
  Time started_at_;
  int restarts_ = 0;
  Duration backoff_;
  std::optional<std::stop_source> timer_;  // the pending relaunch
  std::optional<Exit> last_exit_;
  std::string last_error_;
  std::string log_file_;
  std::map<std::string, std::string> cvars_;  // the runtime cvars

  // The wait, reader and timer tasks; declared last so that they are joined
  // before any field they use goes away.
  Tasks tasks_;
};

}  // namespace zarvo::supervisor
