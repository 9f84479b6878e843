#include "app/handover.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/number.h"
#include "base/syserror.h"
#include "procstat/files.h"

extern char** environ;

namespace zarvo::app::handover {

using namespace std::chrono_literals;

namespace {

constexpr auto kServerShutdown = 10s;
// How long "<new binary> version" may take before the handover is refused.
constexpr auto kTryLimit = 5s;
constexpr std::string_view kDeleted = " (deleted)";

// Takes over an inherited descriptor: closed at exec from now on. Pipes are
// made non-blocking by the supervisor; a listener stays blocking, as the
// HTTP server's accept loop needs it. -1 for a negative number.
Result<int> inherited(int number, std::string_view name) {
  if (number < 0) return -1;
  if (::fcntl(number, F_SETFD, FD_CLOEXEC) != 0) return fail(errnoError(errno, name));
  return number;
}

Status keepOnExec(int fd, bool keep) {
  if (fd < 0) return {};
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) return fail(errnoError(errno, "fcntl"));
  flags = keep ? (flags & ~FD_CLOEXEC) : (flags | FD_CLOEXEC);
  if (::fcntl(fd, F_SETFD, flags) != 0) return fail(errnoError(errno, "fcntl"));
  return {};
}

bool isTCPListener(int fd) {
  int type = 0, listening = 0;
  socklen_t size = sizeof type;
  if (::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0 || type != SOCK_STREAM) {
    return false;
  }
  size = sizeof listening;
  if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
    return false;
  }
  sockaddr_storage ss{};
  size = sizeof ss;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &size) != 0) return false;
  return ss.ss_family == AF_INET || ss.ss_family == AF_INET6;
}

Result<std::string> readAll(int fd, const std::string& what) {
  std::string text;
  char buf[16 * 1024];
  for (off_t offset = 0;;) {
    ssize_t n = ::pread(fd, buf, sizeof buf, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errnoError(errno, "read " + what));
    if (n == 0) return text;
    text.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

// The running program's file. The link of a replaced file ends with
// " (deleted)": the file now at that path is the one to run.
Result<std::string> selfPath() {
  std::string path(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  if (n < 0) return fail(errnoError(errno, "readlink /proc/self/exe"));
  path.resize(static_cast<size_t>(n));
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  return path;
}

// Writes the record into a new unlinked temporary file, rewound; its
// descriptor (closed at exec).
Result<int> handoffFile(const supervisor::HandoverRecord& record) {
  std::string text;
  try {
    text = supervisor::encodeHandover(record) + "\n";
  } catch (const nlohmann::json::exception& e) {
    // Text that is not UTF-8 cannot go into JSON.
    return failf("handoff state: {}", e.what());
  }
  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp") + "/zarvo-handoff-XXXXXX";
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, "create " + pattern));
  ::unlink(pattern.c_str());
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Error err = errnoError(n < 0 ? errno : EIO, "write handoff state");
      ::close(fd);
      return fail(err);
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    Error err = errnoError(errno, "rewind handoff state");
    ::close(fd);
    return fail(err);
  }
  return fd;
}

}  // namespace

Result<std::optional<TakenOver>> takeOver() {
  const char* value = std::getenv(kEnv);
  if (value == nullptr) return std::nullopt;
  std::string text = value;
  ::unsetenv(kEnv);
  std::optional<int> number = parseInteger<int>(text);
  if (!number || *number < 0) return failf("${}: want a descriptor number, not {:?}", kEnv, text);
  Result<int> fd = inherited(*number, "handoff");
  if (!fd) return fail(wrap(fd.error(), "handoff state"));
  Result<std::string> content = readAll(*fd, "handoff");
  ::close(*fd);
  if (!content) return fail(wrap(content.error(), "handoff state"));
  Result<supervisor::HandoverRecord> record = supervisor::decodeHandover(*content);
  if (!record) return fail(wrap(record.error(), "handoff state"));

  TakenOver taken;
  taken.State = std::move(*record);
  Result<int> input = inherited(taken.State.Stdin, "etded stdin");
  if (!input) return fail(input.error());
  taken.Stdin = *input;
  Result<int> output = inherited(taken.State.Output, "etded output");
  if (!output) return fail(output.error());
  taken.Output = *output;
  Result<int> listener = inherited(taken.State.Listener, "listener");
  if (!listener) return fail(wrap(listener.error(), "inherited listener"));
  if (*listener >= 0) {
    if (!isTCPListener(*listener)) {
      ::close(*listener);
      return failf("inherited listener: descriptor {} is not a listening TCP socket", *listener);
    }
    taken.Listener = Listener::adopt(*listener);
  }
  return taken;
}

Status exec(const std::string& rcon_password, const std::string& lock_password,
            const supervisor::Detached& detached, const Listener& listener) {
  Result<std::string> path = selfPath();
  if (!path) return fail(wrap(path.error(), "exec"));
  Result<std::vector<std::string>> args = procstat::ownCmdline();
  if (!args) return fail(wrap(args.error(), "exec {}", *path));
  supervisor::HandoverRecord record{detached.State, rcon_password,      lock_password,
                                    listener.fd(),  detached.stdinFd(), detached.outputFd()};
  Result<int> file = handoffFile(record);
  if (!file) return fail(file.error());

  std::vector<int> passed = {*file, listener.fd(), detached.stdinFd(), detached.outputFd()};
  for (int fd : passed) {
    if (Status s = keepOnExec(fd, true); !s) {
      for (int f : passed) (void)keepOnExec(f, false);
      ::close(*file);
      return fail(wrap(s.error(), "exec {}", *path));
    }
  }

  std::vector<char*> argv;
  for (std::string& a : *args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string announce = fmt::format("{}={}", kEnv, *file);
  std::vector<char*> envp;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(announce.data());
  envp.push_back(nullptr);

  // SIGHUP is ignored from here on, and by the new image until it watches
  // for it again: a second one cannot end it or start another handover.
  // Unblocked here, an ignored signal is dropped rather than kept pending.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGHUP, &ignore, &before);
  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  ::pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);

  ::execve(path->c_str(), argv.data(), envp.data());
  int err = errno;

  ::pthread_sigmask(SIG_BLOCK, &hup, nullptr);
  ::sigaction(SIGHUP, &before, nullptr);
  for (int fd : passed) (void)keepOnExec(fd, false);
  ::close(*file);
  return fail(errnoError(err, "exec " + *path));
}

// Runs "<path> version" with its output thrown away: a binary that cannot
// even say its version within `limit` must not take the game over.
Status tryBinary(const std::string& path, Duration limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  std::string arg0 = path, arg1 = "version";
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t pid = 0;
  int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) return fail(errnoError(err, fmt::format("try {} version", path)));
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  int status = 0;
  while (true) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) break;
    if (got < 0 && errno != EINTR) return fail(errnoError(errno, "waitpid"));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return failf("{} version: no answer in {}", path, formatDuration(limit));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return failf("{} version: exit status {}", path, WEXITSTATUS(status));
  return failf("{} version: killed by signal {}", path, WTERMSIG(status));
}

Result<std::optional<Listener>> run(supervisor::Supervisor& process,
                                    const std::string& rcon_password,
                                    const std::string& lock_password, const Logger& log,
                                    std::unique_ptr<HttpServer>& server, const Listener& listener,
                                    const Hooks& hooks) {
  if (!isTCPListener(listener.fd())) {
    log.error("handover: not a TCP listener");
    return std::nullopt;
  }
  // The new file is tried before anything is let go: a binary that fails
  // leaves this one serving and the game supervised.
  Result<std::string> path = selfPath();
  Status tried = path ? tryBinary(*path, kTryLimit) : Status(fail(path.error()));
  if (!tried) {
    log.error("handover failed, this zarvo goes on", {{"err", tried.error()}});
    return std::nullopt;
  }
  // The copy keeps the port open while no server accepts: clients that
  // connect meanwhile wait in its queue.
  int copy = ::fcntl(listener.fd(), F_DUPFD_CLOEXEC, 3);
  if (copy < 0) {
    log.error("handover: listener", {{"err", errnoError(errno, "dup")}});
    return std::nullopt;
  }
  Listener kept = Listener::adopt(copy);
  log.info("handing over to a new zarvo binary");

  // Requests in flight are answered; connections accepted but silent get a
  // moment to send theirs; past the limit every connection is closed.
  if (server) {
    (void)server->shutdown(Context::background().withTimeout(kServerShutdown));
    server.reset();
  }

  Result<supervisor::Detached> detached = process.Detach();
  if (detached && hooks.release) hooks.release();
  Error err =
      detached ? exec(rcon_password, lock_password, *detached, kept).error() : detached.error();
  if (detached && hooks.reclaim) hooks.reclaim();
  if (detached) process.Resume(&*detached);
  log.error("handover failed, this zarvo goes on", {{"err", err}});
  return std::optional<Listener>(std::move(kept));
}

}  // namespace zarvo::app::handover
