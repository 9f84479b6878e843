// Starts zarvo serve (the game stopped: only the HTTP server is measured),
// then opens idle keep-alive connections from 60 addresses each
// (127.0.0.2 and up, under the per-address bound), each after one request
// answered, and reports zarvo's private memory (Private_Dirty of
// /proc/<pid>/smaps_rollup, and its Pss) before and after, per connection
// made. Target: 10,000 such connections cost at most 80 MiB (8 KiB each).
// Also says how many the server kept open.
//
//   http_idle_bench [zarvo binary] [connections...]   (default: this build's; 1000 10000)
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "zarvo_process.h"

using namespace zarvo::testing;
using std::chrono::seconds;

namespace {

// One GET /healthz on the connection, its answer read to the end of its
// body (Content-Length). False on any failure.
bool askOnce(int fd) { return zarvo::bench::keepAliveRequest(fd, "GET", "/healthz") > 0; }

bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
}

// Measures one zarvo with `n` idle kept connections; false when 10,000 or
// more cost over 8 KiB each.
bool measure(const std::string& binary, int n) {
  DemoInstall install;
  std::vector<std::string> argv = {binary, "serve", "--listen", "127.0.0.1:0", "--no-autostart"};
  for (const std::string& f : install.flags()) argv.push_back(f);
  ChildProcess zarvo(argv, {{"ZARVO_TOKEN", ""}});
  if (!zarvo.waitForLine("msg=\"API listening\"", seconds(30))) {
    std::fprintf(stderr, "zarvo did not listen:\n%s", zarvo.output().c_str());
    return false;
  }
  std::string addr = logValue(*zarvo.findLine("msg=\"API listening\""), "addr");
  int port = std::stoi(addr.substr(addr.rfind(':') + 1));
  // Warm up: the first connections grow the heap and the thread stacks.
  for (int i = 0; i < 20; ++i) {
    int fd = zarvo::bench::connectTo(port);
    askOnce(fd);
    ::close(fd);
  }
  long dirty0 = zarvo::bench::procKiB(zarvo.pid(), "smaps_rollup", "Private_Dirty");
  long pss0 = zarvo::bench::procKiB(zarvo.pid(), "smaps_rollup", "Pss");
  std::vector<int> fds;
  int failed = 0;
  for (int i = 0; i < n; ++i) {
    int fd = zarvo::bench::connectTo(port, 1 + static_cast<uint32_t>(i / 60));
    if (fd < 0 || !askOnce(fd)) {
      ++failed;
      if (fd >= 0) ::close(fd);
      continue;
    }
    fds.push_back(fd);
  }
  // The connections let go are closed by the server's next turn.
  zarvo.waitForLine("never printed", seconds(1));
  long dirty = zarvo::bench::procKiB(zarvo.pid(), "smaps_rollup", "Private_Dirty") - dirty0;
  long pss = zarvo::bench::procKiB(zarvo.pid(), "smaps_rollup", "Pss") - pss0;
  size_t open = 0;
  for (int fd : fds) open += !closedByServer(fd);
  std::printf(
      "%d idle keep-alive connections made (%d failed), %zu kept open by the server: private "
      "dirty +%.1f MiB (%.1f KiB a connection made, %.1f KiB a connection kept), Pss +%.1f MiB "
      "(target: 10,000 at most 80 MiB)\n",
      n, failed, open, dirty / 1024.0, static_cast<double>(dirty) / n,
      open > 0 ? static_cast<double>(dirty) / static_cast<double>(open) : 0.0, pss / 1024.0);
  for (int fd : fds) ::close(fd);
  zarvo.signal(SIGTERM);
  zarvo.wait(seconds(45));
  // The target is for the many: a few kept connections cost their buffers.
  return dirty >= 0 && (n < 10000 || static_cast<double>(dirty) / n <= 8.0);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("ZARVO_BIN", ZARVO_BENCH_BIN, 0);
  setenv("ZARVO_ETSIM", ZARVO_BENCH_ETSIM, 0);
  setenv("ZARVO_SOURCE_DIR", ZARVO_BENCH_SOURCE, 0);
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  std::string binary = argc > 1 ? argv[1] : zarvoBinary();
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  std::printf("zarvo: %s\n", binary.c_str());
  bool ok = true;
  for (int n : sizes) ok = measure(binary, n) && ok;
  return ok ? 0 : 1;
}
