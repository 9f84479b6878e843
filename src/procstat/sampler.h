// What the game server process uses and what it runs, read from the Linux
// process file system: the API's process view shows the usage (CPU, memory,
// threads, open descriptors), and the restart-needed check compares the
// command line with the current launch options and lists the files the
// process still maps although they were replaced on disk.
//
// The sampler keeps the last CPU sample, so the CPU percentage of one call is
// the use since the call before it for the same process:
//
//   procstat::Sampler sampler("/proc", std::chrono::steady_clock::now);
//   Result<procstat::Usage> usage = sampler.Usage(pid);
//   nlohmann::ordered_json j = *usage;   // {"cpu_percent":12.5,...}
//   Result<std::vector<std::string>> args = sampler.Cmdline(pid);
//   procstat::ReplacedFiles replaced = sampler.Replaced(pid);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo::procstat {

// A process's use of the machine.
struct Usage {
  double CPUPercent = 0;    // since the last sample, one decimal; may pass 100
  double CPUSeconds = 0;    // user + system time since the process started
  int64_t MemoryBytes = 0;  // resident memory
  int Threads = 0;
  int FDs = 0;  // open descriptors; 0 when they cannot be listed

  bool operator==(const Usage&) const = default;
};

// JSON form, keys in order: "cpu_percent", "cpu_seconds", "memory_bytes",
// "threads", "fds".
void to_json(nlohmann::ordered_json& j, const Usage& usage);

// The usage of a process, as the API's process view asks it. The sampler
// implements it.
class Usages {
 public:
  virtual ~Usages() = default;
  virtual Result<procstat::Usage> Usage(int pid) = 0;
};

// The mapped files of a process that were replaced or removed on disk, and
// the error that cut the reading of its maps short, if any: the paths found
// before the error are kept.
struct ReplacedFiles {
  std::vector<std::string> Paths;  // each once, in the order of first mapping
  std::optional<Error> Err;
};

// The longest line of a maps file that Replaced reads.
inline constexpr size_t kMaxMapsLine = 64 * 1024;

// A monotonic clock; must be safe to call from any thread.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Thread-safe: one lock guards the stored CPU sample, and it is held only to
// exchange that sample, never while files are read.
class Sampler final : public Usages {
 public:
  // Reads under `root` ("/proc" outside tests); `now` times the CPU samples.
  Sampler(std::string root, Clock now);
  Sampler(const Sampler&) = delete;
  Sampler& operator=(const Sampler&) = delete;

  // The usage of process `pid`, from root/pid/stat, root/pid/fd and, for the
  // first sample of a process, root/uptime. The CPU percentage is the use
  // since the previous call for the same process (the same pid with the same
  // start time); the first call for a process gives its average over its
  // life, and only the latest process sampled is remembered. Errors: those of
  // reading the stat file ("open /proc/42/stat: no such file or directory",
  // of kind ErrNotExist when the process is gone), "<path>: no command name",
  // "<path>: <n> fields" when it has fewer than 22 after the command name,
  // and "<path>: field <n>: \"<text>\" is not a number".
  [[nodiscard]] Result<procstat::Usage> Usage(int pid) override;

  // The arguments of process `pid` from root/pid/cmdline, program first;
  // none for an empty file (a zombie or a kernel thread). Errors: those of
  // reading the file.
  [[nodiscard]] Result<std::vector<std::string>> Cmdline(int pid) const;

  // The files process `pid` maps that were replaced or removed on disk
  // (marked " (deleted)" in root/pid/maps), leaving out memory objects:
  // "/memfd:...", "/SYSV..." and anything under "/dev/". A failure to open
  // the maps file, a read error or a line longer than kMaxMapsLine ends the
  // reading and is given in Err.
  ReplacedFiles Replaced(int pid) const;

 private:
  struct sample {
    double cpu = 0;                              // CPU seconds
    std::chrono::steady_clock::time_point at{};  // when they were read
  };
  struct lastSample {
    int pid = 0;
    uint64_t start = 0;  // the process's start, in clock ticks since boot
    sample taken;
  };

  std::string path(int pid, const char* file) const;
  // The CPU percentage of a sample of `pid`, which stores it as the last.
  double cpuPercent(int pid, uint64_t start, const sample& now);
  // The average CPU percentage over the life of a process started `start`
  // ticks after boot, or 0 without a usable root/uptime.
  double lifetimePercent(double cpu, uint64_t start) const;

  // Set at construction.
  const std::string root_;
  const Clock now_;
  const int64_t page_size_;

  std::mutex mu_;                   // guards last_
  std::optional<lastSample> last_;  // guarded by mu_
};

}  // namespace zarvo::procstat
