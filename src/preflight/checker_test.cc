/*
 * Exercises the install checks against a throwaway installation on disk and compares the status
 * and detail text they report. The fixture lays out an install that passes; a test then changes
 * files, launch_ or checker_, and run() or result() calls Checker::Run afresh, so a change made
 * between two calls shows in the next report. A second fixture turns the same tree into a 64-bit
 * install. Loader paths, library folders and the port probe are set through checker_'s fields,
 * which keeps the expected text independent of the host. The last tests call PortFreeUDP and
 * Report directly, without a fixture.
 */
#include "preflight/checker.h"

#include <elf.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>

#include "base/testing/temp_dir.h"

namespace zarvo::preflight {
namespace {

namespace fs = std::filesystem;

// A temporary installation that passes every check: a 32-bit engine and
// mod module, the base data, a configuration, a bot module, and a library
// folder holding a 32-bit "libc.so.6" (any 32-bit x86 ELF file of that name
// counts). Each test breaks one thing.
class CheckerTest : public ::testing::Test {
 protected:
  CheckerTest() : base_(dir_.file("base")), home_(dir_.file("home")), bots_(dir_.file("omni-bot")) {
    elf32(base_ + "/etded.x86");
    // Empty files are enough here, because the etmain check passes on their presence and not on
    // their contents.
    for (const char* pak : {"pak0.pk3", "pak1.pk3", "pak2.pk3", "mp_bin.pk3"}) {
      write(base_ + "/etmain/" + pak, "");
    }
    // The module sits under home_ while the configuration sits under base_, so a passing run has
    // to search both folders.
    elf32(home_ + "/legacy/qagame.mp.i386.so");
    write(base_ + "/etmain/server.cfg", "set sv_hostname test\n");
    elf32(bots_ + "/omnibot_et.so");
    elf32(dir_.file("lib32/libc.so.6"));
    // The loader also only has to exist, so an empty file will do.
    write(dir_.file("ld-linux.so.2"), "");

    checker_.Loader = dir_.file("ld-linux.so.2");
    checker_.LibDirs = {dir_.file("lib32")};
    // The stub reports the port as free, so a server already running on the host's UDP 27960
    // cannot fail unrelated tests. PortCheck puts the real PortFreeUDP in its place.
    checker_.PortFree = [](std::string_view, int) -> Status { return {}; };

    launch_.Base = base_;
    launch_.Home = home_;
    launch_.Binary = "etded.x86";
    launch_.Mod = "legacy";
    launch_.Config = "server.cfg";
    launch_.OmnibotPath = bots_;
  }

  // Creates missing parent folders and truncates a file that already exists, so a test can rewrite
  // a configuration in place.
  static void write(const std::string& path, std::string_view text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // copy_file also carries over the source's permissions, which is how the copied engine gets its
  // execute bit. Without overwrite_existing, replacing a 32-bit file by a 64-bit one at the same
  // path would throw.
  static void copy(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
  // Lists one level only, in no fixed order. The callers compare with a single expected entry, so
  // they need no sorting.
  static std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(dir)) paths.push_back(entry.path().string());
    return paths;
  }
  // Both sample files need libc.so.6 and nothing else, so one library file per architecture
  // satisfies the engine, the mod and the bot module alike.
  static void elf32(const std::string& path) { copy(ZARVO_TEST_ELF32, path); }
  static void elf64(const std::string& path) { copy(ZARVO_TEST_ELF64, path); }

  // Nothing is cached between calls: the checks see the files, launch_ and checker_ as they are at
  // that moment.
  Report run(Options options = {}) const { return checker_.Run(options, launch_); }

  // The results of one check, in order.
  std::vector<CheckResult> results(const Report& report, std::string_view name) const {
    std::vector<CheckResult> found;
    for (const CheckResult& r : report.results) {
      if (r.name == name) found.push_back(r);
    }
    return found;
  }
  // For checks that must report exactly once. A different count is recorded as a test failure, and
  // an empty result stands in when there is none, so found[0] is not read from an empty vector.
  // Checks that can report twice or not at all go through results().
  CheckResult result(std::string_view name, Options options = {}) const {
    std::vector<CheckResult> found = results(run(options), name);
    EXPECT_EQ(found.size(), 1u) << name;
    return found.empty() ? CheckResult{} : found[0];
  }

  // Must stay the first member: base_, home_ and bots_ are initialised from it, and members are
  // constructed in the order they are declared.
  testing::TempDir dir_;
  std::string base_, home_, bots_;
  Checker checker_;
  etserver::Options launch_;
};

TEST_F(CheckerTest, SoundInstallPassesEveryCheckInOrder) {
  Report report = run();
  // Comparing the whole vector pins the order and number of the checks as well as their text; a
  // check that is added, dropped or moved has to be changed here too.
  std::vector<CheckResult> want = {
      {"binary", "ok", base_ + "/etded.x86 (32-bit x86)"},
      {"mod", "ok", "legacy: " + home_ + "/legacy/qagame.mp.i386.so"},
      {"etmain", "ok", base_ + "/etmain: pak0-2.pk3, mp_bin.pk3"},
      {"home", "ok", home_ + " writable"},
      {"config", "ok", base_ + "/etmain/server.cfg"},
      {"heartbeat", "info",
       "off (dedicated 1): the server never heartbeats the masters, tunsko does"},
      {"omnibot", "ok", bots_ + "/omnibot_et.so"},
      {"libraries", "ok", "32-bit libraries found for etded.x86, qagame.mp.i386.so, omnibot_et.so"},
      {"port", "ok", "UDP 27960 free"},
  };
  EXPECT_EQ(report.results, want);
  // The heartbeat entry is "info", so this also shows that a status other than "ok" does not by
  // itself make the report fail.
  EXPECT_FALSE(report.Failed());
  EXPECT_TRUE(report.Err());
  // The home check's temporary file is gone.
  EXPECT_EQ(entries(home_), std::vector<std::string>{home_ + "/legacy"});
}

TEST_F(CheckerTest, BinaryFailures) {
  const std::string engine = base_ + "/etded.x86";
  // breakIt makes one change to an otherwise sound install, and want is the detail the binary
  // check must then give.
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    std::string want;
  } cases[] = {
      {"missing", [&] { fs::remove(engine); }, "stat " + engine + ": no such file or directory"},
      {"folder",
       [&] {
         // The file has to go first, since a directory cannot be created over it.
         fs::remove(engine);
         fs::create_directory(engine);
       },
       engine + " is not an executable file"},
      {"no execute bit", [&] { fs::permissions(engine, fs::perms(0644)); },
       engine + " is not an executable file"},
      {"64-bit", [&] { elf64(engine); },
       engine + ": not a 32-bit x86 ELF (ELFCLASS64, EM_X86_64): a 64-bit build runs with --engine "
                "etlegacy64"},
      {"script",
       [&] {
         write(engine, "#!/bin/sh\n");
         // The execute bit lets the script past the "not an executable file" test, so that the ELF
         // check is what refuses it.
         fs::permissions(engine, fs::perms(0755));
       },
       engine + ": not an ELF file"},
      {"no loader", [&] { checker_.Loader = dir_.file("ld-missing.so.2"); },
       engine + " is 32-bit but " + dir_.file("ld-missing.so.2") +
           " is missing: install libc6:i386"},
  };
  for (Case& c : cases) {
    // Undoes the previous case, which may have left nothing, a folder or a file without its
    // execute bit at this path. The fresh copy then restores both content and mode.
    fs::remove_all(engine);
    elf32(engine);
    checker_.Loader = dir_.file("ld-linux.so.2");
    c.breakIt();
    EXPECT_EQ(result("binary"), (CheckResult{"binary", "fail", c.want})) << c.name;
  }
}

TEST_F(CheckerTest, AbsoluteBinaryIsUsedAsGiven) {
  // The file lies outside base_, so the check can pass only if the absolute path is not joined to
  // the base folder.
  elf32(dir_.file("elsewhere/etlded.i386"));
  launch_.Binary = dir_.file("elsewhere/etlded.i386");
  EXPECT_EQ(result("binary").detail, launch_.Binary + " (32-bit x86)");
}

TEST_F(CheckerTest, ModOutcomes) {
  // The steps build on each other: no name, a name without folders, folders without a module, then
  // a module. An empty name fails even though home_/legacy is still on disk, so the check does not
  // pick a mod by itself.
  launch_.Mod = "";
  EXPECT_EQ(result("mod"), (CheckResult{"mod", "fail",
                                        "no mod installed in " + home_ + " nor " + base_ +
                                            " (a folder with qagame.mp.i386.so)"}));

  launch_.Mod = "nq";
  EXPECT_EQ(result("mod"),
            (CheckResult{"mod", "fail", "nq: no folder in " + home_ + " nor " + base_}));

  // With both folders present but empty, the message names each folder searched, home before base.
  fs::create_directories(home_ + "/nq");
  fs::create_directories(base_ + "/nq");
  EXPECT_EQ(result("mod"),
            (CheckResult{"mod", "fail",
                         "nq: qagame.mp.i386.so not found in " + home_ + "/nq, " + base_ + "/nq"}));

  // Present in both folders, the module only in base: base's module is used.
  elf32(base_ + "/nq/qagame.mp.i386.so");
  EXPECT_EQ(result("mod"), (CheckResult{"mod", "ok", "nq: " + base_ + "/nq/qagame.mp.i386.so"}));
}

// ET: Legacy's 64-bit build: its binary, loader, libraries and modules are
// 64-bit x86-64, and mods built only for 32-bit x86 cannot run on it.
class Checker64Test : public CheckerTest {
 protected:
  // Runs after the base constructor, so it edits a finished 32-bit install. The 32-bit engine, bot
  // module and lib32 folder stay on disk, and the 64-bit checks must not settle for them.
  Checker64Test() {
    // Removes the 32-bit module, leaving base_/legacy as the only place where the mod is found.
    fs::remove_all(home_ + "/legacy");
    fs::remove(base_ + "/etmain/pak1.pk3");
    fs::remove(base_ + "/etmain/pak2.pk3");
    elf64(base_ + "/etlded.x86_64");
    elf64(base_ + "/legacy/qagame.mp.x86_64.so");
    elf64(bots_ + "/omnibot_et.x86_64.so");
    elf64(dir_.file("lib64/libc.so.6"));
    write(dir_.file("ld-linux-x86-64.so.2"), "");
    // The 64-bit loader and library folders have fields of their own. The 32-bit ones keep their
    // values, which the case with a 32-bit engine below relies on.
    checker_.Loader64 = dir_.file("ld-linux-x86-64.so.2");
    checker_.LibDirs64 = {dir_.file("lib64")};
    launch_.Binary = "etlded.x86_64";
    launch_.EngineArch = etserver::Arch::kX86_64;
  }
};

TEST_F(Checker64Test, SoundInstallWithPak0Alone) {
  // Two missing paks give "warn" here, and the report still does not fail. The 32-bit engine fails
  // without pak2.pk3, as BaseData shows.
  std::vector<CheckResult> want = {
      {"binary", "ok", base_ + "/etlded.x86_64 (64-bit x86-64)"},
      {"mod", "ok", "legacy: " + base_ + "/legacy/qagame.mp.x86_64.so"},
      {"etmain", "warn",
       base_ +
           "/etmain: missing pak1.pk3, pak2.pk3 (ET: Legacy starts with pak0.pk3 alone; they hold "
           "the 2.56 and 2.60 patch data)"},
      {"home", "ok", home_ + " writable"},
      {"config", "ok", base_ + "/etmain/server.cfg"},
      {"heartbeat", "info",
       "off (dedicated 1): the server never heartbeats the masters, tunsko does"},
      {"omnibot", "ok", bots_ + "/omnibot_et.x86_64.so"},
      {"libraries", "ok",
       "64-bit libraries found for etlded.x86_64, qagame.mp.x86_64.so, omnibot_et.x86_64.so"},
      {"port", "ok", "UDP 27960 free"},
  };
  Report report = run();
  EXPECT_EQ(report.results, want);
  EXPECT_FALSE(report.Failed());

  // Without pak0.pk3 no engine starts.
  fs::remove(base_ + "/etmain/pak0.pk3");
  EXPECT_EQ(
      result("etmain"),
      (CheckResult{"etmain", "fail", base_ + "/etmain: missing pak0.pk3, pak1.pk3, pak2.pk3"}));
}

TEST_F(Checker64Test, WhatDoesNotFitTheEnginesMachine) {
  const std::string engine = base_ + "/etlded.x86_64";
  // want is a whole CheckResult because the cases hit different checks; its name selects the
  // result to compare.
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    CheckResult want;
  } cases[] = {
      {"32-bit binary",
       [&] { elf32(engine); },
       {"binary", "fail",
        engine +
            ": not a 64-bit x86-64 ELF (ELFCLASS32, EM_386): a 32-bit build runs with --engine "
            "etlegacy"}},
      {"no 64-bit loader",
       [&] { checker_.Loader64 = dir_.file("missing.so.2"); },
       {"binary", "fail",
        engine + " is 64-bit but " + dir_.file("missing.so.2") + " is missing: install libc6"}},
      {"mod built 32-bit only",
       [&] {
         // Selects a mod whose only module is the 32-bit one. The check notices the module of the
         // other architecture and names the engine to run, instead of saying that nothing was
         // found.
         launch_.Mod = "nq";
         elf32(home_ + "/nq/qagame.mp.i386.so");
       },
       {"mod", "fail",
        "nq has only qagame.mp.i386.so: run the 32-bit engine (--engine etlegacy) or install a "
        "64-bit build of the mod"}},
      {"32-bit engine, mod built 64-bit only",
       [&] {
         // The reverse case: engine, binary name and architecture switch to 32-bit together, while
         // legacy holds just the 64-bit module.
         elf32(base_ + "/etlded.i386");
         launch_.Binary = "etlded.i386";
         launch_.EngineArch = etserver::Arch::kI386;
       },
       {"mod", "fail",
        "legacy has only qagame.mp.x86_64.so: run the 64-bit engine (--engine etlegacy64) or "
        "install a 32-bit build of the mod"}},
      {"no mod",
       [&] { launch_.Mod = ""; },
       {"mod", "fail",
        "no mod installed in " + home_ + " nor " + base_ + " (a folder with qagame.mp.x86_64.so)"}},
      {"32-bit bot module",
       [&] { elf32(bots_ + "/omnibot_et.x86_64.so"); },
       {"omnibot", "fail",
        bots_ + "/omnibot_et.x86_64.so: not a 64-bit x86-64 ELF (ELFCLASS32, EM_386)"}},
      {"only a 32-bit library of the name",
       [&] { elf32(dir_.file("lib64/libc.so.6")); },
       {"libraries", "fail",
        "64-bit libraries not found: libc.so.6 (etlded.x86_64), libc.so.6 (qagame.mp.x86_64.so), "
        "libc.so.6 (omnibot_et.x86_64.so)"}},
  };
  for (Case& c : cases) {
    // Restores every file and setting that a case may have replaced. Files added under new names,
    // such as nq's module, may stay, because the reset launch_ does not select them.
    elf64(engine);
    elf64(bots_ + "/omnibot_et.x86_64.so");
    elf64(dir_.file("lib64/libc.so.6"));
    checker_.Loader64 = dir_.file("ld-linux-x86-64.so.2");
    launch_.Binary = "etlded.x86_64";
    launch_.EngineArch = etserver::Arch::kX86_64;
    launch_.Mod = "legacy";
    c.breakIt();
    EXPECT_EQ(result(c.want.name), c.want) << c.name;
  }
}

// With fs_game etmain there is no module file, so the mod check gives "info". As the bot path is
// empty too, the libraries check has the engine alone to examine.
TEST_F(CheckerTest, EtmainModHasNoModuleToCheck) {
  launch_.Mod = "etmain";
  launch_.OmnibotPath = "";
  Report report = run();
  EXPECT_EQ(results(report, "mod"),
            (std::vector<CheckResult>{
                {"mod", "info", "no mod (fs_game etmain): vanilla game code from mp_bin.pk3"}}));
  EXPECT_EQ(
      results(report, "libraries"),
      (std::vector<CheckResult>{{"libraries", "ok", "32-bit libraries found for etded.x86"}}));
  EXPECT_FALSE(report.Failed());
}

TEST_F(CheckerTest, BaseData) {
  // For the 32-bit engine a missing mp_bin.pk3 only warns as long as pak0, pak1 and pak2 are
  // there.
  fs::remove(base_ + "/etmain/mp_bin.pk3");
  EXPECT_EQ(
      result("etmain"),
      (CheckResult{"etmain", "warn",
                   base_ + "/etmain: pak0-2.pk3 present, mp_bin.pk3 missing (ET 2.60b patch)"}));
  // mp_bin.pk3 is still missing at this point but is not listed: missing paks decide both the
  // status and the text.
  fs::remove(base_ + "/etmain/pak0.pk3");
  fs::remove(base_ + "/etmain/pak2.pk3");
  EXPECT_EQ(result("etmain"),
            (CheckResult{"etmain", "fail", base_ + "/etmain: missing pak0.pk3, pak2.pk3"}));
}

// Runs the checks in a child process as the user nobody when the test runs
// as root, who writes everywhere; the child sends the home result back
// through a pipe as "status\ndetail".
CheckResult homeResultUnprivileged(const Checker& checker, const etserver::Options& launch) {
  // Skips the port check, which has no bearing on the home result. If there is no home entry it
  // returns an empty result, which then fails the caller's comparison.
  auto homeOf = [&] {
    for (const CheckResult& r : checker.Run({.SkipPort = true}, launch).results) {
      if (r.name == "home") return r;
    }
    return CheckResult{};
  };
  // An ordinary user is already bound by the folder's permissions, so no child is needed.
  if (::geteuid() != 0) return homeOf();
  int fds[2];
  if (::pipe(fds) != 0) return {};
  // The rights are dropped in a child because the test process could not get them back afterwards.
  // The child leaves through _exit, so the destructors of its copy of the fixture do not run a
  // second time.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: after setuid the process would no longer be allowed to change it.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    CheckResult r = homeOf();
    std::string out = r.status + "\n" + r.detail;
    // A short write exits with 3 and failed dropping of rights with 2, so the parent's message
    // tells them apart.
    ssize_t written = ::write(fds[1], out.data(), out.size());
    ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 3);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  // Reads until end of file, which comes only once every write end is closed; that is why the
  // parent closes its own copy before this loop. Reading before waitpid also keeps the child from
  // blocking on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  // Splits at the first newline only: "fail\nfs_homepath not writable" gives status "fail" and the
  // remainder as detail, even if that holds further newlines.
  size_t nl = out.find('\n');
  if (nl == std::string::npos) return {};
  return {"home", out.substr(0, nl), out.substr(nl + 1)};
}

TEST_F(CheckerTest, HomeThatCannotBeWrittenFailsAndLeavesNothing) {
  // Lets the user nobody pass through the temporary folder to reach home_; otherwise the check
  // could fail for the wrong reason.
  fs::permissions(dir_.path(), fs::perms(0755));
  // Readable and searchable but not writable, so creating the probe file is the step that fails.
  fs::permissions(home_, fs::perms(0555));
  CheckResult home = homeResultUnprivileged(checker_, launch_);
  EXPECT_EQ(home, (CheckResult{"home", "fail",
                               "fs_homepath not writable: create " + home_ +
                                   "/.zarvo-check-*: permission denied"}));
  EXPECT_EQ(entries(home_), std::vector<std::string>{home_ + "/legacy"});

  fs::remove_all(home_);
  // A missing folder stops root as well, so this runs in the test process. The step is the same as
  // above and only the system error differs.
  EXPECT_EQ(result("home"), (CheckResult{"home", "fail",
                                         "fs_homepath not writable: create " + home_ +
                                             "/.zarvo-check-*: no such file or directory"}));
}

TEST_F(CheckerTest, ConfigurationChainAndFiles) {
  // This file in home's mod folder is used ahead of the fixture's base_/etmain/server.cfg. "exec
  // maps" and "exec inpk3" have no extension and are looked up as maps.cfg and inpk3.cfg, while
  // bots.cfg is taken as written.
  write(home_ + "/legacy/server.cfg", "exec maps\nexec inpk3\nexec bots.cfg\n");
  write(base_ + "/legacy/maps.cfg", "set g_gametype 4\n");
  Report report = run();
  EXPECT_EQ(
      results(report, "config"),
      (std::vector<CheckResult>{
          {"config", "warn",
           home_ + "/legacy/server.cfg -> " + base_ +
               "/legacy/maps.cfg; exec'd but not on disk (maybe in a pk3): inpk3.cfg, bots.cfg"}}));

  launch_.Config = "absent.cfg";
  report = run();
  std::vector<CheckResult> config = results(report, "config");
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].status, "fail");
  // rfind with position 0 is a prefix test: it pins the first folder searched and leaves the rest
  // of the list open.
  EXPECT_EQ(config[0].detail.rfind("absent.cfg: file does not exist in " + home_ + "/legacy, ", 0),
            0u)
      << config[0].detail;
  // The heartbeat result depends on the sv_master values in the configuration, so without one it
  // is left out altogether.
  EXPECT_TRUE(results(report, "heartbeat").empty());
}

TEST_F(CheckerTest, HeartbeatNamesTheMasters) {
  launch_.Heartbeat = true;
  // The first case leaves sv_master1 unset and gets the default master. The second empties it and
  // sets 3 and 5, and only those two are listed, with the port as written. With nothing left to
  // contact the result is a warning, not a failure.
  struct Case {
    const char* config;
    CheckResult want;
  } cases[] = {
      {"set sv_hostname x\n",
       {"heartbeat", "info", "on (dedicated 2): sv_master1=etmaster.idsoftware.com"}},
      {"set sv_master1 \"\"\nset sv_master3 a.example:27950\nset sv_master5 b\n",
       {"heartbeat", "info", "on (dedicated 2): sv_master3=a.example:27950, sv_master5=b"}},
      {"set sv_master1 \"\"\nset sv_master2 \"\"\n",
       {"heartbeat", "warn",
        "--heartbeat but sv_master1-5 are empty in the config: no master to heartbeat"}},
  };
  for (const Case& c : cases) {
    write(base_ + "/etmain/server.cfg", c.config);
    EXPECT_EQ(result("heartbeat"), c.want) << c.config;
  }
}

TEST_F(CheckerTest, BotModule) {
  launch_.OmnibotPath = "";
  EXPECT_EQ(result("omnibot"), (CheckResult{"omnibot", "info", "disabled"}));

  // The same missing folder is tried twice: optional it is "info", required it is "fail".
  launch_.OmnibotPath = dir_.file("no-bots");
  launch_.OmnibotOptional = true;
  EXPECT_EQ(
      result("omnibot"),
      (CheckResult{"omnibot", "info", "not installed in " + dir_.file("no-bots") + ": no bots"}));

  launch_.OmnibotOptional = false;
  EXPECT_EQ(result("omnibot"), (CheckResult{"omnibot", "fail",
                                            "stat " + dir_.file("no-bots") +
                                                "/omnibot_et.so: no such file or directory"}));

  launch_.OmnibotPath = bots_;
  elf64(bots_ + "/omnibot_et.so");
  // One report serves both comparisons below, so they describe the same run.
  Report report = run();
  EXPECT_EQ(results(report, "omnibot"),
            (std::vector<CheckResult>{
                {"omnibot", "fail",
                 bots_ + "/omnibot_et.so: not a 32-bit x86 ELF (ELFCLASS64, EM_X86_64)"}}));
  // A bot module that failed is not examined for libraries.
  EXPECT_EQ(results(report, "libraries")[0].detail,
            "32-bit libraries found for etded.x86, qagame.mp.i386.so");
}

TEST_F(CheckerTest, LibrariesMustBe32BitX86) {
  // Only a 64-bit file of the name: not found.
  elf64(dir_.file("lib32/libc.so.6"));
  EXPECT_EQ(result("libraries"),
            (CheckResult{"libraries", "fail",
                         "32-bit libraries not found: libc.so.6 (etded.x86), libc.so.6 "
                         "(qagame.mp.i386.so), libc.so.6 (omnibot_et.so)"}));

  // The base folder is searched first.
  elf32(base_ + "/libc.so.6");
  EXPECT_EQ(result("libraries").status, "ok");

  // Nothing that opens as ELF: nothing to check.
  launch_.Binary = "missing";
  // Takes the mod and bot modules out of the list. With the engine missing too the list is empty,
  // which is "info" here because the binary check reports the missing file.
  launch_.Mod = "etmain";
  launch_.OmnibotPath = "";
  EXPECT_EQ(result("libraries"), (CheckResult{"libraries", "info", "no binary to check"}));
}

// The engine's dynamic section points past the end of the file: its needed
// list cannot be read, which warns, and the other files are still checked.
TEST_F(CheckerTest, UnreadableNeededListWarns) {
  const std::string engine = base_ + "/etded.x86";
  std::string bytes;
  {
    std::ifstream in(engine, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  Elf32_Ehdr header;
  ASSERT_GE(bytes.size(), sizeof header);
  // The headers are copied out with memcpy because a byte string gives no alignment guarantee for
  // the ELF structs.
  std::memcpy(&header, bytes.data(), sizeof header);
  bool patched = false;
  for (int i = 0; i < header.e_shnum; ++i) {
    // Section headers form an array starting at e_shoff. With 40-byte entries, header 3 lies at
    // e_shoff + 120.
    size_t at = header.e_shoff + static_cast<size_t>(i) * header.e_shentsize;
    Elf32_Shdr section;
    ASSERT_LE(at + sizeof section, bytes.size());
    std::memcpy(&section, bytes.data() + at, sizeof section);
    if (section.sh_type != SHT_DYNAMIC) continue;
    // Only the offset changes, to about 2 GB. The ELF header stays valid, so the file still opens
    // as 32-bit and just the read of the section's data fails.
    section.sh_offset = 0x7ffffff0;
    std::memcpy(bytes.data() + at, &section, sizeof section);
    patched = true;
  }
  // Guards against a sample without a dynamic section, for which the rest of the test would prove
  // nothing.
  ASSERT_TRUE(patched);
  write(engine, bytes);

  std::vector<CheckResult> libraries = results(run(), "libraries");
  // Two results are expected from one check: the warning for the engine and the verdict on the two
  // other files.
  ASSERT_EQ(libraries.size(), 2u);
  EXPECT_EQ(libraries[0].status, "warn");
  EXPECT_EQ(libraries[0].detail.rfind(engine + ": dynamic section: ", 0), 0u)
      << libraries[0].detail;
  EXPECT_EQ(libraries[1], (CheckResult{"libraries", "ok",
                                       "32-bit libraries found for qagame.mp.i386.so, "
                                       "omnibot_et.so"}));
}

TEST_F(CheckerTest, PortCheck) {
  // A skipped check leaves no entry at all, not one marked as skipped.
  std::vector<CheckResult> ports = results(run({.SkipPort = true}), "port");
  EXPECT_TRUE(ports.empty());

  // A port held by another socket fails with the bind error.
  int held = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(held, 0);
  // Zeroing leaves sin_port at 0, so the kernel picks a free port and the test cannot collide with
  // one in use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t size = sizeof addr;
  // Reads back the port the kernel chose; it arrives in network byte order.
  ASSERT_EQ(::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &size), 0);
  int port = ntohs(addr.sin_port);

  // Replaces the fixture's stub, since this test needs a real bind.
  checker_.PortFree = PortFreeUDP;
  launch_.IP = "127.0.0.1";
  launch_.Port = port;
  EXPECT_EQ(result("port"),
            (CheckResult{
                "port", "fail",
                fmt::format("UDP {0}: listen udp4 127.0.0.1:{0}: address already in use", port)}));
  // An empty address binds all interfaces, which also collides with the socket held on loopback.
  launch_.IP = "";
  EXPECT_EQ(result("port").status, "fail");
  ::close(held);
}

TEST(PortFreeUDPTest, BindsAndReleases) {
  // Port 0 asks the kernel for any free port, so these succeed whatever the host is running.
  EXPECT_TRUE(PortFreeUDP("127.0.0.1", 0));
  EXPECT_TRUE(PortFreeUDP("", 0));
  // An IPv6 literal is refused while the address is resolved, before any socket exists. Only the
  // prefix is compared, as the rest is the resolver's own text.
  Status v6 = PortFreeUDP("::1", 0);
  ASSERT_FALSE(v6);
  EXPECT_EQ(v6.error().message().rfind("listen udp4 [::1]:0: ", 0), 0u) << v6.error().message();
  // 70000 is above 65535 and is rejected by the range test.
  EXPECT_FALSE(PortFreeUDP("127.0.0.1", 70000));
}

TEST(ReportTest, ErrHasOneLinePerFailure) {
  Report report{{{"binary", "fail", "x is not an executable file"},
                 {"etmain", "warn", "w"},
                 {"port", "fail", "UDP 27960: in use"}}};
  EXPECT_TRUE(report.Failed());
  Status err = report.Err();
  ASSERT_FALSE(err);
  // Only the failures appear, as "name: detail" joined by newlines without a trailing one; the
  // warning between them is left out.
  EXPECT_EQ(err.error().message(), "binary: x is not an executable file\nport: UDP 27960: in use");

  Report fine{{{"mod", "info", "i"}, {"etmain", "warn", "w"}}};
  EXPECT_FALSE(fine.Failed());
  EXPECT_TRUE(fine.Err());
  // ordered_json keeps the keys in the order they were added. The default json type would sort
  // them and put "detail" first.
  EXPECT_EQ(nlohmann::ordered_json(fine).dump(),
            R"({"results":[{"name":"mod","status":"info","detail":"i"},)"
            R"({"name":"etmain","status":"warn","detail":"w"}]})");
}

}  // namespace
}  // namespace zarvo::preflight
