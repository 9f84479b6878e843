#include "supervisor/spawn.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/syserror.h"

extern char** environ;

namespace zarvo::supervisor {

namespace {

// The attributes of the child: a new process group, no blocked signal, every
// signal at its default action (the program itself blocks the signals it
// waits for, and a child must not inherit that).
class SpawnAttr {
 public:
  SpawnAttr() {
    posix_spawnattr_init(&attr_);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setpgroup(&attr_, 0);
    posix_spawnattr_setflags(
        &attr_, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Pointers into `strings`, ended by a null pointer, for argv and envp.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Result<pid_t> spawnProcess(const ProcessSpec& spec, int stdin_fd, int output_fd) {
  FileActions actions;
  // The pipe ends are numbered 3 or above (makePipe), so each dup2 clears
  // close-on-exec on the copy; closefrom then drops anything inherited by
  // mistake, such as a library's descriptor opened without close-on-exec.
  posix_spawn_file_actions_adddup2(actions.get(), stdin_fd, 0);
  posix_spawn_file_actions_adddup2(actions.get(), output_fd, 1);
  posix_spawn_file_actions_adddup2(actions.get(), output_fd, 2);
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (!spec.Dir.empty()) posix_spawn_file_actions_addchdir_np(actions.get(), spec.Dir.c_str());
  SpawnAttr attr;

  std::vector<std::string> args;
  args.push_back(spec.Path);
  args.insert(args.end(), spec.Args.begin(), spec.Args.end());
  std::vector<char*> argv = cStrings(args);
  std::vector<std::string> env = spec.Env.value_or(std::vector<std::string>());
  std::vector<char*> envp = cStrings(env);

  pid_t pid = 0;
  int err = posix_spawn(&pid, spec.Path.c_str(), actions.get(), attr.get(), argv.data(),
                        spec.Env ? envp.data() : environ);
  if (err != 0) return fail(errnoError(err, "start " + spec.Path));
  return pid;
}

zarvo::Status waitExited(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return fail(errnoError(errno, "waitid"));
  }
  return {};
}

Result<int> reapExited(pid_t pid) {
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid, &status, WNOHANG)) < 0) {
    if (errno != EINTR) return fail(errnoError(errno, "wait"));
  }
  if (got == 0) return failf("wait: process {} has not exited", pid);
  return status;
}

}  // namespace zarvo::supervisor
