// A zarvo (or any program) run as a child for end-to-end tests, with its
// standard error collected so that tests can wait for log lines.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::testing {

// A demo installation around etsim in a temporary folder, removed at the
// end. Laid out by scripts/demo-install.
class DemoInstall {
 public:
  DemoInstall();
  ~DemoInstall();
  const std::string& root() const { return root_; }
  std::string base() const { return root_ + "/base"; }
  std::string home() const { return root_ + "/home"; }
  // Flags pointing serve or check at this installation, with a free UDP port.
  std::vector<std::string> flags() const;
  int port() const { return port_; }

 private:
  std::string root_;
  int port_ = 0;
};

// The factor $ZARVO_TEST_TIME_SCALE (a whole number, 1 when unset) that
// stretches the waits of ChildProcess, for programs built with a sanitizer
// that makes them several times slower.
int timeScale();
// `limit` times timeScale().
std::chrono::seconds scaled(std::chrono::seconds limit);

// Waits up to `limit` times timeScale() for `check` to hold, asking again
// every 200 ms; whether it came to hold.
bool eventually(const std::function<bool()>& check,
                std::chrono::seconds limit = std::chrono::seconds(30));

class ChildProcess {
 public:
  // Starts `argv[0]` with the arguments, the environment given added to the
  // test's own. Standard output is discarded; standard error is collected.
  ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env = {});
  // Kills what is still running. When the program wrote a sanitizer's
  // report (a race, a memory fault, undefined behaviour), prints it and ends
  // the test program with status 66: the test fails even when the program
  // went on and exited 0.
  ~ChildProcess();

  // The waits below last the given limit times timeScale().
  // Waits until a line holding `text` was written; false when the process
  // ended or the time passed first.
  bool waitForLine(const std::string& text, std::chrono::seconds limit);
  // Waits until `n` lines hold `text`; false when the process ended or the
  // time passed first.
  bool waitForCount(const std::string& text, size_t n, std::chrono::seconds limit);
  // The first line holding `text`, if any so far.
  std::optional<std::string> findLine(const std::string& text) const;
  // Lines so far.
  std::string output() const;
  size_t count(const std::string& text) const;
  void signal(int sig);
  // Waits for the exit; the status, or nullopt when the time passed.
  std::optional<int> wait(std::chrono::seconds limit);
  pid_t pid() const { return pid_; }

 private:
  void readStderr(int fd);

  pid_t pid_ = -1;
  std::string argv0_;
  std::thread reader_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;  // guarded by mu_
  bool eof_ = false;                // guarded by mu_
  std::optional<int> status_;
};

// The value of `key` in a logfmt line ("addr=127.0.0.1:8080" gives
// 127.0.0.1:8080), unquoted.
std::string logValue(const std::string& line, const std::string& key);

// build/bin/zarvo of this build and the etsim the tests run.
std::string zarvoBinary();
std::string etsimBinary();
// The real ET: Legacy server's base folder: $ZARVO_REAL_ET, else
// ../shared/etlegacy beside the source tree (`source`; when empty,
// $ZARVO_SOURCE_DIR or the working folder).
std::string realEngineBase(const std::string& source = "");

// A port of 127.0.0.1 free now for sockets of the type (SOCK_STREAM,
// SOCK_DGRAM).
int freeLoopbackPort(int socket_type);

// One remote-console command to the game on loopback; the text of its
// answer datagrams (empty when none came within a second).
std::string rcon(int port, const std::string& password, const std::string& command);

}  // namespace zarvo::testing
