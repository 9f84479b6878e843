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

#include "auth/base64.h"
#include "base/rfc3339.h"
#include "base/syserror.h"

extern char** environ;

namespace zarvo::app::handover {

using namespace std::chrono_literals;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr auto kServerShutdown = 10s;
// How long "<new binary> version" may take before the handover is refused.
constexpr auto kTryLimit = 5s;
constexpr std::string_view kDeleted = " (deleted)";

std::string base64Padded(std::string_view bytes) {
  std::string text = auth::encodeBase64(bytes, auth::Base64Alphabet::kStandard);
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

std::optional<std::string> decodeBase64Padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return auth::decodeBase64(text.substr(0, text.size() - pad), auth::Base64Alphabet::kStandard);
}

// A typed member of a JSON object, or an error naming it.
template <typename T>
Result<T> member(const Json& obj, const char* key, bool required = true) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (!required) return T{};
    return failf("{}: missing", key);
  }
  if constexpr (std::is_same_v<T, int>) {
    if (!it->is_number_integer()) return failf("{}: want an integer", key);
    int64_t v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return failf("{}: out of range", key);
    return static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return failf("{}: want true or false", key);
    return it->get<bool>();
  } else {
    if (!it->is_string()) return failf("{}: want a string", key);
    return it->get<std::string>();
  }
}

Result<supervisor::Exit> decodeExit(const Json& j) {
  if (!j.is_object()) return failf("last_exit: want an object");
  supervisor::Exit e;
  Result<Time> at = parseJSONTime(j.contains("at") ? j["at"] : Json());
  if (!at) return fail(wrap(at.error(), "last_exit.at"));
  e.At = *at;
  Result<int> code = member<int>(j, "code");
  if (!code) return fail(wrap(code.error(), "last_exit"));
  e.Code = *code;
  Result<std::string> signal = member<std::string>(j, "signal", false);
  if (!signal) return fail(wrap(signal.error(), "last_exit"));
  e.Signal = *signal;
  Result<std::string> uptime = member<std::string>(j, "uptime");
  if (!uptime) return fail(wrap(uptime.error(), "last_exit"));
  e.Uptime = *uptime;
  return e;
}

Result<supervisor::Handoff> decodeHandoff(const Json& j) {
  if (!j.is_object()) return failf("supervisor: want an object");
  supervisor::Handoff h;
  Result<int> pid = member<int>(j, "pid");
  if (!pid) return fail(pid.error());
  h.PID = *pid;
  Result<std::string> started = member<std::string>(j, "started_at");
  if (!started) return fail(started.error());
  Result<Time> started_at = parseRFC3339(*started);
  if (!started_at) return fail(wrap(started_at.error(), "started_at"));
  h.StartedAt = *started_at;
  Result<bool> want = member<bool>(j, "want_running");
  if (!want) return fail(want.error());
  h.WantRunning = *want;
  Result<int> restarts = member<int>(j, "restarts");
  if (!restarts) return fail(restarts.error());
  h.Restarts = *restarts;
  if (auto it = j.find("last_exit"); it != j.end()) {
    Result<supervisor::Exit> last = decodeExit(*it);
    if (!last) return fail(last.error());
    h.LastExit = *last;
  }
  Result<std::string> log_file = member<std::string>(j, "log_file", false);
  if (!log_file) return fail(log_file.error());
  h.LogFile = *log_file;
  if (auto it = j.find("cvars"); it != j.end()) {
    if (!it->is_object()) return failf("cvars: want an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return failf("cvars: {}: want a string", name);
      h.Cvars[name] = value.get<std::string>();
    }
  }
  Result<std::string> partial = member<std::string>(j, "partial", false);
  if (!partial) return fail(partial.error());
  std::optional<std::string> bytes = decodeBase64Padded(*partial);
  if (!bytes) return failf("partial: not base64");
  h.Partial = std::move(*bytes);
  return h;
}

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

// The command line the program was started with, its first element included.
Result<std::vector<std::string>> commandLine() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, "open /proc/self/cmdline"));
  Result<std::string> text = readAll(fd, "/proc/self/cmdline");
  ::close(fd);
  if (!text) return fail(text.error());
  std::vector<std::string> args;
  for (size_t start = 0; start < text->size();) {
    size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    args.emplace_back(text->substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// Writes the record into a new unlinked temporary file, rewound; its
// descriptor (closed at exec).
Result<int> handoffFile(const Record& record) {
  std::string text;
  try {
    text = encode(record) + "\n";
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

std::string encode(const Record& record) {
  const supervisor::Handoff& h = record.Supervisor;
  OrderedJson sup = OrderedJson::object();
  sup["pid"] = h.PID;
  sup["started_at"] = formatRFC3339(h.StartedAt);
  sup["want_running"] = h.WantRunning;
  sup["restarts"] = h.Restarts;
  if (h.LastExit) sup["last_exit"] = *h.LastExit;
  if (!h.LogFile.empty()) sup["log_file"] = h.LogFile;
  if (!h.Cvars.empty()) sup["cvars"] = h.Cvars;
  if (!h.Partial.empty()) sup["partial"] = base64Padded(h.Partial);
  OrderedJson j = OrderedJson::object();
  j["supervisor"] = std::move(sup);
  j["rcon_password"] = record.RconPassword;
  j["lock_password"] = record.LockPassword;
  j["listener"] = record.Listener;
  j["stdin"] = record.Stdin;
  j["output"] = record.Output;
  return j.dump();
}

Result<Record> decode(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return failf("not JSON");
  if (!j.is_object()) return failf("want an object");
  Record record;
  auto sup = j.find("supervisor");
  if (sup == j.end()) return failf("supervisor: missing");
  Result<supervisor::Handoff> h = decodeHandoff(*sup);
  if (!h) return fail(h.error());
  record.Supervisor = std::move(*h);
  Result<std::string> rcon = member<std::string>(j, "rcon_password");
  if (!rcon) return fail(rcon.error());
  record.RconPassword = *rcon;
  Result<std::string> lock = member<std::string>(j, "lock_password");
  if (!lock) return fail(lock.error());
  record.LockPassword = *lock;
  for (auto [key, field] :
       {std::pair{"listener", &record.Listener}, std::pair{"stdin", &record.Stdin},
        std::pair{"output", &record.Output}}) {
    Result<int> fd = member<int>(j, key);
    if (!fd) return fail(fd.error());
    *field = *fd;
  }
  return record;
}

Result<std::optional<TakenOver>> takeOver() {
  const char* value = std::getenv(kEnv);
  if (value == nullptr) return std::nullopt;
  std::string text = value;
  ::unsetenv(kEnv);
  int number = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (ec != std::errc() || end != text.data() + text.size() || number < 0) {
    return failf("${}: want a descriptor number, not {:?}", kEnv, text);
  }
  Result<int> fd = inherited(number, "handoff");
  if (!fd) return fail(wrap(fd.error(), "handoff state"));
  Result<std::string> content = readAll(*fd, "handoff");
  ::close(*fd);
  if (!content) return fail(wrap(content.error(), "handoff state"));
  Result<Record> record = decode(*content);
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
  Result<std::vector<std::string>> args = commandLine();
  if (!args) return fail(wrap(args.error(), "exec {}", *path));
  Record record{detached.State, rcon_password,      lock_password,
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
                                    std::unique_ptr<HttpServer>& server, const Listener& listener) {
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

  if (server) {
    if (!server->shutdown(Context::background().withTimeout(kServerShutdown))) {
      server->closeNow();
    }
    server.reset();
  }

  Result<supervisor::Detached> detached = process.Detach();
  Error err =
      detached ? exec(rcon_password, lock_password, *detached, kept).error() : detached.error();
  if (detached) process.Resume(&*detached);
  log.error("handover failed, this zarvo goes on", {{"err", err}});
  return std::optional<Listener>(std::move(kept));
}

}  // namespace zarvo::app::handover
