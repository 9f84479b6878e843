#include "supervisor/game_file.h"

#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/number.h"
#include "base/syserror.h"
#include "procstat/files.h"

namespace zarvo::supervisor {
namespace {

std::optional<unsigned long long> number(std::string_view text) {
  return parseInteger<unsigned long long>(text);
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

bool waitGone(const Named& named, Duration wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (running(named)) {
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

std::optional<unsigned long long> processStartTicks(pid_t pid) {
  Result<procstat::StatFields> stat = procstat::readStat(pid);
  if (!stat || stat->State == 'Z' || stat->State == 'X') return std::nullopt;
  return stat->Start;
}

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
  if (running(named)) {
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
