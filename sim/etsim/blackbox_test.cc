// Black-box tests of the built 32-bit etsim: the real program, started under
// its engine names, talked to over UDP and standard input.
#include <arpa/inet.h>
#include <elf.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string BuildDir() {
  const char* dir = std::getenv("ZARVO_BUILD_DIR");
  return dir ? dir : ".";
}

std::string SourceDir() {
  const char* dir = std::getenv("ZARVO_SOURCE_DIR");
  return dir ? dir : ETSIM_SOURCE_DIR;
}

class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array, not a
    // pointer to a literal.
    char pattern[] = "/tmp/etsim-blackbox-XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload keeps remove_all from throwing out of the destructor.
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A copy of etsim under an engine's file name, so that the name decides.
std::string EngineCopy(const TempDir& dir, const std::string& name) {
  std::string path = dir.path() + "/" + name;
  // Overwriting lets a test make the same engine name twice in one directory, as the crash test
  // does. The earlier engine must have ended by then, since Linux refuses to write to a program
  // file that is being run.
  fs::copy_file(BuildDir() + "/bin/etsim", path, fs::copy_options::overwrite_existing);
  return path;
}

// A running etsim with its stdin and stderr on pipes. Its stderr is
// gathered by a thread; the port comes from the "Opening IP socket" line
// (net_port 0 picks a free one).
class Engine {
 public:
  // Forks and execs the program; the parent keeps the write end of its stdin and the read end of
  // its stderr. Failures are reported with EXPECT, because ASSERT returns from the function and
  // cannot be used in a constructor.
  Engine(const std::string& binary, std::vector<std::string> args) {
    int in[2];
    int err[2];
    // Close-on-exec keeps these pipe ends out of this program and of those that other Engines
    // start. The copies made by dup2 do not carry the flag, so descriptors 0 and 2 survive the
    // exec.
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    std::vector<std::string> argv = {binary};
    // Without a binfmt registration the kernel cannot run 32-bit x86
    // programs here: go through the emulator by hand.
    if (!fs::exists("/proc/sys/fs/binfmt_misc/qemu-i386") &&
        fs::exists("/usr/bin/qemu-i386-static")) {
      // The engine copy becomes the emulator's first argument, so it is still started by its
      // engine name.
      argv.insert(argv.begin(), "/usr/bin/qemu-i386-static");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(err[1], 2);
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      // execv wants a null-terminated array of char pointers. These point into argv, which has to
      // stay unchanged until the call.
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
      // from the test process; Wait() then shows code 127.
      _exit(127);
    }
    close(in[0]);
    // The parent must drop its copy of the write end, or the reader would get no end of file when
    // the engine dies and closed_ would stay false.
    close(err[1]);
    stdin_ = in[1];
    // Started in the constructor's body, when the mutex, condition variable and console string
    // already exist, although they are declared after reader_.
    reader_ = std::thread([this, fd = err[0]] { Read(fd); });
  }

  // An engine not yet reaped is killed, which closes its stderr and gives the reader its end of
  // file, so that the join returns. The check of status_ keeps the signal from going to a process
  // id that was already given back.
  ~Engine() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (stdin_ >= 0) close(stdin_);
    if (reader_.joinable()) reader_.join();
  }

  // Waits until the console holds `text` (from `from` on); its position.
  size_t WaitFor(const std::string& text, size_t from = 0, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(mu_);
    size_t at = std::string::npos;
    // The whole console is searched again after new output, so a text split over two reads is
    // still found. A closed stderr ends the wait early, since nothing more can arrive.
    cv_.wait_for(lock, limit, [&] {
      at = console_.find(text, from);
      return at != std::string::npos || closed_;
    });
    if (at == std::string::npos) at = console_.find(text, from);
    // A miss fails the test without stopping it; the caller then gets npos.
    EXPECT_NE(at, std::string::npos) << "no \"" << text << "\" in:\n" << console_;
    return at;
  }

  // Waits for a map to be up and returns the UDP port.
  int Ready() {
    // The second search starts at the port line, so a separator printed earlier does not count as
    // the sign that the map is up.
    size_t at = WaitFor("Opening IP socket: ");
    WaitFor("-----------------------------------\n", at);
    std::smatch match;
    // The match holds iterators into the searched string, so the copy needs a name and must
    // outlive it. From "Opening IP socket: host:40123" the group takes 40123; without a match the
    // port is 0.
    std::string console = Console();
    EXPECT_TRUE(std::regex_search(console, match, std::regex("Opening IP socket: [^:]*:(\\d+)")));
    return match.empty() ? 0 : std::stoi(match[1]);
  }

  void Input(const std::string& line) {
    std::string text = line + "\n";
    EXPECT_EQ(write(stdin_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

  // Waits for the process to end (its stderr closes first) and returns the
  // raw wait status.
  int Wait() {
    {
      std::unique_lock lock(mu_);
      // Once closed_ is set the reader has stored the last output, so a Console() call after this
      // shows the final messages too.
      cv_.wait_for(lock, 20s, [&] { return closed_; });
    }
    // A process can be reaped only once, so the status is kept for later calls and for the
    // destructor.
    if (!status_) {
      int status = 0;
      waitpid(pid_, &status, 0);
      status_ = status;
    }
    return *status_;
  }

  std::string Console() {
    std::lock_guard lock(mu_);
    return console_;
  }
  pid_t pid() const { return pid_; }
  int stdin_fd() const { return stdin_; }

 private:
  void Read(int fd) {
    char buffer[4096];
    for (;;) {
      // Reads without holding the lock, so WaitFor() and Console() can go on while the engine is
      // silent.
      ssize_t n = read(fd, buffer, sizeof(buffer));
      std::lock_guard lock(mu_);
      if (n <= 0) {
        // End of file and a read error both count as closed. Waiters are woken so that they need
        // not sit out their time limit.
        closed_ = true;
        cv_.notify_all();
        break;
      }
      console_.append(buffer, static_cast<size_t>(n));
      cv_.notify_all();
    }
    close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  // Empty until the process has been reaped, then its raw wait status.
  std::optional<int> status_;
  std::thread reader_;
  std::mutex mu_;  // guards console_ and closed_
  std::condition_variable cv_;
  std::string console_;
  bool closed_ = false;
};

// One UDP socket talking to the engine on loopback.
class Udp {
 public:
  explicit Udp(int port) : port_(port) { fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }
  ~Udp() { close(fd_); }

  void Send(const std::string& text) {
    // Four 0xff bytes mark a connectionless packet in the Quake 3 protocol. Answers start with
    // them too, and Ask() strips them.
    std::string bytes = "\xff\xff\xff\xff" + text;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }

  struct Datagram {
    int port;
    std::string bytes;
  };
  // Datagrams until none came for `idle` (or none at all within `first`).
  std::vector<Datagram> Receive(std::chrono::milliseconds first = 5s,
                                std::chrono::milliseconds idle = 300ms) {
    std::vector<Datagram> got;
    for (;;) {
      pollfd p{fd_, POLLIN, 0};
      // With the defaults, a request without an answer costs 5 s, and an answered one ends after
      // 300 ms of silence.
      auto wait = got.empty() ? first : idle;
      if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return got;
      char buffer[65536];
      sockaddr_in from{};
      socklen_t size = sizeof(from);
      ssize_t n =
          recvfrom(fd_, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&from), &size);
      if (n < 0) return got;
      got.push_back({ntohs(from.sin_port), std::string(buffer, static_cast<size_t>(n))});
    }
  }

  // A request and the answer payloads from the engine's port, prefix removed.
  // Remote-console requests keep 600 ms apart: the stock engine drops any
  // that comes within 500 ms of the last one.
  std::vector<std::string> Ask(const std::string& text) {
    // The time belongs to this socket: a new Udp knows nothing of requests sent through another
    // one. It starts at the clock's epoch, so the first request normally goes out at once.
    if (text.rfind("rcon", 0) == 0) {
      std::this_thread::sleep_until(last_rcon_ + 600ms);
      last_rcon_ = std::chrono::steady_clock::now();
    }
    Send(text);
    std::vector<std::string> payloads;
    for (const Datagram& d : Receive()) {
      // Packets from another port or without the prefix are dropped silently, so a test of stray
      // packets has to use Send() and Receive().
      if (d.port == port_ && d.bytes.rfind("\xff\xff\xff\xff", 0) == 0)
        payloads.push_back(d.bytes.substr(4));
    }
    return payloads;
  }
  // Joins the payloads of one answer, which may be split even inside a line. Each starts with its
  // own "print\n", whose 6 bytes are cut off. The password is the one set in BaseArgs().
  std::string Rcon(const std::string& command) {
    std::string text;
    for (const std::string& payload : Ask("rcon pw " + command)) {
      EXPECT_THAT(payload, StartsWith("print\n"));
      text += payload.substr(6);
    }
    return text;
  }

 private:
  int port_;
  int fd_;
  std::chrono::steady_clock::time_point last_rcon_;
};

// Port 0 lets engines run side by side without clashing, and the home path lies in the test's own
// directory. Tests append their own settings and, where they want a map, +map after them.
std::vector<std::string> BaseArgs(const TempDir& dir) {
  return {"+set", "dedicated",     "1",
          "+set", "fs_basepath",   dir.path(),
          "+set", "fs_homepath",   dir.path() + "/home",
          "+set", "net_ip",        "127.0.0.1",
          "+set", "net_port",      "0",
          "+set", "ttycon",        "0",
          "+set", "com_ansiColor", "0",
          "+set", "rconpassword",  "pw"};
}

TEST(BlackboxTest, IsAStatic32BitProgram) {
  std::ifstream in(BuildDir() + "/bin/etsim", std::ios::binary);
  // Zero-filled, so a file that cannot be read fails the class check.
  Elf32_Ehdr header{};
  in.read(reinterpret_cast<char*>(&header), sizeof(header));
  EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS32);
  EXPECT_EQ(header.e_machine, EM_386);
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf32_Phdr program{};
    // Program headers form an array at e_phoff with e_phentsize bytes for each entry. A PT_INTERP
    // entry names the dynamic loader, which a static program does without.
    in.seekg(header.e_phoff + i * header.e_phentsize);
    in.read(reinterpret_cast<char*>(&program), sizeof(program));
    EXPECT_NE(program.p_type, static_cast<Elf32_Word>(PT_INTERP)) << "not static";
  }
}

TEST(BlackboxTest, BothEnginesAnswerInTheirFormatsAndQuit) {
  struct Case {
    const char* file;
    const char* bad_password;
    const char* status_start;
    const char* cvarlist_end;
  };
  const Case cases[] = {
      {"etded.x86", "Bad rconpassword.\n", "map: oasis\nnum score ping name            lastmsg",
       " cvar indexes\n"},
      {"etlded.i386", "Bad rconpassword\n", "cpu server utilization: 0 %\n", " cvar indexes\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Declared before the engine and so destroyed after it: the process has ended before its files
    // are removed.
    TempDir dir;
    std::vector<std::string> args = BaseArgs(dir);
    args.insert(args.end(), {"+set", "sim_players", "2", "+map", "oasis"});
    Engine engine(EngineCopy(dir, c.file), args);
    Udp udp(engine.Ready());
    std::vector<std::string> status = udp.Ask("getstatus x");
    ASSERT_EQ(status.size(), 1u);
    EXPECT_THAT(status[0], StartsWith("statusResponse\n\\"));
    std::vector<std::string> info = udp.Ask("getinfo zarvo");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_THAT(info[0], HasSubstr("\\challenge\\zarvo\\"));
    EXPECT_THAT(udp.Rcon("status"), StartsWith(c.status_start));
    std::string cvars = udp.Rcon("cvarlist");
    // This line is printed last, so finding it at the end shows that the tail of a long answer was
    // gathered too.
    EXPECT_THAT(cvars, EndsWith(c.cvarlist_end));
    EXPECT_THAT(cvars, HasSubstr("sv_hostname"));
    // Sent through Ask(), because Rcon() would put in the right password.
    EXPECT_EQ(udp.Ask("rcon wrong status"),
              std::vector<std::string>{std::string("print\n") + c.bad_password});
    engine.Input("quit");
    int status_code = engine.Wait();
    EXPECT_TRUE(WIFEXITED(status_code));
    EXPECT_EQ(WEXITSTATUS(status_code), 0);
  }
}

// One read of standard input per frame, of 256 bytes (stock) or 512
// (ET: Legacy), whose last byte is dropped.
TEST(BlackboxTest, ReadsStdinInFramesOfItsOwnSize) {
  for (const char* file : {"etded.x86", "etlded.i386"}) {
    SCOPED_TRACE(file);
    TempDir dir;
    std::vector<std::string> args = BaseArgs(dir);
    args.insert(args.end(), {"+map", "oasis"});
    Engine engine(EngineCopy(dir, file), args);
    Udp udp(engine.Ready());
    // Each write ends with a flood line, so that its reading shows.
    // Blanks fill the line, so that the value stays short enough for an answer.
    engine.Input("set long " + std::string(200, ' ') + std::string(90, 'x') + ";sim_flood 1");
    // Waiting for the flood line keeps the second text from joining the first in one read.
    size_t seen = engine.WaitFor("etsim flood 00000001");
    std::string text = "sim_flood 1;set short nonewline";
    // Written straight to the descriptor: Input() would add a newline, and that would be the byte
    // dropped instead of the last "e".
    EXPECT_EQ(write(engine.stdin_fd(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
    engine.WaitFor("etsim flood 00000001", seen + 1);
    // Before the x's come 9 + 200 = 209 bytes. The stock engine keeps 255 of the 256 it reads,
    // which leaves 255 - 209 = 46 x's; the rest of the line arrives with the next read. The whole
    // line has 312 bytes, so ET: Legacy reads it at once, drops only the newline and keeps all 90.
    std::string expected =
        std::string(file) == "etded.x86" ? std::string(256 - 1 - 209, 'x') : std::string(90, 'x');
    EXPECT_THAT(udp.Rcon("long"), HasSubstr("\"" + expected + "^7\""));
    EXPECT_THAT(udp.Rcon("short"), HasSubstr("\"nonewlin^7\""));
  }
}

TEST(BlackboxTest, IgnoresTermOnlyWhenTold) {
  TempDir dir;
  std::vector<std::string> args = BaseArgs(dir);
  args.insert(args.end(), {"+set", "sim_ignore_term", "1", "+map", "oasis"});
  Engine engine(EngineCopy(dir, "etlded.i386"), args);
  Udp udp(engine.Ready());
  kill(engine.pid(), SIGTERM);
  // A successful set prints nothing, so the joined answer is empty.
  EXPECT_THAT(udp.Rcon("sim_ignore_term 0"), "");  // still there to answer
  kill(engine.pid(), SIGTERM);
  int status = engine.Wait();
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(engine.Console(), HasSubstr("Received signal 15, exiting...\n"));
}

TEST(BlackboxTest, CrashesWithACodeOrASignal) {
  TempDir dir;
  {
    // There is no Ready() here, because the process ends by itself with the cvar's value as its
    // exit code. The block destroys this engine before the same file name is copied again.
    std::vector<std::string> args = BaseArgs(dir);
    args.insert(args.end(), {"+set", "sim_crash", "7"});
    Engine engine(EngineCopy(dir, "etded.x86"), args);
    int status = engine.Wait();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
  }
  std::vector<std::string> args = BaseArgs(dir);
  args.insert(args.end(), {"+map", "oasis"});
  Engine engine(EngineCopy(dir, "etded.x86"), args);
  Udp udp(engine.Ready());
  engine.Input("sim_crash_signal 11");
  int status = engine.Wait();
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
}

TEST(BlackboxTest, StrayDatagramsComeBeforeTheAnswer) {
  TempDir dir;
  std::vector<std::string> args = BaseArgs(dir);
  args.insert(args.end(), {"+set", "sim_stray", "2", "+map", "oasis"});
  Engine engine(EngineCopy(dir, "etlded.i386"), args);
  int port = engine.Ready();
  Udp udp(port);
  udp.Send("getinfo x");
  std::vector<Udp::Datagram> got = udp.Receive();
  // With sim_stray 2 the first stray comes from the engine's own port but lacks the prefix, and
  // the second comes from another port. ASSERT stops the test here, since the indexes below need
  // all three datagrams.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].port, port);
  EXPECT_THAT(got[0].bytes, StartsWith("stray 0 "));
  EXPECT_NE(got[1].port, port);
  EXPECT_EQ(got[2].port, port);
  EXPECT_THAT(got[2].bytes, StartsWith("\xff\xff\xff\xffinfoResponse\n"));
}

TEST(BlackboxTest, DemoInstallationRuns) {
  TempDir dir;
  std::string script = SourceDir() + "/scripts/demo-install";
  std::string command =
      script + " --build-dir " + BuildDir() + "/bin " + dir.path() + "/demo >/dev/null";
  // Only the script's standard output is discarded, so its error messages still reach the test
  // log.
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(std::system(command.c_str()), 0);  // again: refreshes in place
  std::string base = dir.path() + "/demo/base";
  std::string home = dir.path() + "/demo/home";
  for (const char* file :
       {"etmain/pak0.pk3", "etmain/pak1.pk3", "etmain/pak2.pk3", "etmain/mp_bin.pk3"}) {
    std::ifstream pk3(base + "/" + file, std::ios::binary);
    std::string magic(2, '\0');
    // Pk3 files are zip archives, which start with "PK". A missing file leaves two zero bytes and
    // fails as well.
    pk3.read(magic.data(), 2);
    EXPECT_EQ(magic, "PK") << file;
  }
  for (const char* mod : {"legacy", "nq", "jaymod"}) {
    EXPECT_TRUE(fs::is_regular_file(home + "/" + mod + "/qagame.mp.i386.so")) << mod;
  }
  // These arguments hold no +map: server.cfg has to start one, or Ready() would run into its time
  // limit.
  Engine engine(base + "/etded.x86",
                {"+set", "dedicated",      "1",         "+set",  "fs_basepath",  base,
                 "+set", "fs_homepath",    home,        "+set",  "fs_game",      "legacy",
                 "+set", "net_ip",         "127.0.0.1", "+set",  "net_port",     "0",
                 "+set", "omnibot_enable", "1",         "+set",  "omnibot_path", home + "/omni-bot",
                 "+set", "ttycon",         "0",         "+exec", "server.cfg"});
  Udp udp(engine.Ready());
  engine.WaitFor("Omni-bot 0.88 initialized");
  std::vector<std::string> status = udp.Ask("getstatus");
  ASSERT_EQ(status.size(), 1u);
  EXPECT_THAT(status[0], HasSubstr("\\sv_hostname\\^1zarvo ^7demo ^4server\\"));
  EXPECT_THAT(status[0], HasSubstr("\\mapname\\oasis\\"));
}

}  // namespace
