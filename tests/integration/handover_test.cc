// SIGHUP hands the running game to a new zarvo image without stopping it;
// when the new image cannot be started, the old one goes on serving.
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>
#include <vector>

#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr char kToken[] = "handover-token-1234";

class HandoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(etsimBinary()) || !fs::exists(zarvoBinary())) {
      GTEST_SKIP() << "needs " << etsimBinary() << " and " << zarvoBinary();
    }
  }

  std::unique_ptr<ChildProcess> serve(const std::string& binary, std::vector<std::string> more = {},
                                      std::map<std::string, std::string> env = {}) {
    std::vector<std::string> argv = {binary, "serve", "--listen", "127.0.0.1:0"};
    for (const std::string& f : install_.flags()) argv.push_back(f);
    for (const std::string& f : more) argv.push_back(f);
    env.emplace("ZARVO_RCON_PASSWORD", "handover-secret");
    env.emplace("ZARVO_TOKEN", kToken);
    auto zarvo = std::make_unique<ChildProcess>(argv, env);
    EXPECT_TRUE(zarvo->waitForLine("msg=\"API listening\"", seconds(30))) << zarvo->output();
    if (std::optional<std::string> line = zarvo->findLine("msg=\"API listening\"")) {
      addr_ = logValue(*line, "addr");
    }
    return zarvo;
  }

  // The supervisor's status through the API.
  nlohmann::json process() {
    httplib::Client c("http://" + addr_);
    c.set_read_timeout(seconds(30));
    auto res = c.Get("/api/v1/process", {{"Authorization", std::string("Bearer ") + kToken}});
    if (!res || res->status != 200) return nullptr;
    return nlohmann::json::parse(res->body, nullptr, false);
  }

  // The supervisor's state and game pid ("0" for none) through the API.
  void expectProcess(const ChildProcess& zarvo, const std::string& state, const std::string& pid) {
    nlohmann::json status = process();
    ASSERT_TRUE(status.is_object()) << zarvo.output();
    EXPECT_EQ(status.value("state", ""), state);
    EXPECT_EQ(std::to_string(status.value("pid", 0)), pid);
    // The game's usage, read from /proc, comes with a running game.
    if (state == "running") {
      ASSERT_TRUE(status.contains("resources")) << status.dump();
      EXPECT_GE(status["resources"].value("threads", 0), 1) << status.dump();
    }
  }

  // Waits until the game runs and answers; its pid.
  std::string startedGame(ChildProcess& zarvo) {
    EXPECT_TRUE(zarvo.waitForLine("msg=\"server started\"", seconds(30))) << zarvo.output();
    EXPECT_TRUE(zarvo.waitForLine("up=true", seconds(60))) << zarvo.output();
    std::optional<std::string> started = zarvo.findLine("msg=\"server started\"");
    return started ? logValue(*started, "pid") : "";
  }

  DemoInstall install_;
  std::string addr_;
};

// Asks the probe on a new connection each time, until stopped, and counts
// what came back: every request must get its answer, across the handover
// too, and the game is never reported down for want of a poll.
class ProbeLoop {
 public:
  explicit ProbeLoop(std::string addr)
      : thread_([this, addr = std::move(addr)](std::stop_token stop) {
          while (!stop.stop_requested()) {
            httplib::Client c("http://" + addr);
            c.set_read_timeout(seconds(30));
            auto res = c.Get("/healthz");
            std::lock_guard lock(mu_);
            if (!res) {
              failures_.push_back(httplib::to_string(res.error()));
            } else if (res->status != 200) {
              failures_.push_back(std::to_string(res->status) + " " + res->body);
            } else {
              ++answered_;
            }
          }
        }) {}

  // The answers so far; waits for at least `n`.
  int waitForAnswers(int n) {
    auto deadline = std::chrono::steady_clock::now() + seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard lock(mu_);
        if (answered_ >= n) break;
      }
      std::this_thread::yield();
    }
    std::lock_guard lock(mu_);
    return answered_;
  }
  std::vector<std::string> stop() {
    thread_.request_stop();
    thread_.join();
    return failures_;
  }

 private:
  std::mutex mu_;
  int answered_ = 0;                   // guarded by mu_
  std::vector<std::string> failures_;  // guarded by mu_
  std::jthread thread_;
};

TEST_F(HandoverTest, TheNewImageTakesTheRunningGameOver) {
  auto zarvo = serve(zarvoBinary());
  std::string pid = startedGame(*zarvo);
  ASSERT_FALSE(pid.empty());

  ProbeLoop probes(addr_);
  int before = probes.waitForAnswers(5);
  zarvo->signal(SIGHUP);
  ASSERT_TRUE(zarvo->waitForLine("msg=\"server taken over\"", seconds(60))) << zarvo->output();
  EXPECT_EQ(logValue(*zarvo->findLine("msg=\"server taken over\""), "pid"), pid);
  ASSERT_TRUE(zarvo->waitForCount("msg=\"API listening\"", 2, seconds(30))) << zarvo->output();
  EXPECT_GT(probes.waitForAnswers(before + 20), before + 19);
  std::vector<std::string> failures = probes.stop();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, the first: " << failures.front();
  EXPECT_EQ(zarvo->count("msg=\"zarvo starting\""), 2u);
  EXPECT_EQ(zarvo->count("msg=\"server started\""), 1u) << "the game was launched again";
  // The new image runs no install checks: the game runs already.
  size_t checks = zarvo->count("msg=preflight check=binary");
  EXPECT_EQ(checks, 1u) << zarvo->output();

  // The same port, and the game the new image supervises.
  expectProcess(*zarvo, "running", pid);

  // The game is still this process's child: the new image reaps it.
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
  std::optional<std::string> exited = zarvo->findLine("msg=\"server exited\"");
  ASSERT_TRUE(exited) << zarvo->output();
  EXPECT_EQ(logValue(*exited, "code"), "0");
  EXPECT_EQ(::kill(std::stoi(pid), 0), -1);
  EXPECT_FALSE(zarvo->findLine("handover-secret")) << "the rcon password was logged";
}

// The service manager's end of $NOTIFY_SOCKET: a datagram socket.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~NotifySocket() { ::close(fd_); }

  // The next state told other than a watchdog ping (counted); empty when
  // none came within 60 s, or when `pings` pings were counted first.
  std::string next(int until_pings = 0) {
    while (until_pings == 0 || pings < until_pings) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 60000) != 1) return "";
      char buf[512];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return "";
      std::string state(buf, static_cast<size_t>(n));
      if (state != "WATCHDOG=1") return state;
      ++pings;
    }
    return "";
  }

  int pings = 0;

 private:
  int fd_ = -1;
};

// A service manager hears that zarvo serves once the API listens, that a
// handover reloads it (and that the new image serves), the watchdog's
// pings, and the stop.
TEST_F(HandoverTest, TheServiceManagerHearsOfEachState) {
  NotifySocket manager(install_.root() + "/notify");
  auto zarvo = serve(zarvoBinary(), {"--no-autostart"},
                     {{"NOTIFY_SOCKET", install_.root() + "/notify"}, {"WATCHDOG_USEC", "400000"}});
  EXPECT_EQ(manager.next(), "READY=1");

  zarvo->signal(SIGHUP);
  std::string reloading = manager.next();
  EXPECT_TRUE(reloading.starts_with("RELOADING=1\nMONOTONIC_USEC=")) << reloading;
  EXPECT_EQ(manager.next(), "READY=1");
  ASSERT_TRUE(zarvo->waitForCount("msg=\"API listening\"", 2, seconds(30))) << zarvo->output();

  // Pings every 200 ms, and nothing else meanwhile.
  EXPECT_EQ(manager.next(manager.pings + 3), "");
  zarvo->signal(SIGTERM);
  EXPECT_EQ(manager.next(), "STOPPING=1");
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

TEST_F(HandoverTest, AStoppedGameStaysStoppedWithNoAutostart) {
  auto zarvo = serve(zarvoBinary(), {"--no-autostart"});
  zarvo->signal(SIGHUP);
  ASSERT_TRUE(zarvo->waitForLine("msg=\"handing over to a new zarvo binary\"", seconds(30)));
  ASSERT_TRUE(zarvo->waitForCount("msg=\"API listening\"", 2, seconds(30))) << zarvo->output();
  EXPECT_EQ(zarvo->count("msg=\"zarvo starting\""), 2u);
  expectProcess(*zarvo, "stopped", "0");
  EXPECT_FALSE(zarvo->findLine("msg=\"server started\""));
  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
}

// The binary now at the path starts and fails: it is tried ("version")
// before anything is let go, so the old image keeps the game and the API.
TEST_F(HandoverTest, ANewBinaryThatFailsLeavesTheOldOneServing) {
  std::string copy = install_.root() + "/zarvo-copy";
  fs::copy_file(zarvoBinary(), copy);
  fs::permissions(copy, fs::perms::owner_all);
  auto zarvo = serve(copy);
  std::string pid = startedGame(*zarvo);
  {
    std::string next = copy + ".new";
    std::ofstream(next) << "#!/bin/sh\necho broken >&2\nexit 1\n";
    fs::permissions(next, fs::perms::owner_all);
    fs::rename(next, copy);
  }

  zarvo->signal(SIGHUP);
  ASSERT_TRUE(zarvo->waitForLine("handover failed, this zarvo goes on", seconds(60)))
      << zarvo->output();
  std::optional<std::string> failed = zarvo->findLine("handover failed");
  EXPECT_EQ(logValue(*failed, "err"), copy + " version: exit status 1");
  EXPECT_FALSE(zarvo->findLine("handing over to a new zarvo binary")) << "the game was let go";
  expectProcess(*zarvo, "running", pid);
  EXPECT_EQ(zarvo->count("msg=\"API listening\""), 1u);
  EXPECT_TRUE(zarvo->findLine("msg=alert component=alerts kind=handover_failed"))
      << zarvo->output();

  zarvo->signal(SIGTERM);
  EXPECT_EQ(zarvo->wait(seconds(45)), 0) << zarvo->output();
  EXPECT_EQ(zarvo->count("msg=\"server started\""), 1u);
}

}  // namespace
}  // namespace zarvo::testing
