// Starts zarvo serve against etsim in a demo installation with a 1 s poll
// interval, lets the monitor poll a few times, and reports zarvo's resident
// memory (target: at most 16 MiB).
#include <signal.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "zarvo_process.h"

using namespace zarvo::testing;
using std::chrono::seconds;

namespace {

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main() {
  setenv("ZARVO_BIN", ZARVO_BENCH_BIN, 0);
  setenv("ZARVO_ETSIM", ZARVO_BENCH_ETSIM, 0);
  setenv("ZARVO_SOURCE_DIR", ZARVO_BENCH_SOURCE, 0);
  DemoInstall install;
  std::vector<std::string> argv = {zarvoBinary(), "serve",           "--listen",
                                   "127.0.0.1:0", "--poll-interval", "1s"};
  for (const std::string& f : install.flags()) argv.push_back(f);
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
  zarvo.signal(SIGTERM);
  zarvo.wait(seconds(45));
  return kib > 0 ? 0 : 1;
}
