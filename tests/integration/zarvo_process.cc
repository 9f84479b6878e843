/*
 * Runs programs as children and watches them through their standard error, and prepares the
 * installation and UDP traffic the tests need. A reader thread per child splits the pipe into
 * lines and wakes the waiting methods through a condition variable; mu_ guards the lines and the
 * end-of-file flag they share. The exit status is collected separately, by polling, and
 * remembered. Destruction stops the child, joins the reader and only then searches the lines for
 * sanitizer reports. Time limits pass through one scale factor, so slow builds stretch them
 * together.
 */
#include "zarvo_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace zarvo::testing {

namespace fs = std::filesystem;

namespace {

// A variable set to the empty string counts as unset and gives the fallback.
std::string env(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v == nullptr || *v == '\0' ? fallback : v;
}

// The processes whose parent is `parent` (the game a zarvo launched).
std::vector<pid_t> childrenOf(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code error;
  // With an error code the iterator does not throw when /proc cannot be opened; it is the end
  // iterator and the result is empty.
  for (const fs::directory_entry& e : fs::directory_iterator("/proc", error)) {
    std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // The program name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one: "42 (a) b) S 7 ..." gives parent 7. A process that ended since
    // the listing leaves the line empty and is skipped.
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // ") S <ppid> ...": the state, then the parent.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}

}  // namespace

int timeScale() {
  static const int scale = [] {
    // Text that is no number reads as 0 and, like a negative number, becomes 1. With 4, a limit of
    // 30 s lasts 120 s. The value is read once per test program, so later changes to the variable
    // have no effect.
    int n = std::atoi(env("ZARVO_TEST_TIME_SCALE", "1").c_str());
    return n < 1 ? 1 : n;
  }();
  return scale;
}

std::chrono::seconds scaled(std::chrono::seconds limit) { return limit * timeScale(); }

bool eventually(const std::function<bool()>& check, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + scaled(limit);
  // The check runs before the clock is looked at, so it is asked at least once even with a limit
  // of zero.
  while (!check()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return true;
}

std::string zarvoBinary() { return env("ZARVO_BIN", "build/bin/zarvo"); }
std::string etsimBinary() { return env("ZARVO_ETSIM", "build/bin/etsim"); }

std::string realEngineBase(const std::string& source) {
  std::string real = env("ZARVO_REAL_ET", "");
  if (!real.empty()) return real;
  std::string tree = source.empty() ? env("ZARVO_SOURCE_DIR", ".") : source;
  // The path is worked out as text, without looking at the disk: "/src/zarvo" gives
  // "/src/shared/etlegacy", and "." gives "../shared/etlegacy".
  return (fs::path(tree) / ".." / "shared" / "etlegacy").lexically_normal().string();
}

DemoInstall::DemoInstall() {
  // mkdtemp replaces the X's in place, so the template must be a writable array.
  char tmpl[] = "/tmp/zarvo-it-XXXXXX";
  root_ = ::mkdtemp(tmpl);
  std::string source = env("ZARVO_SOURCE_DIR", ".");
  std::string build_dir = fs::path(etsimBinary()).parent_path().string();
  std::string cmd =
      source + "/scripts/demo-install --build-dir " + build_dir + " " + root_ + " >/dev/null";
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("demo-install failed: " + cmd);
  // The game speaks UDP, so the port is looked for among datagram sockets; a free TCP port would
  // say nothing about it.
  port_ = freeLoopbackPort(SOCK_DGRAM);
}

DemoInstall::~DemoInstall() { fs::remove_all(root_); }

std::vector<std::string> DemoInstall::flags() const {
  return {"--et-base",          base(), "--et-home", home(),   "--omnibot-path",
          home() + "/omni-bot", "--ip", "127.0.0.1", "--port", std::to_string(port_)};
}

ChildProcess::ChildProcess(std::vector<std::string> argv, std::map<std::string, std::string> env) {
  std::vector<std::string> envs;
  // An inherited variable that `env` also names is left out, so the child sees one entry for it,
  // the given one.
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) envs.push_back(entry);
  }
  for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
  // The pointers refer into the strings of `argv` and `envs`, which must not change or go away
  // before the spawn. Both arrays end with a null pointer, as exec requires.
  std::vector<char*> args, envp;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  for (std::string& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipefd[2];
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 as
  // descriptor 2 stays open. The parent closes its write end after the spawn, since otherwise the
  // reader would never see the end of the file.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with no signal blocked, whatever the calling thread blocks, so that SIGTERM
  // or SIGHUP reaches it. The mask applies only with the flag set below.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  argv0_ = argv[0];
  // posix_spawn does not search PATH, so argv[0] must be a path such as "/bin/sh".
  int rc = ::posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipefd[1]);
  if (rc != 0) {
    ::close(pipefd[0]);
    throw std::runtime_error("spawn " + argv[0]);
  }
  reader_ = std::thread([this, fd = pipefd[0]] { readStderr(fd); });
}

ChildProcess::~ChildProcess() {
  if (!status_) {
    // What it launched goes too: a zarvo killed here would leave its game
    // running, on its port, after the test.
    std::vector<pid_t> launched = childrenOf(pid_);
    ::kill(pid_, SIGKILL);
    // The children were listed before the kill: once their parent is dead they get another one,
    // and /proc no longer links them to pid_.
    wait(std::chrono::seconds(30));
    for (pid_t child : launched) {
      ::kill(-child, SIGKILL);  // the game leads its own process group
      ::kill(child, SIGKILL);
    }
  }
  // The reader ends when no process holds the pipe's write end, which includes any descendant that
  // inherited it; hence the kills come first. After the join nothing else writes lines_, so the
  // search needs no lock.
  if (reader_.joinable()) reader_.join();
  // The sanitizers' reports begin with a line like "WARNING:
  // ThreadSanitizer: data race (pid=42)" or "==42==ERROR: AddressSanitizer";
  // UBSan's hold "runtime error:".
  auto report = std::ranges::find_if(lines_, [](const std::string& line) {
    return line.find("ThreadSanitizer") != std::string::npos ||
           line.find("AddressSanitizer") != std::string::npos ||
           line.find("LeakSanitizer") != std::string::npos ||
           line.find(": runtime error: ") != std::string::npos;
  });
  if (report != lines_.end()) {
    std::fprintf(stderr, "sanitizer report from %s (pid %d):\n", argv0_.c_str(),
                 static_cast<int>(pid_));
    for (auto it = report; it != lines_.end(); ++it) std::fprintf(stderr, "%s\n", it->c_str());
    std::fflush(stderr);
    // Ends the program at once, without running destructors or exit handlers, so no later result
    // can replace the status.
    std::_Exit(66);
  }
}

void ChildProcess::readStderr(int fd) {
  std::string partial;
  char buf[4096];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    partial.append(buf, static_cast<size_t>(n));
    size_t nl;
    // Taken after read() returns, so that a silent child does not keep the waiting methods from
    // the lines. `partial` belongs to this thread alone: "ab" followed by "c\nd" stores "abc" and
    // keeps "d" for the next read.
    std::lock_guard lock(mu_);
    while ((nl = partial.find('\n')) != std::string::npos) {
      lines_.push_back(partial.substr(0, nl));
      partial.erase(0, nl + 1);
    }
    cv_.notify_all();
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  // A last line without a newline is stored before eof_ is set, under the same lock, so a waiter
  // woken by the end also finds that line.
  if (!partial.empty()) lines_.push_back(partial);
  eof_ = true;
  cv_.notify_all();
}

bool ChildProcess::waitForLine(const std::string& text, std::chrono::seconds limit) {
  limit = scaled(limit);
  std::unique_lock lock(mu_);
  size_t seen = 0;
  // Runs with mu_ held at each wake-up. `seen` carries over between calls, so lines already
  // searched are not searched again; this works because lines_ only grows.
  auto found = [&] {
    for (; seen < lines_.size(); ++seen) {
      if (lines_[seen].find(text) != std::string::npos) return true;
    }
    return eof_;
  };
  cv_.wait_for(lock, limit, found);
  // The wait also ends at end of file or on timeout, so the lines themselves decide the result.
  for (const std::string& line : lines_) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

bool ChildProcess::waitForCount(const std::string& text, size_t n, std::chrono::seconds limit) {
  limit = scaled(limit);
  std::unique_lock lock(mu_);
  auto enough = [&] {
    size_t found = 0;
    for (const std::string& line : lines_) found += line.find(text) != std::string::npos;
    return found >= n;
  };
  // Counts lines, not occurrences, from the child's start. To await a new event, take count()
  // first and wait for one more, as the soak does around a handover.
  cv_.wait_for(lock, limit, [&] { return enough() || eof_; });
  return enough();
}

std::optional<std::string> ChildProcess::findLine(const std::string& text) const {
  std::lock_guard lock(mu_);
  for (const std::string& line : lines_) {
    // Returns a copy, because the reader may move the stored lines as it appends.
    if (line.find(text) != std::string::npos) return line;
  }
  return std::nullopt;
}

size_t ChildProcess::count(const std::string& text) const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const std::string& line : lines_) n += line.find(text) != std::string::npos;
  return n;
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

void ChildProcess::signal(int sig) { ::kill(pid_, sig); }

std::optional<int> ChildProcess::wait(std::chrono::seconds limit) {
  // A child can be reaped only once, so the first status is kept and given to later calls.
  if (status_) return status_;
  auto until = std::chrono::steady_clock::now() + scaled(limit);
  while (true) {
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Death by a signal is reported as a shell does: SIGTERM, 15, gives 143.
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    // The child has no descriptor to wait on here; poll its exit briefly.
    ::usleep(20 * 1000);
  }
}

std::string logValue(const std::string& line, const std::string& key) {
  // The leading space keeps "addr" from matching inside "remote_addr=". The 2 added below steps
  // over that space and the equals sign.
  size_t at = line.find(" " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 2;
  if (at < line.size() && line[at] == '"') {
    size_t end = line.find('"', at + 1);
    return line.substr(at + 1, end - at - 1);
  }
  size_t end = line.find(' ', at);
  return line.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

std::string rcon(int port, const std::string& password, const std::string& command) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval limit{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The hex escape ends at "r", which is no hex digit, so the packet starts with four 0xff bytes
  // and then "rcon".
  std::string packet = "\xff\xff\xff\xffrcon " + password + " " + command;
  ::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  std::string text;
  char buf[2048];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof(buf), 0)) > 0;) {
    std::string_view got(buf, static_cast<size_t>(n));
    // The prefix is four bytes plus "print\n", 10 in all. Other datagrams add no text. The loop
    // ends when recv times out, after a second at first and 200 ms once something has come.
    if (got.starts_with("\xff\xff\xff\xffprint\n")) text += got.substr(10);
    limit.tv_sec = 0;
    limit.tv_usec = 200000;  // the rest of an answer follows at once
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  }
  ::close(fd);
  return text;
}

int freeLoopbackPort(int socket_type) {
  int fd = ::socket(AF_INET, socket_type | SOCK_CLOEXEC, 0);
  // The zeroed port asks the kernel to choose one, which getsockname then reports. The socket is
  // closed before returning, so that the caller's program can bind the port.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  ::close(fd);
  return ntohs(sa.sin_port);
}

}  // namespace zarvo::testing
