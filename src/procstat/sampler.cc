#include "procstat/sampler.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/core.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/text.h"

namespace zarvo::procstat {

namespace {

// The kernel counts process times in clock ticks of 1/100 s (USER_HZ).
constexpr double kTicksPerSecond = 100;

// Positions in the stat file's fields after the command name, where the
// process state is position 0 (field 3 in the numbering of proc(5)).
constexpr size_t kUserTime = 11;
constexpr size_t kSystemTime = 12;
constexpr size_t kThreads = 17;
constexpr size_t kStartTime = 19;
constexpr size_t kResident = 21;
constexpr size_t kMinFields = 22;

struct statFields {
  uint64_t cpu_ticks = 0;  // user + system
  int64_t threads = 0;
  uint64_t start = 0;  // ticks after boot
  int64_t resident_pages = 0;
};

// Reads field `index` of `fields` into `out`.
template <typename T>
Status number(const std::vector<std::string_view>& fields, size_t index, const std::string& path,
              T& out) {
  std::string_view text = fields[index];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return failf("{}: field {}: {:?} is not a number", path, index + 3, text);
  }
  return {};
}

// The fields of a stat file. The command name, in parentheses after the pid,
// may hold blanks and parentheses of its own, so the fields start after the
// last ")" of the file.
Result<statFields> parseStat(std::string_view text, const std::string& path) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return failf("{}: no command name", path);
  std::vector<std::string_view> fields = zarvo::fields(text.substr(close + 1));
  if (fields.size() < kMinFields) return failf("{}: {} fields", path, fields.size());

  statFields stat;
  uint64_t user = 0;
  uint64_t system = 0;
  Status ok = number(fields, kUserTime, path, user);
  if (ok) ok = number(fields, kSystemTime, path, system);
  if (ok) ok = number(fields, kThreads, path, stat.threads);
  if (ok) ok = number(fields, kStartTime, path, stat.start);
  if (ok) ok = number(fields, kResident, path, stat.resident_pages);
  if (!ok) return fail(std::move(ok).error());
  stat.cpu_ticks = user + system;
  return stat;
}

// The number of entries of a folder, or 0 when it cannot be listed.
int countEntries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") ++count;
  }
  ::closedir(dir);
  return count;
}

// Rounds a percentage to one decimal, halves up.
double roundPercent(double percent) { return std::floor(percent * 10 + 0.5) / 10; }

// Calls `each` with every line of the file at `path`, without its line feed;
// a last line without one included. Errors: those of opening and reading the
// file, and "<path>: line longer than <max> bytes", which end the reading.
template <typename Each>
Status forEachLine(const std::string& path, size_t max_line, Each each) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("open {}", path)));
  std::string pending;  // the start of a line whose end is not read yet
  char chunk[16384];
  Status result;
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = fail(errnoError(errno, fmt::format("read {}", path)));
      break;
    }
    if (n == 0) {
      if (!pending.empty()) each(std::string_view(pending));
      break;
    }
    pending.append(chunk, static_cast<size_t>(n));
    size_t begin = 0;
    for (size_t end; (end = pending.find('\n', begin)) != std::string::npos; begin = end + 1) {
      if (end - begin > max_line) break;  // left pending, and reported below
      each(std::string_view(pending).substr(begin, end - begin));
    }
    pending.erase(0, begin);
    if (pending.size() > max_line) {
      result = failf("{}: line longer than {} bytes", path, max_line);
      break;
    }
  }
  ::close(fd);
  return result;
}

constexpr std::string_view kDeleted = " (deleted)";

// The file of a maps line ("<range> <perms> <offset> <dev> <inode>", blanks,
// then the path) that was replaced or removed on disk; empty for every other
// line, and for memory objects that only look like files.
std::string_view replacedPath(std::string_view line) {
  if (!line.ends_with(kDeleted)) return {};
  for (int part = 0; part < 5; ++part) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank + 1);
  }
  std::string_view path = trimSpace(line);
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  if (!path.starts_with('/')) return {};
  for (std::string_view memory : {"/memfd:", "/SYSV", "/dev/"}) {
    if (path.starts_with(memory)) return {};
  }
  return path;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Usage& usage) {
  j = nlohmann::ordered_json::object();
  j["cpu_percent"] = usage.CPUPercent;
  j["cpu_seconds"] = usage.CPUSeconds;
  j["memory_bytes"] = usage.MemoryBytes;
  j["threads"] = usage.Threads;
  j["fds"] = usage.FDs;
}

Sampler::Sampler(std::string root, Clock now)
    : root_(std::move(root)), now_(std::move(now)), page_size_(::sysconf(_SC_PAGESIZE)) {}

std::string Sampler::path(int pid, const char* file) const {
  return root_ + "/" + std::to_string(pid) + "/" + file;
}

Result<Usage> Sampler::Usage(int pid) {
  std::string stat_path = path(pid, "stat");
  Result<std::string> text = readFile(stat_path);
  if (!text) return fail(std::move(text).error());
  sample taken{.cpu = 0, .at = now_()};
  Result<statFields> stat = parseStat(*text, stat_path);
  if (!stat) return fail(std::move(stat).error());

  procstat::Usage usage;
  taken.cpu = static_cast<double>(stat->cpu_ticks) / kTicksPerSecond;
  usage.CPUSeconds = taken.cpu;
  usage.MemoryBytes = stat->resident_pages * page_size_;
  usage.Threads = static_cast<int>(stat->threads);
  usage.FDs = countEntries(path(pid, "fd"));
  usage.CPUPercent = cpuPercent(pid, stat->start, taken);
  return usage;
}

// The stored sample is exchanged under the lock, and only when it is of the
// same process (a pid reused by a new process has another start time) does
// it give the use between the two samples. Concurrent callers may read the
// counters and the clock in opposite orders; the tiny negative use that
// gives is shown as 0.
double Sampler::cpuPercent(int pid, uint64_t start, const sample& now) {
  std::optional<sample> previous;
  {
    std::lock_guard lock(mu_);
    if (last_ && last_->pid == pid && last_->start == start) previous = last_->taken;
    last_ = lastSample{pid, start, now};
  }
  double percent = 0;
  if (previous) {
    double elapsed = std::chrono::duration<double>(now.at - previous->at).count();
    if (elapsed > 0) percent = (now.cpu - previous->cpu) / elapsed * 100;
  } else {
    percent = lifetimePercent(now.cpu, start);
  }
  return roundPercent(std::max(percent, 0.0));
}

double Sampler::lifetimePercent(double cpu, uint64_t start) const {
  Result<std::string> text = readFile(root_ + "/uptime");
  if (!text) return 0;
  std::vector<std::string_view> words = fields(*text);
  if (words.empty()) return 0;
  double uptime = 0;
  auto [end, ec] = std::from_chars(words[0].data(), words[0].data() + words[0].size(), uptime);
  if (ec != std::errc() || end != words[0].data() + words[0].size()) return 0;
  double lived = uptime - static_cast<double>(start) / kTicksPerSecond;
  return lived > 0 ? cpu / lived * 100 : 0;
}

Result<std::vector<std::string>> Sampler::Cmdline(int pid) const {
  Result<std::string> text = readFile(path(pid, "cmdline"));
  if (!text) return fail(std::move(text).error());
  std::string_view rest = *text;
  if (rest.ends_with('\0')) rest.remove_suffix(1);
  std::vector<std::string> args;
  if (text->empty()) return args;
  for (;;) {
    size_t zero = rest.find('\0');
    args.emplace_back(rest.substr(0, zero));
    if (zero == std::string_view::npos) return args;
    rest.remove_prefix(zero + 1);
  }
}

ReplacedFiles Sampler::Replaced(int pid) const {
  ReplacedFiles replaced;
  std::unordered_set<std::string> seen;
  Status read = forEachLine(path(pid, "maps"), kMaxMapsLine, [&](std::string_view line) {
    std::string_view file = replacedPath(line);
    if (!file.empty() && seen.emplace(file).second) replaced.Paths.emplace_back(file);
  });
  if (!read) replaced.Err = std::move(read).error();
  return replaced;
}

}  // namespace zarvo::procstat
