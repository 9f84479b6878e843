// `zarvo passwd`: adds a web-interface user or changes a password.
//
// The password comes from the terminal, typed twice with the echo off, or
// from the first line of standard input. Run as root on a folder that
// belongs to the service's user, the command refuses: the file it would
// write could not be read by the service.
#include <fmt/format.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <ostream>

#include "app/cli.h"
#include "auth/users.h"
#include "base/flags.h"
#include "base/syserror.h"

extern char** environ;

namespace zarvo::app {

namespace {

constexpr std::string_view kDefaultUsersFile = "/etc/zarvo/users";
constexpr size_t kMinPasswordBytes = 8;
constexpr size_t kLineBytes = 4096;

constexpr std::string_view kUsage =
    "Usage: zarvo passwd [--force] [--users-file <file>] <user>\n\n"
    "The password is read from the terminal (twice), or from the first line of stdin.\n"
    "With the package: runuser -u et -- zarvo passwd <user>\n";

// The folder holding `path`: "." for a bare name, "/" for a file at the root.
std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// `word` as a shell reads it back: as it is when it holds only safe
// characters, otherwise in single quotes.
std::string shellWord(const std::string& word) {
  bool safe = !word.empty() && word.find_first_not_of(
                                   "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                   "0123456789_./-+,:=@%") == std::string::npos;
  if (safe) return word;
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The name of the user `uid`, or the number when it has none.
std::string userName(uid_t uid) {
  struct passwd entry {};
  struct passwd* found = nullptr;
  char buf[4096];
  if (::getpwuid_r(uid, &entry, buf, sizeof buf, &found) == 0 && found != nullptr) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

// The users file's folder must exist, and root must not write into a folder
// of another user.
Status checkFolder(const std::string& users_file) {
  std::string folder = folderOf(users_file);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    Error cause = errnoError(errno, "stat " + folder);
    return fail(wrapAs(cause, fmt::format("{}: the folder of the users file (--users-file, "
                                          "default {}: zarvo's package creates it)",
                                          cause.message(), kDefaultUsersFile)));
  }
  if (::geteuid() != 0 || st.st_uid == 0) return {};
  std::string owner = userName(st.st_uid);
  std::string command = "runuser -u " + shellWord(owner) + " -- zarvo passwd";
  if (users_file != kDefaultUsersFile) command += " --users-file " + shellWord(users_file);
  return failf(
      "{} belongs to {}: run as them, {} <user> (a file written by root would be unreadable to "
      "zarvo)",
      folder, owner, command);
}

// The line without its trailing carriage returns and line feeds.
std::string withoutLineEnd(std::string line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  return line;
}

// The end of a line longer than anyone's password.
const ErrorKind kErrLineTooLong{fmt::format("password longer than {} bytes", kLineBytes)};

// A line as read: its text, with the line feed when it had one, and what
// ended it early (the end of the input leaves no error).
struct Line {
  std::string text;
  std::optional<Error> error;
};

// Lines of a descriptor through one buffer, so that typed-ahead input is
// kept for the next line.
class LineReader {
 public:
  // With `wait_mask` (not owned), each read first waits with ppoll under that
  // signal mask, and a signal ends the line with an error; without it reads
  // block and are retried after a signal.
  explicit LineReader(int fd, const sigset_t* wait_mask = nullptr)
      : fd_(fd), wait_mask_(wait_mask) {}

  Line next() {
    Line line;
    while (true) {
      size_t newline = buffered_.find('\n');
      size_t take = newline == std::string::npos ? buffered_.size() : newline + 1;
      line.text += buffered_.substr(0, take);
      buffered_.erase(0, take);
      if (withoutLineEnd(line.text).size() > kLineBytes) {
        line.error = kErrLineTooLong;
        return line;
      }
      if (newline != std::string::npos || eof_) return line;
      Status s = fill();
      if (!s) {
        line.error = s.error();
        return line;
      }
    }
  }

 private:
  Status fill() {
    if (wait_mask_ != nullptr) {
      pollfd p{fd_, POLLIN, 0};
      if (::ppoll(&p, 1, nullptr, wait_mask_) < 0) {
        return fail(errnoError(errno, "read password"));
      }
    }
    char buf[kLineBytes];
    ssize_t n;
    do {
      n = ::read(fd_, buf, sizeof buf);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errnoError(errno, "read password"));
    if (n == 0) eof_ = true;
    buffered_.append(buf, static_cast<size_t>(n));
    return {};
  }

  int fd_;
  const sigset_t* wait_mask_;
  std::string buffered_;
  bool eof_ = false;
};

// Runs "stty <arg>" on the terminal `fd`.
Status stty(int fd, const char* arg) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, STDIN_FILENO);
  char* argv[] = {const_cast<char*>("stty"), const_cast<char*>(arg), nullptr};
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, "stty", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return fail(errnoError(spawned, fmt::format("stty {}", arg)));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return fail(errnoError(errno, fmt::format("stty {}", arg)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return failf("stty {}: exited with status {}", arg, status);
  }
  return {};
}

void ignoreSignal(int) {}

// While it lives, SIGINT, SIGTERM, SIGHUP and SIGQUIT are held back except
// during the waits of a LineReader given waitMask(), where they end the wait
// with EINTR instead of ending the process (or, where the program blocks
// them, instead of waiting unseen). Holding them back elsewhere means that a
// signal arriving between the prompt and the wait is not lost. The terminal's
// echo is thus always turned back on.
class InterruptibleReads {
 public:
  InterruptibleReads() {
    struct sigaction action {};
    action.sa_handler = ignoreSignal;
    sigemptyset(&action.sa_mask);
    sigset_t set;
    sigemptyset(&set);
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &action, &saved_actions_[i]);
      sigaddset(&set, kSignals[i]);
    }
    ::pthread_sigmask(SIG_BLOCK, &set, &saved_mask_);
    wait_mask_ = saved_mask_;
    for (int sig : kSignals) sigdelset(&wait_mask_, sig);
  }
  ~InterruptibleReads() {
    // The actions first: a signal still pending then meets the program's own
    // action once the mask allows it.
    for (size_t i = 0; i < std::size(kSignals); ++i) {
      ::sigaction(kSignals[i], &saved_actions_[i], nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
  }
  InterruptibleReads(const InterruptibleReads&) = delete;
  InterruptibleReads& operator=(const InterruptibleReads&) = delete;

  const sigset_t* waitMask() const { return &wait_mask_; }

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction saved_actions_[std::size(kSignals)]{};
  sigset_t saved_mask_{};
  sigset_t wait_mask_{};
};

// Reads the password twice from the terminal `fd` with its echo off; the
// echo is turned back on however the reading ends.
Result<std::string> readFromTerminal(int fd, std::ostream& err) {
  InterruptibleReads interruptible;
  Status off = stty(fd, "-echo");
  if (!off) return fail(wrap(off.error(), "turn the terminal's echo off"));
  LineReader reader(fd, interruptible.waitMask());
  auto ask = [&](std::string_view prompt) -> Result<std::string> {
    err << prompt << std::flush;
    Line line = reader.next();
    err << "\n" << std::flush;
    if (line.error) return fail(*line.error);
    if (!line.text.ends_with('\n')) return failf("read password: end of input");
    return withoutLineEnd(std::move(line.text));
  };
  Result<std::string> first = ask("Password: ");
  Result<std::string> second = first ? ask("Again: ") : first;
  Status on = stty(fd, "echo");
  if (!on) err << "turn the terminal's echo back on: " << on.error().message() << "\n";
  if (!second) return second;
  if (*first != *second) return failf("passwords differ");
  return first;
}

// The first line of a pipe or file.
Result<std::string> readFromInput(int fd) {
  LineReader reader(fd);
  Line line = reader.next();
  if (line.error && is(*line.error, kErrLineTooLong)) return fail(*line.error);
  // A read error after part of a line leaves that part as the password.
  if (line.text.empty()) return failf("no password on stdin");
  return withoutLineEnd(std::move(line.text));
}

Result<std::string> readPassword(int fd, std::ostream& err) {
  return ::isatty(fd) ? readFromTerminal(fd, err) : readFromInput(fd);
}

}  // namespace

int passwd(const std::vector<std::string>& args, const Io& io) {
  FlagSet fs("passwd", io.err);
  fs.setUsageHeader(std::string(kUsage));
  std::string users_file(kDefaultUsersFile);
  bool force = false;
  fs.text("users-file", &users_file,
          "users file: the one given to serve's --users-file (default: the package's)");
  fs.boolean("force", &force,
             fmt::format("accept a password shorter than {} characters", kMinPasswordBytes));
  FlagParse parsed = fs.parse(args);
  if (!parsed.ok()) return parsed.exitStatus();
  if (fs.args().size() != 1) {
    fs.printUsage();
    return 2;
  }
  const std::string& user = fs.args().front();
  if (!auth::ValidUser(user)) {
    io.err << auth::kBadUserName << "\n";
    return 2;
  }
  Status folder = checkFolder(users_file);
  if (!folder) {
    io.err << folder.error().message() << "\n";
    return 1;
  }
  Result<std::string> password = readPassword(io.in, io.err);
  if (!password) {
    io.err << password.error().message() << "\n";
    return 1;
  }
  if (!force && password->size() < kMinPasswordBytes) {
    io.err << fmt::format("password shorter than {} characters (--force to accept it)\n",
                          kMinPasswordBytes);
    return 1;
  }
  Status set = auth::SetPassword(users_file, user, *password);
  if (!set) {
    io.err << set.error().message() << "\n";
    return 1;
  }
  io.err << fmt::format("{}: password set for {}\n", users_file, user);
  return 0;
}

}  // namespace zarvo::app
