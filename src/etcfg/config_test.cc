/*
 * Runs the configuration loader against real files on disk and checks what it finds, in which
 * order, and how it fails. The tests write small configurations below a base and a home folder,
 * load one by name, then compare cvars, the files read, missing names or the error text. gtest
 * builds a new fixture for every test, so no files carry over from one to the next. The later
 * tests push the nesting, file and byte limits, and the last one merges a file with command-line
 * style options.
 */
#include "etcfg/config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/syserror.h"
#include "base/testing/temp_dir.h"

namespace zarvo::etcfg {
namespace {

namespace fs = std::filesystem;

// A temporary installation: base and home folders under one temp folder.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() : root_(dir_.path()), base_(root_ + "/base"), home_(root_ + "/home") {}

  // Writes text to base_ or home_ + "/" + rel, making folders.
  std::string write(const std::string& dir, const std::string& rel, std::string_view text) {
    fs::path path = fs::path(dir) / rel;
    // An ofstream does not create folders, and a failed open here would go unnoticed: the test
    // would then run without its file.
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // test loads it.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  Result<Config> load(std::string_view mod, std::string_view name) {
    return Load(base_, home_, mod, name);
  }

  // Members are initialised in declaration order: root_ reads dir_, and base_ and home_ read
  // root_, so this order must stay.
  testing::TempDir dir_;
  std::string root_, base_, home_;
};

TEST_F(ConfigTest, DirsPutHomeBeforeBaseAndModBeforeEtmain) {
  EXPECT_EQ(Dirs({"/b", "/h", "nq"}),
            (std::vector<std::string>{"/h/nq", "/b/nq", "/h/etmain", "/b/etmain"}));
  // Both spellings mean no mod, and the two etmain folders must not be listed twice.
  for (const char* mod : {"etmain", ""}) {
    EXPECT_EQ(Dirs({"/b", "/h", mod}), (std::vector<std::string>{"/h/etmain", "/b/etmain"})) << mod;
  }
}

TEST_F(ConfigTest, FindTakesTheFirstRegularFileFollowingLinks) {
  std::string in_base_mod = write(base_, "nq/server.cfg", "");
  write(base_, "etmain/server.cfg", "");
  EXPECT_EQ(Find({base_, home_, "nq"}, "server.cfg"), in_base_mod);

  // A folder of that name does not count; a link to a file does.
  fs::create_directories(home_ + "/nq/server.cfg");
  EXPECT_EQ(Find({base_, home_, "nq"}, "server.cfg"), in_base_mod);
  std::string target = write(root_, "elsewhere.cfg", "");
  fs::create_directories(home_ + "/etmain");
  fs::create_symlink(target, home_ + "/etmain/link.cfg");
  // The result is the path of the link itself, not of its target.
  EXPECT_EQ(Find({base_, home_, "nq"}, "link.cfg"), home_ + "/etmain/link.cfg");
  EXPECT_EQ(Find({base_, home_, "nq"}, "nothing.cfg"), std::nullopt);
}

TEST_F(ConfigTest, LoadsNestedFilesAndRecordsWhereEachCvarCameFrom) {
  // Unquoted words are joined by single blanks while quoted text keeps its own. The "//" inside
  // the address is kept, but the one after a blank starts a comment. "dir.d/sub" still gets ".cfg"
  // because its dot is in the folder part.
  std::string server = write(home_, "legacy/server.cfg",
                             "SET G_Password abc\n"
                             "seta sv_hostname \"^1My  Server\"\n"
                             "set g_motd hello   world\n"
                             "set sv_wwwBaseURL http://dl.example/et // mirror\n"
                             "set g_gametype\n"
                             "exec bots\n"
                             "exec other.config\n"
                             "EXEC missing\n"
                             "exec dir.d/sub\n"
                             "set late 1\n");
  // This file runs after the parent's first line, so g_password goes from abc to xyz and its
  // recorded file changes too.
  std::string bots = write(base_, "legacy/bots.cfg", "set omnibot_enable 1; set g_password xyz");
  std::string other = write(base_, "etmain/other.config", "sets other yes");

  Result<Config> cfg = load("legacy", "server.cfg");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Files, (std::vector<std::string>{server, bots, other}));
  EXPECT_EQ(cfg->Missing, (std::vector<std::string>{"missing.cfg", "dir.d/sub.cfg"}));
  EXPECT_EQ(cfg->Cvars.at("g_password"), (Cvar{"xyz", bots}));
  EXPECT_EQ(cfg->Cvars.at("sv_hostname"), (Cvar{"^1My  Server", server}));
  EXPECT_EQ(Get(*cfg, "g_motd"), "hello world");
  EXPECT_EQ(Get(*cfg, "sv_wwwbaseurl"), "http://dl.example/et");
  EXPECT_EQ(Get(*cfg, "OTHER"), "yes");
  // The parent goes on after nested and missing files: this assignment follows them.
  EXPECT_EQ(Get(*cfg, "late"), "1");
  EXPECT_EQ(Get(*cfg, "g_gametype"), std::nullopt);
}

TEST_F(ConfigTest, MissingTopFileNamesTheFolders) {
  Result<Config> cfg = load("nq", "server.cfg");
  ASSERT_FALSE(cfg);
  EXPECT_TRUE(is(cfg.error(), ErrNotExist));
  EXPECT_EQ(cfg.error().message(),
            fmt::format("server.cfg: file does not exist in {0}/nq, {1}/nq, {0}/etmain, {1}/etmain",
                        home_, base_));
}

TEST_F(ConfigTest, ExecLoopFailsWithTheNestingError) {
  std::string self = write(base_, "etmain/self.cfg", "set a 1\nexec self\n");
  Result<Config> cfg = load("", "self.cfg");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(), self + ": exec nested more than 16 levels");
}

TEST_F(ConfigTest, SixteenNestedLevelsAreAllowed) {
  // l0 is the top file and l15 executes l16 at level 16, the deepest allowed, which makes 17
  // files.
  for (int i = 0; i < 16; ++i) {
    write(base_, fmt::format("etmain/l{}.cfg", i), fmt::format("exec l{}", i + 1));
  }
  write(base_, "etmain/l16.cfg", "set deepest yes");
  Result<Config> cfg = load("etmain", "l0.cfg");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(cfg->Files.size(), 17u);
  EXPECT_EQ(Get(*cfg, "deepest"), "yes");
}

// Sixteen levels of files each executing the next one ten times would take
// 10^16 reads; the load stops at kMaxFiles instead.
TEST_F(ConfigTest, ExecFanOutStopsAtTheFileLimit) {
  // f16 sits at level 16, still allowed, so the nesting error cannot hide the file limit.
  for (int i = 0; i < 16; ++i) {
    std::string text;
    for (int j = 0; j < 10; ++j) text += fmt::format("exec f{}\n", i + 1);
    write(base_, fmt::format("etmain/f{}.cfg", i), text);
  }
  write(base_, "etmain/f16.cfg", "");
  Result<Config> cfg = load("etmain", "f0.cfg");
  ASSERT_FALSE(cfg);
  EXPECT_NE(cfg.error().message().find(": more than 1024 files executed"), std::string::npos)
      << cfg.error().message();
}

// Hostile input: random bytes load without harm, a 50 MiB file loads, and
// the same file executed twice goes over the byte limit of one load.
TEST_F(ConfigTest, HostileFilesEndWithoutHarm) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(6);
  std::string random(1 << 20, '\0');
  for (char& c : random) c = static_cast<char>(rng());
  write(base_, "etmain/random.cfg", random);
  Result<Config> cfg = load("etmain", "random.cfg");
  ASSERT_TRUE(cfg) << cfg.error().message();

  // The block comment is dropped and b joins the quoted text after one blank; the semicolon ends
  // the command.
  std::string line = "set a \"" + std::string(1000, 'w') + "\" /* x */ b; // y\n";
  std::string big;
  big.reserve(50u << 20);
  while (big.size() < (50u << 20)) big += line;
  big += "set last 1\n";
  write(base_, "etmain/big.cfg", big);
  cfg = load("etmain", "big.cfg");
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(Get(*cfg, "a"), std::string(1000, 'w') + " b");
  EXPECT_EQ(Get(*cfg, "last"), "1");

  // One copy of about 50 MiB fits under the 64 MiB limit, a second brings the sum to about 100
  // MiB, so the error names big.cfg.
  write(base_, "etmain/twice.cfg", "exec big\nexec big\n");
  cfg = load("etmain", "twice.cfg");
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().message(),
            base_ + "/etmain/big.cfg: configuration text over 67108864 bytes in all");
}

TEST_F(ConfigTest, ConfigCvarsLetTheOptionsOverrideTheFile) {
  write(home_, "nq/server.cfg", "set g_password file\nset sv_hostname Mine\n");
  etserver::Options options;
  options.Base = base_;
  options.Home = home_;
  options.Mod = "nq";
  options.Config = "server.cfg";
  // The mixed-case name must meet the file's g_password under one lower-case key, or the override
  // would leave two entries.
  options.Sets = {{"com_ansiColor", "0"}, {"G_PassWord", "flag"}};
  EXPECT_EQ(configCvars(options),
            (std::map<std::string, std::string>{
                {"com_ansicolor", "0"}, {"g_password", "flag"}, {"sv_hostname", "Mine"}}));

  // A file that cannot be loaded takes away its own values, here sv_hostname, and leaves the
  // options' Sets.
  options.Config = "absent.cfg";
  EXPECT_EQ(configCvars(options),
            (std::map<std::string, std::string>{{"com_ansicolor", "0"}, {"g_password", "flag"}}));
}

}  // namespace
}  // namespace zarvo::etcfg
