/*
 * Drives the command line in-process: runMain calls Main with string streams and a map as the
 * environment, and the tests compare the status and both texts. Files the commands should find are
 * laid out in a TempDir. The OptionsTest cases go one layer lower, filling the flag structs
 * through a FlagSet, or by hand, and looking at the launch options that come out.
 */
#include "app/cli.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "app/server_flags.h"
#include "base/flags.h"

namespace zarvo::app {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status;
  std::string out;
  std::string err;
};

// Runs one command line against fresh streams, so nothing carries over from one run to the next. A
// variable absent from env reads as the empty string, and the process's real environment is not
// consulted through this getenv.
Ran runMain(const std::vector<std::string>& args, std::map<std::string, std::string> env = {}) {
  std::ostringstream out, err;
  Io io{out, err, [env](std::string_view name) {
          auto it = env.find(std::string(name));
          return it == env.end() ? std::string() : it->second;
        }};
  int status = Main(args, io);
  return {status, out.str(), err.str()};
}

// A folder of its own for one test, removed with all it holds when the object goes out of scope.
// Paths handed out by file() and path() are plain strings and do not keep it alive.
class TempDir {
 public:
  TempDir() {
    // The process id keeps test programs running at the same time apart, the counter keeps apart
    // the folders made within one of them.
    path_ = fs::temp_directory_path() /
            ("zarvo-cli-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    // Process ids are reused, so a run that died before its destructor may have left files under
    // this very name.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempDir() { fs::remove_all(path_); }
  std::string file(const std::string& name, const std::string& text) const {
    fs::path p = path_ / name;
    // Lets a name carry folders: "home/legacy/x.so" makes home/legacy first, as ofstream creates
    // no folders.
    fs::create_directories(p.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned.
    std::ofstream(p, std::ios::binary) << text;
    return p.string();
  }
  std::string path() const { return path_.string(); }

 private:
  // Shared by all instances and not atomic: make the folders from one thread.
  static inline int counter_ = 0;
  fs::path path_;
};

TEST(CliTest, DispatcherStatusesAndStreams) {
  Ran none = runMain({});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, usage());
  EXPECT_TRUE(usage().starts_with("zarvo 0.9.9: Wolfenstein: Enemy Territory server supervisor"));

  // The three spellings are equal, and help that was asked for goes to out, unlike the same text
  // for an empty command line above.
  for (const char* help : {"-h", "help", "--help"}) {
    Ran r = runMain({help});
    EXPECT_EQ(r.status, 0) << help;
    EXPECT_EQ(r.out, usage()) << help;
  }
  for (const char* version : {"-v", "version", "--version"}) {
    Ran r = runMain({version});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.9.9\n");
  }
  Ran unknown = runMain({"frobnicate"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "unknown command \"frobnicate\"\n\n" + usage());
}

TEST(CliTest, CommandHelpAndFlagErrors) {
  for (const char* command : {"serve", "check", "passwd"}) {
    Ran help = runMain({command, "-h"});
    EXPECT_EQ(help.status, 0) << command;
    std::string header = std::string(command) == "passwd"
                             ? "Usage: zarvo passwd "
                             : std::string("Usage of ") + command + ":";
    // A command's own help is expected on err even though the status is 0, while `zarvo -h` prints
    // on out.
    EXPECT_NE(help.err.find(header), std::string::npos) << help.err;
    Ran bad = runMain({command, "--no-such-flag"});
    EXPECT_EQ(bad.status, 2) << command;
  }
  // The single-dash long form is accepted as a request for help too.
  Ran listing = runMain({"serve", "-help"});
  for (const char* flag : {"-et-base", "-engine", "-set", "-listen", "-trusted-proxy",
                           "-session-ttl", "-master", "-no-autostart", "-debug"}) {
    EXPECT_NE(listing.err.find(flag), std::string::npos) << flag;
  }
  EXPECT_NE(listing.err.find("etmaster.idsoftware.com:27950, master.etlegacy.com:27950"),
            std::string::npos);
  EXPECT_EQ(runMain({"serve", "--port", "many"}).status, 2);
}

// serve's early steps end it with status 1 and one "zarvo" record naming
// the flag at fault.
TEST(CliTest, ServeFlagAndSecretErrors) {
  TempDir dir;
  // The expected error calls this file empty although a second line follows: the token is the
  // first line without its blanks.
  std::string empty_token = dir.file("token", "  \nsecond line\n");
  std::string bad_rcon = dir.file("rcon", "two words\n");
  // Each case adds its arguments and environment to a serve command with valid folders, so the
  // refusal comes from what the case adds. The first proxy of the pair is well formed, which shows
  // that a repeated flag has its later values checked too; ::1/129 goes one past the 128 bits of
  // an IPv6 address.
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string want;
  } cases[] = {
      {{"--engine", "quake"}, {}, "err=\"--engine \\\"quake\\\": want et, etlegacy, etlegacy64\""},
      {{"--tls-cert", "c.pem"}, {}, "err=\"--tls-cert and --tls-key go together\""},
      {{"--token-file", empty_token}, {}, "err=\"token: " + empty_token + " is empty\""},
      {{"--token-file", dir.path() + "/missing"},
       {},
       "err=\"token: open " + dir.path() + "/missing: no such file or directory\""},
      {{"--rcon-password-file", bad_rcon},
       {},
       "err=\"rcon password: must not hold blanks, quotes or ';'\""},
      {{}, {{"ZARVO_RCON_PASSWORD", "a;b"}}, "err=\"rcon password: must not hold"},
      {{"--set", "sv host=x"}, {}, "err=\"--set \\\"sv host=x\\\": want cvar=value\""},
      {{"--public-addr", "nohost"}, {}, "err=\"--public-addr: "},
      {{"--trusted-proxy", "127.0.0.1/32", "--trusted-proxy", "10.0.0/8"},
       {},
       "err=\"--trusted-proxy: CIDR 10.0.0/8: bad address\""},
      {{"--trusted-proxy", "::1/129"}, {}, "err=\"--trusted-proxy: CIDR ::1/129: bad prefix"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--et-base", dir.path(), "--et-home", dir.path()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Ran r = runMain(args, c.env);
    EXPECT_EQ(r.status, 1) << c.want;
    // A substring match, so a want may stop early where the rest of the message is left open, as
    // for --public-addr. Quotes inside the message are expected with a backslash, the way the log
    // writes them.
    EXPECT_NE(r.err.find("level=ERROR msg=zarvo " + c.want), std::string::npos)
        << "want " << c.want << "\ngot " << r.err;
  }
}

TEST(CliTest, CheckPrintsTheInstallChecksAndFailsOnAFailure) {
  TempDir dir;
  dir.file("home/legacy/qagame.mp.i386.so", "");
  Ran r = runMain({"check", "--et-base", dir.path() + "/base", "--et-home", dir.path() + "/home",
                   "--skip-port"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("[fail] binary     "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" port "), std::string::npos) << "--skip-port still checked the port";
  // The same engine name gives 1 in the serve cases above: check reports it as wrong usage.
  EXPECT_EQ(runMain({"check", "--engine", "quake"}).status, 2);
}

TEST(OptionsTest, EngineModAndSets) {
  TempDir dir;
  // Three mods are installed and no --mod is given; legacy is the one expected to be picked.
  dir.file("base/nq/qagame.mp.i386.so", "");
  dir.file("home/legacy/qagame.mp.i386.so", "");
  dir.file("home/jaymod/qagame.mp.i386.so", "");

  std::ostringstream err;
  FlagSet fs("serve", err);
  ServeFlags flags;
  registerServeFlags(fs, flags);
  ASSERT_TRUE(
      fs.parse({"--et-base", dir.path() + "/base", "--et-home", dir.path() + "/home", "--set",
                "sv_master1=", "--set", "g_motd=hi = there", "--", "+set", "g_gametype", "4"})
          .ok());
  auto got = options(flags.server, fs.args());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  const etserver::Options& opts = got->first;
  EXPECT_EQ(opts.Binary, "etlded.i386");
  EXPECT_EQ(opts.EngineArch, etserver::Arch::kI386);
  EXPECT_EQ(opts.Mod, "legacy");
  EXPECT_TRUE(opts.OmnibotOptional);
  EXPECT_EQ(opts.Extra, (std::vector<std::string>{"+set", "g_gametype", "4"}));
  // A set is split at its first '=': "g_motd=hi = there" keeps the second one in its value, and
  // "sv_master1=" gives an empty value, not an error. The engine's own com_ansiColor comes ahead
  // of the user's sets.
  EXPECT_EQ(opts.Sets, (std::vector<etserver::Set>{
                           {"com_ansiColor", "0"}, {"sv_master1", ""}, {"g_motd", "hi = there"}}));

  // The web interface's choice wins over --mod; the stock engine adds no cvars.
  dir.file("home/mod", "nq\n");
  // From here the parsed struct is changed by hand and used again, so the two --set values stay in
  // force, while the extra arguments are dropped by passing {}.
  flags.server.engine = "et";
  flags.server.opts.Mod = "jaymod";
  got = options(flags.server, {});
  ASSERT_TRUE(got.has_value());
  // The newline that ends the file is not part of the mod's name.
  EXPECT_EQ(got->first.Mod, "nq");
  EXPECT_EQ(got->first.Binary, "etded.x86");
  EXPECT_EQ(got->first.Sets,
            (std::vector<etserver::Set>{{"sv_master1", ""}, {"g_motd", "hi = there"}}));

  // ET: Legacy's 64-bit build: its binary and machine, ET: Legacy's cvars.
  flags.server.engine = "etlegacy64";
  got = options(flags.server, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->first.Binary, "etlded.x86_64");
  EXPECT_EQ(got->first.EngineArch, etserver::Arch::kX86_64);
  // The module's file name follows the engine's machine, i386 or x86_64, so the engine choice also
  // decides which qagame file is looked for.
  EXPECT_EQ(got->first.Module(), "qagame.mp.x86_64.so");
  EXPECT_EQ(got->first.Sets.front(), (etserver::Set{"com_ansiColor", "0"}));

  // The local FlagSet is called fs as well, but a name before :: is looked up among namespaces and
  // types, so this still means std::filesystem. The file has to go first, since a folder cannot be
  // created over it.
  fs::remove(dir.path() + "/home/mod");
  fs::create_directories(dir.path() + "/home/mod");  // unreadable as a file
  got = options(flags.server, {});
  // A missing choice is fine, as the first call showed; one that is there but cannot be read is an
  // error, so the wrong mod is not started silently.
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().message().starts_with("chosen mod: ")) << got.error().message();
}

TEST(OptionsTest, OmnibotPathGivenIsAlwaysUsed) {
  std::ostringstream err;
  FlagSet fs("check", err);
  ServerFlags flags;
  registerServerFlags(fs, flags);
  // An empty --omnibot-path still counts as given. Compare OmnibotOptional in the test above,
  // which is true when the flag is absent.
  ASSERT_TRUE(fs.parse({"--et-home=/nonexistent", "--omnibot-path="}).ok());
  auto got = options(flags, {});
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->first.OmnibotOptional);
  EXPECT_EQ(got->first.Omnibot(), "");
  EXPECT_EQ(got->first.Mod, "");
}

}  // namespace
}  // namespace zarvo::app
