/*
 * Runs the switch over real folders in a temporary directory, with a fake process and fake
 * consoles in place of a game. `make` builds and attaches a switch whose install check notes its
 * arguments and passes or fails as `check_fails_` says. The tests then call `Switch` and look at
 * the process counters, the choice file and the components. A further `make` destroys the previous
 * switch, so references to that one must no longer be used, while the files it wrote stay for the
 * rest of the test.
 */
#include "modswitch/switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "admin/ip_filter.h"
#include "base/testing/temp_dir.h"
#include "control/lua_module.h"

namespace zarvo::modswitch {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

// Counts starts and restarts without acting on them: `state` changes only when a test sets it, so
// a switch sees the same state from beginning to end.
class FakeProcess final : public supervisor::Process {
 public:
  supervisor::State state = supervisor::State::kStopped;
  int starts = 0;
  int restarts = 0;

  zarvo::Status Start() override {
    ++starts;
    return {};
  }
  zarvo::Status Stop(const Context&) override { return {}; }
  zarvo::Status Restart(const Context&) override {
    ++restarts;
    return {};
  }
  supervisor::Status Status() const override {
    supervisor::Status s;
    s.State = state;
    return s;
  }
  zarvo::Status Set(std::string_view, std::string_view) override { return {}; }
  std::vector<std::string> Tail(int) const override { return {}; }
};

// Answers as if no game were running. The module task of a build then fails without harm, which
// suits the tests that do not look at console commands.
class NoCvars final : public control::Console {
 public:
  Result<std::string> Exec(const Context&, std::string_view) const override {
    return fail(admin::ErrNotRunning);
  }
  Result<control::Cvars> Cvars(const Context&) const override { return fail(admin::ErrNotRunning); }
};

// A running game with the given cvars that records the commands it gets.
class RecordingGame final : public control::Console {
 public:
  // The cvars stay as given: a recorded "set" command does not alter what `Cvars` returns later.
  explicit RecordingGame(control::Cvars cvars) : cvars_(std::move(cvars)) {}
  Result<std::string> Exec(const Context&, std::string_view command) const override {
    std::lock_guard lock(mu_);
    commands_.emplace_back(command);
    return std::string();
  }
  Result<control::Cvars> Cvars(const Context&) const override { return cvars_; }
  std::vector<std::string> commands() const {
    // Copies under the lock, because the switch's module task may call `Exec` from its own thread
    // meanwhile.
    std::lock_guard lock(mu_);
    return commands_;
  }

 private:
  const control::Cvars cvars_;
  mutable std::mutex mu_;  // guards commands_
  mutable std::vector<std::string> commands_;
};

class ModSwitchTest : public ::testing::Test {
 protected:
  ModSwitchTest() {
    for (const char* mod : {"nq", "jaymod", "legacy"}) {
      fs::create_directories(base() + "/" + mod);
      // The content is no real library, which is enough because the install check is a fake and
      // discovery only needs a regular file.
      std::ofstream(base() + "/" + mod + "/qagame.mp.i386.so") << "lib";
    }
    std::ofstream(base() + "/jaymod/description.txt") << "Jaymod 2.2\n";
    // The switch keeps its choice file directly in this folder, so the folder has to exist before
    // a save.
    fs::create_directories(home());
  }

  std::string base() const { return dir_.path() + "/base"; }
  std::string home() const { return dir_.path() + "/home"; }

  // A switch whose current mod is `mod`, over a game in `state`.
  ModSwitch& make(std::string mod, supervisor::State state = supervisor::State::kStopped,
                  std::shared_ptr<const control::Console> console = std::make_shared<NoCvars>()) {
    etserver::Options opts;
    opts.Base = base();
    opts.Home = home();
    opts.Mod = std::move(mod);
    process_->state = state;
    // The assignment destroys the old switch, which joins its module task, before `attach` below
    // builds the components of the new one.
    switch_ = std::make_unique<ModSwitch>(
        [this](const preflight::Options& check, const etserver::Options& launch) {
          // `attach` runs no check, so the entries here come from `Switch` alone. `check_fails_`
          // is read at each call and can therefore be set after `make`.
          checked_.push_back({check.SkipPort, launch.Mod});
          preflight::Report report;
          report.results.push_back(preflight::CheckResult{
              "mod", std::string(check_fails_ ? preflight::kFail : preflight::kOk),
              check_fails_ ? "qagame.mp.i386.so: bad ELF" : ""});
          return report;
        },
        Logger::discard(), opts);
    switch_->attach(std::move(console), process_);
    return *switch_;
  }

  std::string choice() const {
    std::ifstream in(home() + "/mod");
    // A missing file reads as an empty string, so "" also shows that no choice was ever saved.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TempDir dir_;
  std::shared_ptr<FakeProcess> process_ = std::make_shared<FakeProcess>();
  std::unique_ptr<ModSwitch> switch_;
  std::vector<std::pair<bool, std::string>> checked_;  // skip port, mod
  bool check_fails_ = false;
};

TEST_F(ModSwitchTest, BuildsTheComponentsOfEachMod) {
  struct Case {
    std::string mod;
    bool admin;
    bool bans_are_admin;
  };
  for (const Case& c :
       {Case{"nq", true, true}, Case{"jaymod", true, false}, Case{"legacy", false, false}}) {
    SCOPED_TRACE(c.mod);
    ModSwitch& mods = make(c.mod);
    EXPECT_EQ(mods.Admin() != nullptr, c.admin);
    ASSERT_NE(mods.Bans(), nullptr);
    // Asks whether both pointers lead to the same object. For "legacy" the admin system is null,
    // so the cast gives null, which differs from the IP filter.
    EXPECT_EQ(dynamic_cast<admin::GameBans*>(mods.Admin().get()) == mods.Bans().get(),
              c.bans_are_admin);
    EXPECT_NE(mods.Control(), nullptr);
  }
  ModSwitch& none = make("");
  EXPECT_EQ(none.Admin(), nullptr);
  EXPECT_EQ(none.Bans(), nullptr);
  EXPECT_EQ(none.Control(), nullptr);
}

TEST_F(ModSwitchTest, ListsTheInstalledModsWithTheirAdminSystems) {
  std::vector<mods::Listing> mods = make("nq").Installed();
  // Sorted by name, not in the order the constructor made the folders.
  EXPECT_THAT(mods, ElementsAre(mods::Listing{"jaymod", "Jaymod 2.2", "jaymod", false},
                                mods::Listing{"legacy", "", "", false},
                                mods::Listing{"nq", "", "shrubbot", false}));
}

TEST_F(ModSwitchTest, RefusesModsThatAreNotInstalledOrFailTheirChecks) {
  // The game runs, so a switch that got through would restart it. The count of 0 at the end shows
  // that neither refusal reached that step.
  ModSwitch& mods = make("legacy", supervisor::State::kRunning);
  // The quote in the name shows that the message escapes it.
  Status s = mods.Switch(Context::background(), "etpro\"x");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), mods::ErrModNotInstalled));
  EXPECT_EQ(s.error().message(), R"(mod not installed: "etpro\"x")");

  check_fails_ = true;
  s = mods.Switch(Context::background(), "nq");
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), mods::ErrInstallCheckFailed));
  EXPECT_THAT(s.error().message(), HasSubstr("install check failed with nq: "));
  EXPECT_THAT(s.error().message(), HasSubstr("bad ELF"));

  EXPECT_EQ(mods.Current(), "legacy");
  EXPECT_EQ(mods.Admin(), nullptr);
  // The second refusal comes from the install check, which runs before the save, so there is still
  // no choice file.
  EXPECT_EQ(choice(), "");
  EXPECT_EQ(process_->restarts, 0);
}

TEST_F(ModSwitchTest, SwitchesAndLaunchesAsTheGameRequires) {
  struct Case {
    std::string from;
    supervisor::State state;
    bool skip_port;
    int starts;
    int restarts;
  };
  using enum supervisor::State;
  for (const Case& c : {
           // Running and waiting to be relaunched both count as holding the port: the check skips
           // it and the switch ends in a restart.
           Case{"legacy", kRunning, true, 0, 1}, Case{"legacy", kBackoff, true, 0, 1},
           Case{"legacy", kStopped, false, 0, 0},  // the next start launches nq
           Case{"", kStopped, false, 1, 0},        // the first mod ever: launched at once
       }) {
    SCOPED_TRACE(c.from + " " + std::string(supervisor::stateWord(c.state)));
    // A new process starts each case with both counters at 0; `make` attaches it to the new
    // switch.
    process_ = std::make_shared<FakeProcess>();
    checked_.clear();
    ModSwitch& mods = make(c.from, c.state);
    ASSERT_TRUE(mods.Switch(Context::background(), "nq"));
    EXPECT_THAT(checked_, ElementsAre(std::pair{c.skip_port, std::string("nq")}));
    EXPECT_EQ(process_->starts, c.starts);
    EXPECT_EQ(process_->restarts, c.restarts);
    EXPECT_EQ(mods.Current(), "nq");
    EXPECT_EQ(mods.Options().Mod, "nq");
    EXPECT_NE(mods.Admin(), nullptr);
    EXPECT_EQ(choice(), "nq\n");
  }
}

TEST_F(ModSwitchTest, TheModThatRunsAlreadyIsLeftAlone) {
  ModSwitch& mods = make("nq", supervisor::State::kRunning);
  std::shared_ptr<control::Control> control = mods.Control();
  ASSERT_TRUE(mods.Switch(Context::background(), "nq"));
  // An empty list shows that the switch returned before the install check, and the same control
  // pointer below that nothing was rebuilt.
  EXPECT_TRUE(checked_.empty());
  EXPECT_EQ(process_->restarts, 0);
  EXPECT_EQ(mods.Control(), control) << "the components were built again";
}

TEST_F(ModSwitchTest, LeavingNoQuarterLeavesNoAdminSystemAndBansThroughTheIPFilter) {
  ModSwitch& mods = make("nq");
  // This share keeps the No Quarter component, and through it the console, alive after the switch
  // drops its own.
  std::shared_ptr<admin::System> old = mods.Admin();
  ASSERT_TRUE(mods.Switch(Context::background(), "legacy"));
  EXPECT_EQ(mods.Admin(), nullptr);
  ASSERT_NE(mods.Bans(), nullptr);
  EXPECT_NE(dynamic_cast<admin::IPFilter*>(mods.Bans().get()), nullptr);
  // A component a request still holds keeps its console after the switch.
  Status kicked = old->Kick(Context::background(), 1, "x");
  ASSERT_FALSE(kicked);
  // This error is the console's own answer, so the kick did get through to it.
  EXPECT_TRUE(is(kicked.error(), admin::ErrNotRunning));
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// No Quarter runs zarvo's god-mode module: it is written into the mod's
// folder, kept listed for the next launches and listed in the running game.
TEST_F(ModSwitchTest, NoQuarterGetsTheGodModuleListed) {
  auto game = std::make_shared<RecordingGame>(
      control::Cvars{{"lua_modules", "other.lua"}, {"lua_allowedmodules", ""}});
  const std::string kept = home() + "/etmain/zarvo.cfg";
  const std::string module = home() + "/nq/zarvo.lua";
  make("nq", supervisor::State::kRunning, game);
  // The module and the kept file are written inside `attach`, so they can be read at once. The
  // console command comes from the task and needs the wait below.
  EXPECT_EQ(fileText(module), control::LuaModule());
  EXPECT_THAT(fileText(kept), HasSubstr("set lua_modules \"zarvo.lua\"\n"));
  switch_.reset();  // waits for the task of the build
  // One command is expected: the empty lua_allowedmodules gets none.
  EXPECT_THAT(game->commands(), ElementsAre("set lua_modules \"other.lua zarvo.lua\""));

  // Another mod: no module written, the kept lists forgotten.
  make("jaymod");
  EXPECT_FALSE(fs::exists(home() + "/jaymod/zarvo.lua"));
  EXPECT_THAT(fileText(kept), Not(HasSubstr("lua_modules")));

  // A module that cannot be written leaves the mod working without it.
  fs::remove(module);
  // A folder under the module's own name makes writing the file fail.
  fs::create_directory(module);
  ModSwitch& mods = make("nq");
  EXPECT_NE(mods.Control(), nullptr);
  // The "jaymod" step had removed this line, so finding it again shows that the modules are listed
  // even after the failed write.
  EXPECT_THAT(fileText(kept), HasSubstr("set lua_modules \"zarvo.lua\"\n"));
}

}  // namespace
}  // namespace zarvo::modswitch
