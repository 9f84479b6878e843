// The console capture's costs.
//
// capture_throughput: a child prints 80-byte lines as fast as it can; the
// supervisor reads them through its pipe into every sink (the tail, a line
// callback that does nothing but count, the console log file), timed from
// Start until the reader has written the last line to the file. The same
// stream is then copied by `cat` from a pipe into a file. Five such pairs
// run in turn; the ratio of a pair is cat's time over the supervisor's, and
// `ratio_median` is the figure to read (target 0.5 or more).
//
// long_line_memory: a child prints 10 MiB without any line feed. The peak
// resident memory it adds is measured (a) for the line loop alone, reading
// the pipe with sinks that keep nothing, and (b) for a whole supervisor with
// every sink on and a tail of one line (which then keeps the last 1 MiB
// piece). Target for (a): the 1 MiB cut plus the 64 KiB read buffer.
//
// The bench re-runs its own program as the child: `--lines N` prints N lines
// of 80 bytes, `--long N` prints N bytes without a line feed.
#include <fcntl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "supervisor/console_capture.h"
#include "supervisor/spawn.h"
#include "supervisor/supervisor.h"

namespace zarvo::supervisor {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr long kLines = 2'000'000;
constexpr size_t kLineBytes = 80;
constexpr size_t kLongLine = 10 * 1024 * 1024;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "supervisor_bench: %s\n", what.c_str());
  std::exit(1);
}

void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n <= 0) std::exit(1);
    data += n;
    size -= static_cast<size_t>(n);
  }
}

// `--lines N`: N lines "line <number> console text...\n" of 80 bytes, from
// one block of 12800 lines (1,024,000 bytes) written again and again, so
// that the writer costs next to nothing.
int printLines(long lines) {
  constexpr long kBlockLines = 12800;
  std::string block;
  for (long i = 0; i < kBlockLines; ++i) {
    size_t start = block.size();
    fmt::format_to(std::back_inserter(block), "line {:012} console text", i);
    block.resize(start + kLineBytes - 1, '.');
    block += '\n';
  }
  for (long done = 0; done < lines; done += kBlockLines) {
    long n = std::min(kBlockLines, lines - done);
    writeAll(1, block.data(), static_cast<size_t>(n) * kLineBytes);
  }
  return 0;
}

// `--long N`: N bytes of 'x', no line feed.
int printLong(size_t bytes) {
  std::string block(64 * 1024, 'x');
  while (bytes > 0) {
    size_t n = std::min(bytes, block.size());
    writeAll(1, block.data(), n);
    bytes -= n;
  }
  return 0;
}

// Waits until the child has exited (the reader may still be draining the
// pipe: the supervisor's destructor waits for it).
void awaitExit(const Supervisor& sup) {
  while (sup.Status().State == State::kRunning) std::this_thread::sleep_for(100us);
}

std::string self() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The supervisor, all sinks on, from Start until the reader has ended (the
// destructor waits for it).
double timeSupervisor(const std::string& log_dir) {
  std::atomic<long> lines{0};
  Config cfg;
  cfg.Command = [] {
    return ProcessSpec{self(), {"--lines", std::to_string(kLines)}, "", std::nullopt};
  };
  cfg.LogDir = log_dir;
  cfg.LogKeep = 1;
  cfg.OnLine = [&](std::string_view) { lines.fetch_add(1, std::memory_order_relaxed); };
  cfg.MinBackoff = cfg.MaxBackoff = 1h;  // no relaunch within the run
  auto began = Clock::now();
  std::string log_file;
  {
    Supervisor sup(std::move(cfg));
    if (auto s = sup.Start(); !s) die(s.error().message());
    log_file = sup.Status().LogFile;
    awaitExit(sup);
  }
  double took = seconds(Clock::now() - began);
  if (lines != kLines) die("lines lost: " + std::to_string(lines.load()));
  if (std::filesystem::file_size(log_file) != kLines * kLineBytes) die("log file incomplete");
  std::filesystem::remove(log_file);
  return took;
}

// The same stream through `cat` from a pipe into a file.
double timeCat(const std::string& out) {
  ProcessSpec spec{
      "/bin/sh",
      {"-c", "\"$0\" --lines \"$1\" | cat > \"$2\"", self(), std::to_string(kLines), out},
      "",
      std::nullopt};
  PipeEnds in = makePipe().value();
  PipeEnds sink = makePipe().value();
  auto began = Clock::now();
  Result<pid_t> pid = spawnProcess(spec, in.read.get(), sink.write.get());
  if (!pid) die(pid.error().message());
  int status = 0;
  ::waitpid(*pid, &status, 0);
  double took = seconds(Clock::now() - began);
  if (status != 0 || std::filesystem::file_size(out) != kLines * kLineBytes) die("cat failed");
  std::filesystem::remove(out);
  return took;
}

// Runs in pairs, each supervisor run right before a cat run, so that a slow
// phase of a shared machine hits both sides of a pair; reports the median of
// the pairs' ratios and the best time of each side.
void captureThroughput() {
  constexpr int kPairs = 5;
  testing::TempDir dir;
  std::vector<double> ratios;
  double best_sup = 1e9;
  double best_cat = 1e9;
  for (int pair = 0; pair < kPairs; ++pair) {
    double sup = timeSupervisor(dir.file("logs"));
    double cat = timeCat(dir.file("cat.out"));
    ratios.push_back(cat / sup);
    best_sup = std::min(best_sup, sup);
    best_cat = std::min(best_cat, cat);
  }
  std::sort(ratios.begin(), ratios.end());
  double mb = kLines * kLineBytes / 1e6;
  std::printf(
      "supervisor/capture_throughput lines=%ld line_bytes=%zu best_supervisor_s=%.3f "
      "best_supervisor_MBps=%.0f best_cat_s=%.3f best_cat_MBps=%.0f ratio_median=%.2f "
      "ratio_min=%.2f ratio_max=%.2f target=0.5\n",
      kLines, kLineBytes, best_sup, mb / best_sup, best_cat, mb / best_cat, ratios[kPairs / 2],
      ratios.front(), ratios.back());
}

long statusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size to the current one; the current size. Free
// heap memory is given back first, so that what the measured code allocates
// shows as new resident pages even where it reuses freed memory.
long resetPeak() {
  ::malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return statusKiB("VmRSS:");
}

long peakSince(long base) { return statusKiB("VmHWM:") - base; }

class DiscardSink : public LineSink {
 public:
  void Write(std::string_view line) override { bytes += line.size(); }
  size_t bytes = 0;
};

// (a): copyLines alone on the pipe, on this thread, for a line of `bytes`.
long lineLoopPeak(size_t bytes) {
  PipeEnds in = makePipe().value();
  PipeEnds out = makePipe().value();
  ProcessSpec spec{self(), {"--long", std::to_string(bytes)}, "", std::nullopt};
  std::unique_ptr<OutputPipe> pipe = OutputPipe::make(std::move(out.read)).value();
  DiscardSink sink;
  Result<pid_t> pid = spawnProcess(spec, in.read.get(), out.write.get());
  if (!pid) die(pid.error().message());
  out.write.reset();
  long base = resetPeak();  // the child waits meanwhile on a full pipe
  CopyEnd end = copyLines(sink, *pipe, "");
  long peak = peakSince(base);
  ::waitpid(*pid, nullptr, 0);
  if (sink.bytes + end.pending.size() != bytes + bytes / kLineCut) die("bytes lost");
  return peak;
}

// (b): a whole supervisor with every sink on and a tail of one line.
long supervisorPeak(const std::string& log_dir) {
  Config cfg;
  cfg.Command = [] {
    return ProcessSpec{self(), {"--long", std::to_string(kLongLine)}, "", std::nullopt};
  };
  cfg.LogDir = log_dir;
  cfg.OnLine = [](std::string_view) {};
  cfg.TailSize = 1;
  cfg.MinBackoff = cfg.MaxBackoff = 1h;
  long base = resetPeak();
  {
    Supervisor sup(std::move(cfg));
    if (auto s = sup.Start(); !s) die(s.error().message());
    awaitExit(sup);
  }
  return peakSince(base);
}

void longLineMemory() {
  testing::TempDir dir;
  (void)lineLoopPeak(2 * kLineCut);  // pages in the code, so that only data counts
  long loop = lineLoopPeak(kLongLine);
  long whole = supervisorPeak(dir.file("logs"));
  std::printf(
      "supervisor/long_line_memory line_bytes=%zu line_loop_peak_KiB=%ld "
      "supervisor_tail1_peak_KiB=%ld target_KiB=%zu\n",
      kLongLine, loop, whole, (kLineCut + kReadBuffer) / 1024);
}

}  // namespace
}  // namespace zarvo::supervisor

int main(int argc, char** argv) {
  using namespace zarvo::supervisor;
  if (argc == 3 && std::strcmp(argv[1], "--lines") == 0) return printLines(std::atol(argv[2]));
  if (argc == 3 && std::strcmp(argv[1], "--long") == 0) {
    return printLong(static_cast<size_t>(std::atol(argv[2])));
  }
  longLineMemory();
  captureThroughput();
  return 0;
}
