/*
 * Turns supervisor state into the words, texts and JSON that callers see. A raw wait status enters
 * through exitFromWaitStatus, which splits it into an exit code or a signal text and adds a
 * rounded run time. nlohmann::json finds the to_json overloads by argument-dependent lookup, so
 * assigning a Status converts its nested Exit too. No function here keeps state between calls.
 */
#include "supervisor/status.h"

#include <fmt/format.h>
#include <signal.h>

#include <nlohmann/json.hpp>

namespace zarvo::supervisor {

std::string_view stateWord(State state) {
  switch (state) {
    case State::kStopped:
      return "stopped";
    case State::kRunning:
      return "running";
    case State::kStopping:
      return "stopping";
    case State::kBackoff:
      return "backoff";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator lacks a word.
  return "stopped";
}

namespace {

struct SignalName {
  int signal;
  const char* description;
};

constexpr SignalName kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
    {SIGSTKFLT, "stack fault"},
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
    {SIGPWR, "power failure"},
    {SIGSYS, "bad system call"},
};

}  // namespace

std::string signalDescription(int signal) {
  for (const SignalName& name : kSignalNames) {
    if (name.signal == signal) return name.description;
  }
  // A number missing from the table stays visible: 40 gives "signal 40".
  return fmt::format("signal {}", signal);
}

std::string formatUptime(Duration uptime) {
  using std::chrono::seconds;
  // Clamped before the rounding, so -5s gives "0s".
  if (uptime < Duration::zero()) uptime = Duration::zero();
  // duration_cast truncates, so adding half a second first rounds halves up: 1500ms becomes 2000ms
  // and gives 2s, while 400ms becomes 900ms and gives 0s.
  auto whole = std::chrono::duration_cast<seconds>(uptime + std::chrono::milliseconds(500));
  return formatDuration(whole);
}

// The usual wait status encoding: the low seven bits are the ending signal,
// 0 for a normal exit (the code is then in bits 8..15) and 0x7f for a
// stopped child, which sets neither code nor signal.
Exit exitFromWaitStatus(std::optional<int> wait_status, Time at, Duration uptime) {
  Exit record{at, -1, "", formatUptime(uptime)};
  if (!wait_status) return record;
  // The core dump flag, 0x80, lies outside the mask, so SIGSEGV | 0x80 still yields SIGSEGV.
  int low = *wait_status & 0x7f;
  if (low == 0) {
    // For 3 << 8 the low bits are 0 and the shift gives code 3.
    record.Code = (*wait_status >> 8) & 0xff;
  } else if (low != 0x7f) {
    record.Signal = signalDescription(low);
  }
  return record;
}

void to_json(nlohmann::ordered_json& j, const Exit& record) {
  j = nlohmann::ordered_json::object();
  j["at"] = record.At;
  j["code"] = record.Code;
  if (!record.Signal.empty()) j["signal"] = record.Signal;
  j["uptime"] = record.Uptime;
}

void to_json(nlohmann::ordered_json& j, const Status& status) {
  j = nlohmann::ordered_json::object();
  j["state"] = stateWord(status.State);
  if (status.PID != 0) {
    j["pid"] = status.PID;
    if (!status.StartedAt.isZero()) j["started_at"] = status.StartedAt;
  }
  j["restarts"] = status.Restarts;
  if (status.LastExit) j["last_exit"] = *status.LastExit;
  if (!status.LastError.empty()) j["last_error"] = status.LastError;
  if (!status.LogFile.empty()) j["log_file"] = status.LogFile;
}

}  // namespace zarvo::supervisor
