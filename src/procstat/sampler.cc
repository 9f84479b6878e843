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
#include "procstat/parse.h"

namespace zarvo::procstat {

namespace {

// The kernel counts process times in clock ticks of 1/100 s (USER_HZ).
constexpr double kTicksPerSecond = 100;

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
  Result<StatFields> stat = parseStat(*text, stat_path);
  if (!stat) return fail(std::move(stat).error());

  procstat::Usage usage;
  taken.cpu = static_cast<double>(stat->CPUTicks) / kTicksPerSecond;
  usage.CPUSeconds = taken.cpu;
  usage.MemoryBytes = stat->ResidentPages * page_size_;
  usage.Threads = static_cast<int>(stat->Threads);
  usage.FDs = countEntries(path(pid, "fd"));
  usage.CPUPercent = cpuPercent(pid, stat->Start, taken);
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
  return splitCmdline(*text);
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
