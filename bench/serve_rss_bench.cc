// Starts zarvo serve against etsim in a demo installation with a 1 s poll
// interval, lets the monitor poll a few times, and reports zarvo's resident
// memory (target: at most 16 MiB). Then, with 300 idle connections open and
// GET /api/v1/status at a steady 1,000 requests a second over 4 keep-alive
// connections for 5 s, its resident memory (target: at most 24 MiB) and its
// private anonymous memory (target: at most 8 MiB).
//
//   build/bench/serve_rss_bench [more serve flags]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "zarvo_process.h"

using namespace zarvo::testing;
using std::chrono::seconds;

namespace {

long rssKiB(pid_t pid) { return zarvo::bench::procKiB(pid, "status", "VmRSS"); }

using zarvo::bench::connectTo;

bool get(int fd, const std::string& path) {
  return zarvo::bench::keepAliveRequest(fd, "GET", path) == 200;
}

// GET `path` at `rate` a second over `connections` keep-alive connections
// for `duration`. The number of failed requests.
int paced(int port, const std::string& path, int rate, int connections, seconds duration) {
  using Clock = std::chrono::steady_clock;
  auto interval = std::chrono::nanoseconds(seconds(1)) / (rate / connections);
  auto start = Clock::now();
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      int fd = connectTo(port);
      auto due = start + interval * c / connections;
      while (due < start + duration) {
        std::this_thread::sleep_until(due);
        if (fd < 0 || !get(fd, path)) ++failed;
        due += interval;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  for (std::thread& t : threads) t.join();
  return failed;
}

}  // namespace

// Arguments are added to zarvo serve's: `--history-days 0` shows what the
// history costs.
int main(int argc, char** argv_in) {
  setenv("ZARVO_BIN", ZARVO_BENCH_BIN, 0);
  setenv("ZARVO_ETSIM", ZARVO_BENCH_ETSIM, 0);
  setenv("ZARVO_SOURCE_DIR", ZARVO_BENCH_SOURCE, 0);
  DemoInstall install;
  std::vector<std::string> argv = {zarvoBinary(), "serve",           "--listen",
                                   "127.0.0.1:0", "--poll-interval", "1s"};
  for (const std::string& f : install.flags()) argv.push_back(f);
  for (int i = 1; i < argc; ++i) argv.push_back(argv_in[i]);
  ChildProcess zarvo(argv, {{"ZARVO_TOKEN", ""}});
  if (!zarvo.waitForLine("up=true", seconds(60))) {
    std::fprintf(stderr, "the game never answered:\n%s", zarvo.output().c_str());
    return 1;
  }
  // A few more polls and a players fetch worth of time.
  zarvo.waitForLine("never printed", seconds(5));
  long kib = rssKiB(zarvo.pid());
  std::printf("zarvo serve resident memory with the game running: %.1f MiB (target <= 16 MiB)\n",
              kib / 1024.0);

  std::optional<std::string> listening = zarvo.findLine("msg=\"API listening\"");
  std::string addr = listening ? logValue(*listening, "addr") : "";
  int port = addr.empty() ? 0 : std::stoi(addr.substr(addr.rfind(':') + 1));
  std::vector<int> idle;
  for (int i = 0; i < 300 && port > 0; ++i) {
    // From 127.0.0.2 and up, 100 an address, under the limit per address.
    int fd = connectTo(port, 1 + static_cast<uint32_t>(i / 100));
    if (fd >= 0) idle.push_back(fd);
  }
  int failed = paced(port, "/api/v1/status", 1000, 4, seconds(5));
  long loaded = rssKiB(zarvo.pid());
  long anon = zarvo::bench::procKiB(zarvo.pid(), "status", "RssAnon");
  std::printf(
      "with %zu idle connections and 1,000 req/s (%d failed): resident %.1f MiB (target <= 24 "
      "MiB), private anonymous %.1f MiB (target <= 8 MiB)\n",
      idle.size(), failed, loaded / 1024.0, anon / 1024.0);
  for (int fd : idle) ::close(fd);
  zarvo.signal(SIGTERM);
  zarvo.wait(seconds(45));
  return kib > 0 && loaded > 0 && failed == 0 ? 0 : 1;
}
