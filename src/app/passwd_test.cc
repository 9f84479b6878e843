/*
 * Checks the passwd command in three ways: called in this process with a pipe as its input, run as
 * the built program on a pseudo-terminal, and run as many overlapping processes on one users file.
 * runPasswd serves the first way. Terminal serves the second: a test waits for a prompt, types an
 * answer and at the end collects the exit status. The tests that need the built program find it
 * through zarvoBinary and skip themselves when the environment names none.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/cli.h"
#include "auth/password.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"

namespace zarvo::app {
namespace {

namespace fs = std::filesystem;

constexpr char kUsageStart[] =
    "Usage: zarvo passwd [--force] [--users-file <file>] <user>\n\n"
    "The password is read from the terminal (twice), or from the first line of stdin.\n"
    "With the package: runuser -u et -- zarvo passwd <user>\n"
    "  -users-file string\n";

struct Finished {
  int status;
  std::string err;
};

// Runs passwd in this process with `input` piped to its standard input.
Finished runPasswd(const std::vector<std::string>& args, const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  // Nothing reads the pipe until passwd is called below, so the whole input must fit the pipe's
  // buffer or this write would block for good. The longest input here is 4098 bytes. Closing the
  // write end afterwards is what gives passwd an end of file.
  EXPECT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(fds[1]);
  std::ostringstream out, err;
  Io io{out, err};
  io.in = fds[0];
  int status = passwd(args, io);
  ::close(fds[0]);
  // Checked on each run, -h included: whatever passwd has to say goes to the error stream.
  EXPECT_EQ(out.str(), "");
  return {status, err.str()};
}

// A file that cannot be opened reads as "".
std::string readText(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path).rdbuf();
  return out.str();
}

TEST(PasswdTest, ArgumentErrorsExitTwoBeforeReadingThePassword) {
  testing::TempDir dir;
  std::string users = dir.file("users");
  // In turn: no arguments at all, a users file without a user, and two users where one is
  // expected.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"--users-file", users}, {"--users-file", users, "alice", "bob"}}) {
    Finished r = runPasswd(args, "long enough\n");
    EXPECT_EQ(r.status, 2);
    // rfind with position 0 can match at the start only, so this is a prefix test: the flag list
    // after kUsageStart may grow without breaking it.
    EXPECT_EQ(r.err.rfind(kUsageStart, 0), 0u) << r.err;
    EXPECT_NE(r.err.find("accept a password shorter than 8 characters"), std::string::npos);
  }
  // A space, the colon that separates the fields of the users file, an empty name and a letter
  // outside ASCII.
  for (const char* name : {"a b", "al:ice", "", "caf\xc3\xa9"}) {
    Finished r = runPasswd({"--users-file", users, name}, "long enough\n");
    EXPECT_EQ(r.status, 2) << name;
    EXPECT_EQ(r.err, "username: letters, digits, '.', '_' and '-' only\n") << name;
  }
  EXPECT_EQ(runPasswd({"--force=maybe", "alice"}, "").status, 2);
  EXPECT_EQ(runPasswd({"-h"}, "").status, 0);
  EXPECT_FALSE(fs::exists(users));
}

TEST(PasswdTest, SetsThePasswordFromTheFirstLineOfStdin) {
  testing::TempDir dir;
  std::string users = dir.file("users");
  // The temporary stream is closed at the end of this statement, so the text is on disk before
  // passwd reads it.
  std::ofstream(users) << "# zarvo users\nbob:x\n";
  // The carriage return belongs to the line ending, not to the password, and the second line is
  // ignored: "correct horse" alone must verify below.
  Finished r = runPasswd({"--users-file", users, "alice"}, "correct horse\r\nsecond line\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, users + ": password set for alice\n");
  Result<auth::Users> read = auth::readUsers(users);
  ASSERT_TRUE(read);
  EXPECT_TRUE(auth::verifyPassword("correct horse", read->at("alice")));
  // The comment and bob's entry must survive unchanged, with alice's line added after them.
  EXPECT_EQ(readText(users).rfind("# zarvo users\nbob:x\nalice:pbkdf2-sha256$600000$", 0), 0u);
}

TEST(PasswdTest, RefusesShortMissingAndOverlongPasswords) {
  testing::TempDir dir;
  std::string users = dir.file("users");
  struct Case {
    std::vector<std::string> flags;
    std::string input;
    std::string err;
  };
  // "seven77" has 7 characters, one too few, and no newline: the end of input ends the line too.
  // 4097 characters are one more than the limit. --force lifts the minimum length but still
  // refuses an empty password, and no input at all is reported apart from an empty line.
  const Case cases[] = {
      {{}, "four\n", "password shorter than 8 characters (--force to accept it)\n"},
      {{}, "seven77", "password shorter than 8 characters (--force to accept it)\n"},
      {{}, "", "no password on stdin\n"},
      {{"--force"}, "", "no password on stdin\n"},
      {{"--force"}, "\n", "empty password\n"},
      {{}, std::string(4097, 'x') + "\n", "password longer than 4096 bytes\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--users-file", users, "alice"});
    Finished r = runPasswd(args, c.input);
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(r.err, c.err) << c.input.substr(0, 20);
  }
  // Must stay ahead of the forced run, which does create the file.
  EXPECT_FALSE(fs::exists(users));

  Finished forced = runPasswd({"--force", "--users-file", users, "alice"}, "four");
  ASSERT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(auth::readUsers(users)->count("alice"), 1u);
}

TEST(PasswdTest, FolderChecks) {
  testing::TempDir dir;
  std::string missing = dir.file("nowhere/users");
  Finished r = runPasswd({"--users-file", missing, "alice"}, "long enough\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "stat " + dir.file("nowhere") +
                       ": no such file or directory: the folder of the users file "
                       "(--users-file, default /etc/zarvo/users: zarvo's package creates it)\n");

  if (::geteuid() != 0) GTEST_SKIP() << "the owner check needs root";
  // The space in the folder's name shows that the suggested command puts the path in quotes.
  std::string folder = dir.file("et home");
  fs::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  std::string users = folder + "/users";
  Finished as_root = runPasswd({"--users-file", users, "alice"}, "long enough\n");
  EXPECT_EQ(as_root.status, 1);
  // A system without an account for this id gives null, and the message then has to show the bare
  // number.
  struct passwd* owner = ::getpwuid(65534);
  std::string name = owner != nullptr ? owner->pw_name : "65534";
  EXPECT_EQ(as_root.err, folder + " belongs to " + name + ": run as them, runuser -u " + name +
                             " -- zarvo passwd --users-file '" + users +
                             "' <user> (a file written by root would be unreadable to zarvo)\n");
  EXPECT_FALSE(fs::exists(users));
}

// The real program on a pseudo-terminal: the parent keeps the terminal's
// slave side open to look at its echo flag.
class Terminal {
 public:
  explicit Terminal(const std::vector<std::string>& args) {
    EXPECT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    // The child needs a session of its own before it can take the slave as controlling terminal,
    // and without a controlling terminal a typed ^C would send no SIGINT. If the program cannot be
    // started, the child leaves with 127 instead of running on as a second copy of the test.
    if (pid_ == 0) {
      ::setsid();
      ::ioctl(slave_, TIOCSCTTY, 0);
      ::dup2(slave_, 0);
      ::dup2(slave_, 1);
      ::dup2(slave_, 2);
      ::close(master_);
      ::close(slave_);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~Terminal() {
    // wait() sets pid_ to -1 once the child is reaped. The guard matters, because kill() with -1
    // signals every process the caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  // Everything the program wrote until `text` appears; fails after 120 s
  // (the password's hash takes seconds on a busy machine under sanitizers).
  std::string readUntil(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // The search starts behind the previous match, so an earlier prompt cannot satisfy a later
    // call. Call this before wait(), while pid_ still names the child.
    while (output_.find(text, seen_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{master_, POLLIN, 0};
      // The time left is worked out anew on each round, so output that trickles in does not extend
      // the deadline. As slave_ stays open here, a program that exits without writing the text
      // does not close the terminal, and the wait lasts until the deadline.
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        ADD_FAILURE() << "no " << text << " in " << output_;
        ::kill(pid_, SIGKILL);  // so that wait() returns
        return output_;
      }
      char buf[512];
      ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) {
        ADD_FAILURE() << "terminal closed before " << text;
        ::kill(pid_, SIGKILL);
        return output_;
      }
      output_.append(buf, static_cast<size_t>(n));
    }
    // A read may bring more than the awaited text. The rest stays in output_ behind seen_ for the
    // next call.
    seen_ = output_.find(text, seen_) + text.size();
    return output_;
  }

  void type(const std::string& keys) {
    EXPECT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }

  bool echoOn() const {
    // Both sides of the terminal share one set of flags, and the open slave_ keeps them readable
    // after the program has exited.
    termios t{};
    EXPECT_EQ(::tcgetattr(slave_, &t), 0);
    return (t.c_lflag & ECHO) != 0;
  }

  int wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    pid_ = -1;
    // Like a shell, death by a signal becomes 128 plus its number: 137 after the SIGKILL of a
    // failed readUntil.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Holds what readUntil has read, so anything written after the last awaited text is not in it.
  const std::string& output() const { return output_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

// The built program: $ZARVO_BIN, else the one of $ZARVO_BUILD_DIR.
std::string zarvoBinary() {
  if (const char* bin = std::getenv("ZARVO_BIN"); bin != nullptr) return bin;
  if (const char* build = std::getenv("ZARVO_BUILD_DIR"); build != nullptr) {
    return std::string(build) + "/bin/zarvo";
  }
  return "";
}

TEST(PasswdTerminalTest, ReadsTwiceWithEchoOffAndAlwaysTurnsItBackOn) {
  std::string bin = zarvoBinary();
  if (bin.empty()) GTEST_SKIP() << "neither ZARVO_BIN nor ZARVO_BUILD_DIR is set";
  ASSERT_TRUE(fs::exists(bin)) << bin;
  testing::TempDir dir;
  std::string users = dir.file("users");

  {
    Terminal differ({bin, "passwd", "--users-file", users, "alice"});
    differ.readUntil("Password: ");
    // The prompt must come after echo is turned off, or keys typed on seeing it could still be
    // shown.
    EXPECT_FALSE(differ.echoOn());
    differ.type("first secret\n");
    differ.readUntil("Again: ");
    differ.type("second secret\n");
    differ.readUntil("passwords differ");
    EXPECT_EQ(differ.wait(), 1);
    EXPECT_TRUE(differ.echoOn());
    // Had the terminal echoed either password, the word would be in the output.
    EXPECT_EQ(differ.output().find("secret"), std::string::npos) << differ.output();
  }
  {
    Terminal interrupted({bin, "passwd", "--users-file", users, "alice"});
    interrupted.readUntil("Password: ");
    EXPECT_FALSE(interrupted.echoOn());
    interrupted.type("\x03");  // ^C: SIGINT to the terminal's foreground
    interrupted.readUntil("interrupted");
    // Status 1 means the program handled the signal and exited by itself; killed by SIGINT, it
    // would give 130.
    EXPECT_EQ(interrupted.wait(), 1);
    EXPECT_TRUE(interrupted.echoOn());
  }
  EXPECT_FALSE(fs::exists(users));
  {
    Terminal good({bin, "passwd", "--users-file", users, "alice"});
    good.readUntil("Password: ");
    good.type("the same secret\n");
    good.readUntil("Again: ");
    good.type("the same secret\n");
    good.readUntil("password set for alice");
    EXPECT_EQ(good.wait(), 0);
    EXPECT_TRUE(good.echoOn());
    EXPECT_EQ(good.output().find("secret"), std::string::npos) << good.output();
  }
  EXPECT_TRUE(auth::verifyPassword("the same secret", auth::readUsers(users)->at("alice")));
}

// Each run reads, changes and replaces the file; runs that overlap must not
// drop each other's users.
TEST(PasswdProcessTest, ConcurrentRunsLoseNoUser) {
  std::string bin = zarvoBinary();
  if (bin.empty()) GTEST_SKIP() << "neither ZARVO_BIN nor ZARVO_BUILD_DIR is set";
  ASSERT_TRUE(fs::exists(bin)) << bin;
  testing::TempDir dir;
  std::string users = dir.file("users");
  constexpr int kRuns = 20;
  std::vector<pid_t> pids;
  for (int i = 0; i < kRuns; ++i) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string line = "password number " + std::to_string(i) + "\n";
    // The line waits in the pipe before the child exists, and the write end is closed before the
    // fork, so the child inherits no writer and sees the end of its input.
    ASSERT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
    ::close(fds[1]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::dup2(fds[0], STDIN_FILENO);
      std::string user = "user" + std::to_string(i);
      ::execl(bin.c_str(), bin.c_str(), "passwd", "--users-file", users.c_str(), user.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[0]);
    pids.push_back(pid);
  }
  // The children run side by side; waiting in starting order is fine, since one that ends early
  // keeps its status until it is asked for.
  for (pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Result<auth::Users> written = auth::readUsers(users);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->size(), static_cast<size_t>(kRuns));
  // The count shows that no entry was lost; this shows that an entry also kept the password of its
  // own run.
  EXPECT_TRUE(auth::verifyPassword("password number 7", written->at("user7")));
}

}  // namespace
}  // namespace zarvo::app
