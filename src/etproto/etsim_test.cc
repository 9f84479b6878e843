// The game clients of both engines against the engine simulator, a real
// 32-bit program speaking the engines' UDP protocol. Skipped when there is
// no built simulator at $ZARVO_ETSIM (or in $ZARVO_BUILD_DIR/bin).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/temp_dir.h"
#include "etproto/game.h"
#include "etproto/game_client.h"
#include "etproto/text.h"

namespace zarvo::etproto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The simulator, started under an engine's file name, with its standard
// error gathered by a thread of its own.
class Engine {
 public:
  Engine(const std::string& binary, std::vector<std::string> args) {
    std::vector<std::string> argv{binary};
    // Without a binfmt entry the kernel cannot run the 32-bit program itself.
    if (!fs::exists("/proc/sys/fs/binfmt_misc/qemu-i386") &&
        fs::exists("/usr/bin/qemu-i386-static")) {
      argv.insert(argv.begin(), "/usr/bin/qemu-i386-static");
    }
    argv.insert(argv.end(), args.begin(), args.end());
    int in[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(err[1], 2);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(raw[0], raw.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(err[1]);
    stdin_ = in[1];
    reader_ = std::thread([this, fd = err[0]] { read(fd); });
  }

  ~Engine() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(stdin_);
    reader_.join();
  }

  // Waits until the console holds `text` `count` times; the console so far.
  std::string waitFor(const std::string& text, int count = 1) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 30s, [&] {
      int seen = 0;
      for (std::size_t at = console_.find(text); at != std::string::npos;
           at = console_.find(text, at + 1)) {
        ++seen;
      }
      return closed_ || seen >= count;
    });
    return console_;
  }

  // The UDP address once a map is up ("Opening IP socket", then the line
  // of dashes after the map loaded).
  std::string ready() {
    waitFor("-----------------------------------\n");
    std::smatch match;
    std::string console = waitFor("Opening IP socket: ");
    if (!std::regex_search(console, match, std::regex("Opening IP socket: ([0-9.]+:[0-9]+)"))) {
      ADD_FAILURE() << "no address in:\n" << console;
      return "";
    }
    return match[1];
  }

 private:
  void read(int fd) {
    char buffer[4096];
    while (true) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      std::lock_guard lock(mu_);
      if (n <= 0) {
        closed_ = true;
        cv_.notify_all();
        break;
      }
      console_.append(buffer, static_cast<std::size_t>(n));
      cv_.notify_all();
    }
    ::close(fd);
  }

  pid_t pid_ = -1;
  int stdin_ = -1;
  std::thread reader_;
  std::mutex mu_;               // guards console_ and closed_
  std::condition_variable cv_;  // signalled when either changes
  std::string console_;
  bool closed_ = false;
};

// $ZARVO_ETSIM, else the simulator of this build tree.
std::string etsimPath() {
  if (const char* path = std::getenv("ZARVO_ETSIM")) return path;
  if (const char* dir = std::getenv("ZARVO_BUILD_DIR")) return std::string(dir) + "/bin/etsim";
  return "";
}

struct Flavour {
  const char* file;
  std::unique_ptr<GameClient> (*client)();

  friend void PrintTo(const Flavour& f, std::ostream* os) { *os << f.file; }
};

class EtsimTest : public ::testing::TestWithParam<Flavour> {
 protected:
  void SetUp() override {
    std::string etsim = etsimPath();
    if (etsim.empty() || !fs::exists(etsim)) GTEST_SKIP() << "no etsim at \"" << etsim << "\"";
    binary_ = dir_.path() + "/" + GetParam().file;
    fs::copy_file(etsim, binary_);
  }

  std::vector<std::string> args(std::vector<std::string> more) const {
    std::vector<std::string> all{"+set", "dedicated",     "1",
                                 "+set", "fs_basepath",   dir_.path(),
                                 "+set", "fs_homepath",   dir_.path() + "/home",
                                 "+set", "net_ip",        "127.0.0.1",
                                 "+set", "net_port",      "0",
                                 "+set", "com_ansiColor", "0",
                                 "+set", "rconpassword",  "secret"};
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }

  zarvo::testing::TempDir dir_;
  std::string binary_;
};

TEST_P(EtsimTest, StatusConsoleAndCvars) {
  Engine engine(binary_,
                args({"+set", "sim_players", "3", "+set", "sim_bots", "2", "+set", "sv_hostname",
                      "^1Zarvo ^7Test", "+set", "g_gametype", "3", "+map", "oasis"}));
  std::string address = engine.ready();
  std::string console = engine.waitFor("ClientConnect: ", 5);
  std::unique_ptr<GameClient> game = GetParam().client();
  Context ctx = Context::background().withTimeout(20s);

  Result<Status> status = game->GetStatus(ctx, address);
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->cvars.at("sv_hostname"), "^1Zarvo ^7Test");
  EXPECT_EQ(GametypeOf(status->cvars), (Gametype{3, "stopwatch"}));
  EXPECT_FALSE(ModOf(status->cvars).name.empty());
  ASSERT_EQ(status->players.size(), 5u);

  Result<RconStatus> table = game->RconStatus(ctx, address, "secret");
  ASSERT_TRUE(table) << table.error().message();
  EXPECT_EQ(table->map, "oasis");
  ASSERT_EQ(table->players.size(), 5u);
  int bots = 0;
  std::vector<std::string> status_names, table_names;
  for (const StatusPlayer& p : status->players) status_names.push_back(p.name);
  for (const RconPlayer& p : table->players) {
    bots += p.Bot();
    table_names.push_back(p.name);
  }
  EXPECT_EQ(bots, 2);
  std::sort(status_names.begin(), status_names.end());
  std::sort(table_names.begin(), table_names.end());
  EXPECT_EQ(table_names, status_names) << "the console's names are the status names";

  Result<InfoMap> cvars = game->Cvars(ctx, address, "secret");
  ASSERT_TRUE(cvars) << cvars.error().message();
  EXPECT_EQ(cvars->at("sv_hostname"), "^1Zarvo ^7Test");
  EXPECT_EQ(cvars->at("g_gametype"), "3");
  EXPECT_EQ(cvars->count("rconpassword"), 1u);

  Result<std::string> refused = game->Rcon(ctx, address, "wrong", "status");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(is(refused.error(), ErrBadRconPassword)) << refused.error().message();

  // Every console line about a player, once read through the client, starts
  // with the game's own words.
  std::size_t at = 0;
  int connects = 0;
  while (at < console.size()) {
    std::size_t nl = console.find('\n', at);
    if (nl == std::string::npos) break;
    std::string line = game->ConsoleLine(console.substr(at, nl - at));
    connects += line.starts_with("ClientConnect: ");
    at = nl + 1;
  }
  EXPECT_GE(connects, 5);
}

TEST_P(EtsimTest, StraysAndSilence) {
  Engine engine(binary_, args({"+set", "sim_stray", "3", "+map", "oasis"}));
  std::string address = engine.ready();
  std::unique_ptr<GameClient> game = GetParam().client();
  Context ctx = Context::background().withTimeout(20s);

  Result<Status> status = game->GetStatus(ctx, address);
  ASSERT_TRUE(status) << status.error().message();
  Result<std::string> out = game->Rcon(ctx, address, "secret", "sim_mute 1");
  ASSERT_TRUE(out) << out.error().message();
  status = game->GetStatus(Context::background().withTimeout(300ms), address);
  ASSERT_FALSE(status);
  EXPECT_TRUE(is(status.error(), ErrNoAnswer)) << status.error().message();
}

// A cvar line longer than one print is cut and runs into the next one: the
// next cvar is still read, and the long one is asked for alone.
TEST_P(EtsimTest, LongCvarLines) {
  const std::string keywords(215, 'k');
  Engine engine(
      binary_, args({"+set", "sv_keywords", keywords, "+set", "g_gametype", "3", "+map", "oasis"}));
  std::string address = engine.ready();
  std::unique_ptr<GameClient> game = GetParam().client();
  Result<InfoMap> cvars = game->Cvars(Context::background().withTimeout(20s), address, "secret");
  ASSERT_TRUE(cvars) << cvars.error().message();
  EXPECT_EQ(cvars->at("g_gametype"), "3");
  EXPECT_EQ(cvars->at("sv_keywords"), keywords);
}

// ET: Legacy's sv_protect drops what comes past its budget without an
// answer; the client stays inside the budget from its first request, a
// status query before any remote-console command included.
TEST_P(EtsimTest, StaysInsideTheRequestBudget) {
  if (std::string(GetParam().file).starts_with("etded")) GTEST_SKIP() << "ET: Legacy only";
  Engine engine(binary_, args({"+set", "sv_protect", "1", "+map", "oasis"}));
  std::string address = engine.ready();
  std::unique_ptr<GameClient> game = GetParam().client();
  for (int i = 0; i < 13; ++i) {
    Context ctx = Context::background().withTimeout(20s);
    if (i % 2 == 0) {
      Result<Status> status = game->GetStatus(ctx, address);
      ASSERT_TRUE(status) << i << ": " << status.error().message();
    } else {
      Result<std::string> out = game->Rcon(ctx, address, "secret", "status");
      ASSERT_TRUE(out) << i << ": " << out.error().message();
    }
  }
}

// Without sv_protect the first remote-console exchange tells so, and
// nothing is paced from then on.
TEST_P(EtsimTest, LearnsAGameWithoutARequestBudget) {
  if (std::string(GetParam().file).starts_with("etded")) GTEST_SKIP() << "ET: Legacy only";
  Engine engine(binary_, args({"+set", "sv_protect", "0", "+map", "oasis"}));
  std::string address = engine.ready();
  ETLegacyClient game;
  ASSERT_TRUE(game.client().limited());
  Result<std::string> out =
      game.Rcon(Context::background().withTimeout(20s), address, "secret", "status");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_FALSE(game.client().limited());
}

INSTANTIATE_TEST_SUITE_P(BothEngines, EtsimTest,
                         ::testing::Values(Flavour{"etded.x86",
                                                   [] -> std::unique_ptr<GameClient> {
                                                     return std::make_unique<ETClient>();
                                                   }},
                                           Flavour{"etlded.i386",
                                                   [] -> std::unique_ptr<GameClient> {
                                                     return std::make_unique<ETLegacyClient>();
                                                   }}),
                         [](const ::testing::TestParamInfo<Flavour>& param) {
                           return std::string(param.param.file).starts_with("etded") ? "et"
                                                                                     : "etlegacy";
                         });

}  // namespace
}  // namespace zarvo::etproto
