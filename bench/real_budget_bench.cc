// The game's request budget as an administrator meets it, on ET: Legacy's
// own server (../shared/etlegacy beside the source tree, or $ZARVO_REAL_ET).
// The engine answers one address a burst of 10 requests, then 1 a second
// (sv_protect 1, as its shipped configurations set); zarvo must not spend
// that on what it can answer itself.
//
// In one run, once with sv_protect 0 and once with 1, on a zarvo of its own
// each: five setting changes, each followed by the page's reloads (PUT
// /api/v1/game/settings/timelimit, GET /api/v1/game/control, GET
// /api/v1/game/stats). Reports the seconds of each and `ratio` (target at
// most 1.5), and the longest single request. Then, with sv_protect 1, 30 s
// of the dashboard and two tabs on the game page refreshing every 5 s as
// the web interface does, one tab changing a setting every 10 s: the longest
// request (target at most 1 s).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "zarvo_process.h"

using namespace zarvo::testing;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr char kToken[] = "budget-token-1234";
constexpr char kHeaders[] = "Authorization: Bearer budget-token-1234\r\n";

double secondsOf(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// zarvo serve on the real engine in a folder of its own, with the request
// budget on or off; stopped as a service is.
class RealZarvo {
 public:
  RealZarvo(const std::string& base, bool protect) {
    char tmpl[] = "/tmp/zarvo-budget-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) std::abort();
    root_ = tmpl;
    std::string home = root_ + "/home";
    fs::create_directories(home + "/etmain");
    std::ofstream(root_ + "/token") << kToken << "\n";
    std::ofstream(root_ + "/rcon") << "budget-rcon-secret\n";
    std::ofstream(home + "/etmain/server.cfg") << "set g_gametype 2\nmap tiny\n";
    int port = freeLoopbackPort(SOCK_DGRAM);
    zarvo_ = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZARVO_BENCH_BIN, "serve", "--listen=127.0.0.1:0", "--engine=etlegacy64",
        "--et-base=" + base, "--et-home=" + home, "--omnibot-path=", "--ip=127.0.0.1",
        "--port=" + std::to_string(port), "--token-file=" + root_ + "/token",
        "--rcon-password-file=" + root_ + "/rcon", "--poll-interval=2s",
        std::string("--set=sv_protect=") + (protect ? "1" : "0")});
    if (!zarvo_->waitForLine("msg=\"API listening\"", seconds(30))) {
      std::fprintf(stderr, "%s\n", zarvo_->output().c_str());
      std::abort();
    }
    std::string addr = logValue(*zarvo_->findLine("msg=\"API listening\""), "addr");
    port_ = std::stoi(addr.substr(addr.rfind(':') + 1));
  }
  ~RealZarvo() {
    zarvo_->signal(SIGTERM);
    zarvo_->wait(seconds(45));
    fs::remove_all(root_);
  }

  int port() const { return port_; }

 private:
  std::string root_;
  std::unique_ptr<ChildProcess> zarvo_;
  int port_ = 0;
};

// A signed-in browser tab: one keep-alive connection; every request timed.
class Tab {
 public:
  explicit Tab(int port) : port_(port) {}
  ~Tab() {
    if (fd_ >= 0) ::close(fd_);
  }

  int ask(const std::string& method, const std::string& path, const std::string& body = "",
          std::string* answer = nullptr) {
    Clock::time_point t0 = Clock::now();
    int status = 0;
    for (int attempt = 0; attempt < 2 && status == 0; ++attempt) {
      if (fd_ < 0) fd_ = zarvo::bench::connectTo(port_);
      std::string headers = kHeaders;
      if (!body.empty()) headers += "Content-Type: application/json\r\n";
      status = zarvo::bench::keepAliveRequest(fd_, method, path, headers, body, answer);
      if (status == 0) {
        ::close(fd_);
        fd_ = -1;
      }
    }
    Clock::duration took = Clock::now() - t0;
    longest_ = std::max(longest_, took);
    if (status == 0 || status >= 500) ++failed_;
    return status;
  }

  // A refresh of the web interface: the server store, then the page.
  void refresh(const std::string& page_path) {
    ask("GET", "/api/v1/status");
    ask("GET", "/api/v1/game/stats");
    ask("GET", "/api/v1/masters");
    ask("GET", "/api/v1/process");
    ask("GET", page_path);
  }

  Clock::duration longest() const { return longest_; }
  int failed() const { return failed_; }

 private:
  int port_;
  int fd_ = -1;
  Clock::duration longest_{};
  int failed_ = 0;
};

// Waits until the game answers with its map, then lets the first polls and
// the start's settings pass, so that the budget is full again. False when
// the game did not come up.
bool awaitGame(Tab& tab) {
  auto deadline = Clock::now() + seconds(60);
  std::string stats;
  while (Clock::now() < deadline) {
    if (tab.ask("GET", "/api/v1/game/stats", "", &stats) == 200 &&
        stats.find("\"map\": \"tiny\"") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (stats.find("\"map\": \"tiny\"") == std::string::npos) {
    std::fprintf(stderr, "the game did not come up: %s\n", stats.c_str());
    return false;
  }
  std::this_thread::sleep_for(seconds(12));
  return true;
}

struct Changes {
  Clock::duration total{};
  Clock::duration longest{};
  int failed = 0;
};

Changes fiveChanges(const std::string& base, bool protect) {
  RealZarvo zarvo(base, protect);
  Tab tab(zarvo.port());
  if (!awaitGame(tab)) return {Clock::duration::max() / 2, {}, 1};
  Tab page(zarvo.port());
  Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 5; ++i) {
    int status = page.ask("PUT", "/api/v1/game/settings/timelimit",
                          "{\"value\": \"" + std::to_string(20 + i) + "\"}");
    if (status != 204 && status != 200 && status != 202) {
      std::fprintf(stderr, "PUT timelimit: %d\n", status);
    }
    page.ask("GET", "/api/v1/game/control");
    page.ask("GET", "/api/v1/game/stats");
  }
  return {Clock::now() - t0, page.longest(), page.failed()};
}

// The dashboard and two game-page tabs for `span`, each refreshing every
// 5 s (spread over the period), one of the tabs changing a setting every
// 10 s. The longest request of any.
Clock::duration threeTabs(const std::string& base, seconds span, int& failed) {
  RealZarvo zarvo(base, true);
  Tab warm(zarvo.port());
  if (!awaitGame(warm)) {
    failed = 1;
    return seconds(3600);
  }
  std::atomic<int> failures{0};
  std::mutex mu;
  Clock::duration longest{};
  auto run = [&](const std::string& page, Clock::duration offset, bool changes) {
    Tab tab(zarvo.port());
    std::this_thread::sleep_for(offset);
    Clock::time_point end = Clock::now() + span;
    for (int round = 0; Clock::now() < end; ++round) {
      Clock::time_point next = Clock::now() + seconds(5);
      tab.refresh(page);
      if (changes && round % 2 == 1) {
        tab.ask("PUT", "/api/v1/game/settings/timelimit",
                "{\"value\": \"" + std::to_string(30 + round) + "\"}");
        tab.refresh(page);
      }
      std::this_thread::sleep_until(next);
    }
    failures += tab.failed();
    std::lock_guard lock(mu);
    longest = std::max(longest, tab.longest());
  };
  std::thread dashboard(run, "/api/v1/game/lock", std::chrono::milliseconds(0), false);
  std::thread first(run, "/api/v1/game/control", std::chrono::milliseconds(1700), true);
  std::thread second(run, "/api/v1/game/control", std::chrono::milliseconds(3300), false);
  dashboard.join();
  first.join();
  second.join();
  failed = failures;
  return longest;
}

}  // namespace

int main() {
  std::string base = realEngineBase(ZARVO_BENCH_SOURCE);
  if (!fs::exists(fs::path(base) / "etlded.x86_64")) {
    std::printf("real_budget_bench: skipped, no real ET: Legacy server at %s\n", base.c_str());
    return 0;
  }
  Changes open = fiveChanges(base, false);
  Changes guarded = fiveChanges(base, true);
  double ratio = secondsOf(guarded.total) / secondsOf(open.total);
  std::printf(
      "five changes with their reloads: sv_protect 0 %.2f s (longest request %.2f s), "
      "sv_protect 1 %.2f s (longest %.2f s), failed %d; ratio %.2f (target <= 1.5)\n",
      secondsOf(open.total), secondsOf(open.longest), secondsOf(guarded.total),
      secondsOf(guarded.longest), open.failed + guarded.failed, ratio);
  int failed = 0;
  Clock::duration longest = threeTabs(base, seconds(30), failed);
  std::printf(
      "dashboard and two game-page tabs for 30 s, sv_protect 1: longest request %.2f s "
      "(target <= 1 s), failed %d\n",
      secondsOf(longest), failed);
  return ratio <= 1.5 && longest <= seconds(1) && open.failed + guarded.failed + failed == 0 ? 0
                                                                                             : 1;
}
