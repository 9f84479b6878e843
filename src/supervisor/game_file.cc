#include "supervisor/game_file.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/number.h"
#include "base/syserror.h"
#include "procstat/files.h"
#include "procstat/parse.h"

namespace zarvo::supervisor {
namespace {

std::optional<unsigned long long> number(std::string_view text) {
  return parseInteger<unsigned long long>(text);
}

// The start time of `pid` (see processStartTicks); also of a process that
// has stopped (a zombie) when `stopped_too`.
std::optional<unsigned long long> startTicks(pid_t pid, bool stopped_too) {
  Result<procstat::StatFields> stat = procstat::readStat(pid);
  if (!stat || (!stopped_too && (stat->State == 'Z' || stat->State == 'X'))) return std::nullopt;
  return stat->Start;
}

struct Named {
  pid_t pid = 0;
  unsigned long long start = 0;
  pid_t parent = 0;  // the program copy that launched it; 0 when not known
};

Result<std::optional<Named>> readGameFile(const std::string& path) {
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return std::nullopt;
  Result<std::string> text = readFile(path);
  if (!text) return fail(text.error());
  std::string_view t = *text;
  if (t.ends_with('\n')) t.remove_suffix(1);
  std::vector<unsigned long long> fields;
  while (!t.empty()) {
    size_t blank = std::min(t.find(' '), t.size());
    std::optional<unsigned long long> n = number(t.substr(0, blank));
    if (!n) return failf("{}: malformed", path);
    fields.push_back(*n);
    t.remove_prefix(std::min(blank + 1, t.size()));
  }
  if (fields.size() != 3 || fields[0] < 2 || fields[0] > 0x7fffffff || fields[2] > 0x7fffffff) {
    return failf("{}: malformed", path);
  }
  return Named{static_cast<pid_t>(fields[0]), fields[1], static_cast<pid_t>(fields[2])};
}

// Whether the process `named` still runs (a zombie has stopped).
bool running(const Named& named) {
  std::optional<unsigned long long> start = processStartTicks(named.pid);
  return start && *start == named.start;
}

// Whether a thread of `pid` other than a stopped one is left. A leader that
// has exited shows as a zombie while its other threads still run and hold
// the process's files, its sockets among them (an emulated 32-bit engine
// has threads of the emulator's own).
bool threadsLeft(pid_t pid) {
  std::error_code error;
  std::filesystem::directory_iterator tasks(fmt::format("/proc/{}/task", pid), error);
  if (error) return false;
  for (const std::filesystem::directory_entry& task : tasks) {
    std::string path = (task.path() / "stat").string();
    Result<std::string> text = readFile(path);
    if (!text) continue;
    Result<procstat::StatFields> stat = procstat::parseStat(*text, path);
    if (stat && stat->State != 'Z' && stat->State != 'X') return true;
  }
  return false;
}

// Whether `named` still runs or holds its files: its start time is still
// that of the pid (a zombie leader keeps it) and a thread of it is left.
bool lingering(const Named& named) {
  if (running(named)) return true;
  return startTicks(named.pid, true) == std::optional(named.start) && threadsLeft(named.pid);
}

bool waitGone(const Named& named, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (lingering(named)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The parent process id.
std::optional<pid_t> parentOf(pid_t pid) {
  Result<procstat::StatFields> stat = procstat::readStat(pid);
  if (!stat) return std::nullopt;
  return static_cast<pid_t>(stat->Parent);
}

void signal(pid_t pid, int sig) {
  // The game leads its own process group; a single process as a fallback.
  if (::kill(-pid, sig) != 0) (void)::kill(pid, sig);
}

}  // namespace

std::optional<unsigned long long> processStartTicks(pid_t pid) { return startTicks(pid, false); }

zarvo::Status writeGameFile(const std::string& path, pid_t pid) {
  std::optional<unsigned long long> start = processStartTicks(pid);
  if (!start) return failf("game {}: no start time in /proc", pid);
  return writeFileAtomic(path, fmt::format("{} {} {}\n", pid, *start, ::getpid()), 0644, ".zarvo-");
}

void removeGameFile(const std::string& path, pid_t pid) {
  Result<std::optional<Named>> named = readGameFile(path);
  if (named && *named && (*named)->pid == pid) (void)::unlink(path.c_str());
}

zarvo::Status stopLeftover(const std::string& path, Duration wait, const Logger& log) {
  Result<std::optional<Named>> read = readGameFile(path);
  if (!read) return fail(read.error());
  if (!*read) return {};
  const Named named = **read;
  if (lingering(named)) {
    // Still the child of the copy that launched it: another zarvo runs it.
    if (named.parent != 0 && named.parent != ::getpid() &&
        parentOf(named.pid) == std::optional<pid_t>(named.parent)) {
      return failf("game {} is run by another zarvo (pid {})", named.pid, named.parent);
    }
    log.warn("stopping the game an earlier zarvo left running", {{"pid", named.pid}});
    signal(named.pid, SIGTERM);
    if (!waitGone(named, wait)) {
      signal(named.pid, SIGKILL);
      if (!waitGone(named, wait)) {
        return failf("game {} left running by an earlier zarvo did not stop", named.pid);
      }
    }
    log.info("earlier game stopped", {{"pid", named.pid}});
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail(errnoError(errno, "remove " + path));
  }
  return {};
}

}  // namespace zarvo::supervisor
