/*
 * Drives the sampler over a made-up process tree in a temporary folder, with a clock that moves
 * only when a test advances it, so that the percentages can be compared exactly. A test writes the
 * files of a process with the helpers of fake_proc.h, calls the sampler and compares the values or
 * the whole error message. The sampler remembers its last sample between calls, so the order of
 * file writes, clock steps and calls decides the results. The last test reads the real /proc
 * instead.
 */
#include "procstat/sampler.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "base/testing/temp_dir.h"
#include "procstat/testing/fake_proc.h"

namespace zarvo::procstat {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::FakeProcess;
using testing::mapsLine;
using testing::writeFile;
using testing::writeProcess;
using testing::writeUptime;

// No process with this id has to exist: it names a folder under root() and goes into the stat
// line.
constexpr int kGame = 4242;

// Members are built in the order of declaration, so dir_ has to stay before sampler_, which takes
// its path. The clock reads now_ through `this` at each call, and a step made with advance()
// therefore shows in the next sample.
class SamplerTest : public ::testing::Test {
 protected:
  std::string root() const { return dir_.path(); }
  // Joins the parts just as Sampler::path does, because the expected error messages contain this
  // path.
  std::string file(int pid, const char* name) const {
    return root() + "/" + std::to_string(pid) + "/" + name;
  }
  void advance(steady_clock::duration d) { now_ += d; }

  zarvo::testing::TempDir dir_;
  steady_clock::time_point now_ = steady_clock::time_point(std::chrono::hours(1000));
  Sampler sampler_{dir_.path(), [this] { return now_; }};
  const int64_t page_size_ = ::sysconf(_SC_PAGESIZE);
};

// A game started 1000 s after boot that has used 18 s of CPU; the machine
// is up 1090 s, so over its life it used 20 % of one core.
FakeProcess busyGame() {
  // Ticks are 1/100 s: 1234 + 566 = 1800 ticks make the 18 s of CPU, and 100000 ticks the start at
  // 1000 s.
  return FakeProcess{.UserTicks = 1234,
                     .SystemTicks = 566,
                     .Threads = 7,
                     .StartTicks = 100000,
                     .ResidentPages = 15000,
                     .FDs = 11};
}

TEST_F(SamplerTest, ReadsUsageFromStatAndDescriptors) {
  writeProcess(root(), kGame, busyGame());
  writeUptime(root(), 1090);

  Result<Usage> usage = sampler_.Usage(kGame);

  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_EQ(*usage, (Usage{.CPUPercent = 20.0,
                           .CPUSeconds = 18.0,
                           .MemoryBytes = 15000 * page_size_,
                           .Threads = 7,
                           .FDs = 11}));
  // The conversion goes through to_json, and ordered_json keeps the order in which the keys were
  // set, which the dump below depends on.
  nlohmann::ordered_json j = *usage;
  EXPECT_EQ(j.dump(), R"({"cpu_percent":20.0,"cpu_seconds":18.0,"memory_bytes":)" +
                          std::to_string(15000 * page_size_) + R"(,"threads":7,"fds":11})");
}

// The first sample of a process is its average over its life, which needs
// a readable uptime later than its start.
TEST_F(SamplerTest, FirstSampleIsTheLifetimeAverage) {
  struct Case {
    const char* name;
    std::optional<std::string> uptime;  // nothing: no uptime file
    double want;
  };
  // For the rounded case, 1097 - 1000 = 97 s of life and 18 / 97 gives 18.557 %. Times ten plus a
  // half is 186.07, whose floor, divided by ten, is 18.6.
  const Case cases[] = {
      {"ninety seconds of life", "1090.00 1853.00\n", 20.0},
      {"rounded up to one decimal", "1097.00 1853.00\n", 18.6},  // 18 / 97 s
      {"no uptime file", std::nullopt, 0},
      {"uptime equal to the start", "1000.00 1700.00\n", 0},
      {"uptime before the start", "999.99 1700.00\n", 0},
      {"unreadable uptime", "up\n", 0},
      {"empty uptime", "", 0},
  };
  writeProcess(root(), kGame, busyGame());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before, so that the case without an uptime really has none.
    std::filesystem::remove(root() + "/uptime");
    if (c.uptime) writeFile(root() + "/uptime", *c.uptime);
    // A new sampler for each case: sampler_ would remember the game after the first one and
    // measure from that sample instead of averaging over its life.
    Sampler fresh(root(), [this] { return now_; });

    Result<Usage> usage = fresh.Usage(kGame);

    // An unusable uptime turns only the percentage to 0; the sample itself still succeeds.
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->CPUPercent, c.want);
  }
}

TEST_F(SamplerTest, LaterSamplesMeasureTheUseSinceThePreviousOne) {
  FakeProcess game = busyGame();
  writeProcess(root(), kGame, game);
  writeUptime(root(), 1090);
  struct Step {
    const char* name;
    steady_clock::duration elapsed;
    uint64_t more_ticks;
    double want;
  };
  // One tick is 0.01 s, so 1 tick in 0.6 s is 1.67 %, shown as 1.7, and 600 ticks in 2 s are 300
  // %. The step without elapsed time gives 0 rather than a division by zero, yet its sample is
  // stored: the 30 ticks do not reappear in the next step, which would otherwise show 315.
  const Step steps[] = {
      {"first: lifetime average", {}, 0, 20.0},
      {"0.45 s in one second", seconds(1), 45, 45.0},
      {"0.01 s in 0.6 s, rounded up", milliseconds(600), 1, 1.7},
      {"no time passed", {}, 30, 0},
      {"three cores busy for two seconds", seconds(2), 600, 300.0},
      {"idle", seconds(5), 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Clock and counters both move before the call, so each step's sample spans exactly its own
    // elapsed time and ticks.
    advance(s.elapsed);
    game.UserTicks += s.more_ticks;
    writeProcess(root(), kGame, game);

    Result<Usage> usage = sampler_.Usage(kGame);

    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->CPUPercent, s.want);
  }
}

// Only the last process sampled is remembered, and a pid reused by a new
// process (another start time) starts afresh rather than comparing with the
// old process's counters.
TEST_F(SamplerTest, AnotherProcessStartsAfresh) {
  writeUptime(root(), 1090);
  FakeProcess game = busyGame();
  writeProcess(root(), kGame, game);
  writeProcess(root(), 77, FakeProcess{.UserTicks = 900, .StartTicks = 100000});
  ASSERT_TRUE(sampler_.Usage(kGame));

  advance(seconds(1));
  game.UserTicks += 50;
  writeProcess(root(), kGame, game);
  // Takes the single stored place, so the game's next sample counts as a first one again.
  ASSERT_TRUE(sampler_.Usage(77));
  // The uptime file still says 1090 although the clock has moved, so the life is 90 s and 18.5 /
  // 90 gives 20.56 %, shown as 20.6.
  Result<Usage> after_other = sampler_.Usage(kGame);
  ASSERT_TRUE(after_other);
  EXPECT_EQ(after_other->CPUPercent, 20.6);  // 18.5 s over 90 s: not 50.0

  advance(seconds(1));
  // The new start, 108900 ticks, is 1089 s after boot, one second before the uptime. Matching by
  // pid alone would take 18.5 s from 0.45 s, and that negative use would be shown as 0.
  writeProcess(root(), kGame, FakeProcess{.UserTicks = 45, .StartTicks = 108900});
  Result<Usage> reused = sampler_.Usage(kGame);
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->CPUPercent, 45.0);  // 0.45 s over its one second: not negative
}

// The command name may hold blanks and parentheses; the fields are those
// after its last ")".
TEST_F(SamplerTest, ParsesStatFilesAndReportsBadOnes) {
  FakeProcess game = busyGame();
  std::string stat = file(kGame, "stat");
  struct Case {
    const char* name;
    std::string text;
    std::string want_error;  // empty: the game's usage
  };
  // Holds a ")" in the middle and another at its end, so cutting at the first one would leave part
  // of the name among the fields.
  game.Comm = "et (srv) x)";
  std::string odd_name = testing::statLine(kGame, game);
  game.Comm = "";
  std::string empty_name = testing::statLine(kGame, game);
  std::string full = testing::statLine(kGame, busyGame());
  std::string bad_number = full;
  // The blanks around the number keep the search from matching digits inside a longer one. The
  // user time is field 14, the number the error has to name.
  bad_number.replace(bad_number.find(" 1234 "), 6, " 12x4 ");
  // The text cut before 212799488 keeps 20 fields after the name, two fewer than parseStat asks
  // for. An empty text has no ")" at all, so it fails earlier, with the message about the command
  // name.
  const Case cases[] = {
      {"blanks and parentheses in the name", odd_name, ""},
      {"empty name", empty_name, ""},
      {"no final line feed", full.substr(0, full.size() - 1), ""},
      {"no command name", "4242 etlded S 1 2 3\n", stat + ": no command name"},
      {"cut short", full.substr(0, full.find(" 212799488")), stat + ": 20 fields"},
      {"empty", "", stat + ": no command name"},
      {"a field that is no number", bad_number, stat + ": field 14: \"12x4\" is not a number"},
  };
  writeProcess(root(), kGame, game);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(stat, c.text);

    Result<Usage> usage = sampler_.Usage(kGame);

    if (c.want_error.empty()) {
      ASSERT_TRUE(usage) << usage.error().message();
      // CPUPercent is left out, as it depends on whether an earlier case has already stored a
      // sample of the game.
      EXPECT_EQ(usage->CPUSeconds, 18.0);
      EXPECT_EQ(usage->Threads, 7);
      EXPECT_EQ(usage->MemoryBytes, 15000 * page_size_);
    } else {
      ASSERT_FALSE(usage);
      EXPECT_EQ(usage.error().message(), c.want_error);
    }
  }
}

TEST_F(SamplerTest, FailsForAMissingOrUnreadableProcess) {
  // Nothing was written for pid 77. The kind of the error is checked besides its text, since it is
  // what tells a process that is gone from other failures.
  Result<Usage> gone = sampler_.Usage(77);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrNotExist));
  EXPECT_EQ(gone.error().message(), "open " + file(77, "stat") + ": no such file or directory");

  writeProcess(root(), kGame, busyGame());
  std::filesystem::remove(file(kGame, "stat"));
  // A folder can be opened for reading but not read, so this gets past the open and reaches the
  // read error. It works for the superuser too, whom missing permissions would not stop.
  std::filesystem::create_directory(file(kGame, "stat"));
  Result<Usage> unreadable = sampler_.Usage(kGame);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().message(), "read " + file(kGame, "stat") + ": is a directory");
}

TEST_F(SamplerTest, UnlistableDescriptorsCountZero) {
  struct Case {
    const char* name;
    void (*spoil)(const std::string& fd_folder);
    bool superuser_lists;  // the superuser lists it all the same
  };
  // The three cases make opendir fail in different ways: no such entry, not a folder, and no
  // access.
  const Case cases[] = {
      {"no fd folder", [](const std::string& fd) { std::filesystem::remove_all(fd); }, false},
      {"a file instead",
       [](const std::string& fd) {
         std::filesystem::remove_all(fd);
         writeFile(fd, "");
       },
       false},
      {"no permission", [](const std::string& fd) { ::chmod(fd.c_str(), 0); }, true},
  };
  writeUptime(root(), 1090);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeProcess(root(), kGame, busyGame());
    c.spoil(file(kGame, "fd"));

    Result<Usage> usage = sampler_.Usage(kGame);

    // Failing to list the descriptors must not fail the sample: the values from the stat file are
    // still given.
    ASSERT_TRUE(usage) << usage.error().message();
    EXPECT_EQ(usage->Threads, 7);
    // Permission bits do not hold back the superuser, for whom the count in the last case is not
    // 0.
    if (!c.superuser_lists || ::geteuid() != 0) {
      EXPECT_EQ(usage->FDs, 0);
    }
    ::chmod(file(kGame, "fd").c_str(), 0700);
  }
}

TEST_F(SamplerTest, SplitsTheCommandLineAtZeroBytes) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  using namespace std::string_literals;
  // The `s` suffix keeps the zero bytes, where a plain literal would end the string at the first
  // one. When adding a case, do not put an octal digit right after \0, because it would become
  // part of the escape. The text without a zero byte stays one argument: blanks never split.
  const Case cases[] = {
      {"arguments with blanks",
       "./etlded.i386\0+set\0sv_hostname\0^1My Server\0+exec\0server.cfg\0"s,
       {"./etlded.i386", "+set", "sv_hostname", "^1My Server", "+exec", "server.cfg"}},
      {"an empty argument",
       "./etded.x86\0+set\0g_password\0\0+map\0oasis\0"s,
       {"./etded.x86", "+set", "g_password", "", "+map", "oasis"}},
      {"empty last argument: only one zero byte is dropped",
       "./etded.x86\0\0"s,
       {"./etded.x86", ""}},
      {"no final zero byte", "etded +set x"s, {"etded +set x"}},
      {"empty file", "", {}},
  };
  writeProcess(root(), kGame, busyGame());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(file(kGame, "cmdline"), c.text);

    Result<std::vector<std::string>> args = sampler_.Cmdline(kGame);

    ASSERT_TRUE(args) << args.error().message();
    EXPECT_EQ(*args, c.want);
  }

  Result<std::vector<std::string>> gone = sampler_.Cmdline(77);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(is(gone.error(), ErrNotExist));
}

// The maps of a 32-bit ET: Legacy server whose mod libraries were updated
// and which maps memory objects the kernel also marks deleted.
std::string gameMaps() {
  // Mapped three times below, the last time after another replaced file, to show that a path is
  // listed once and keeps its first place.
  const std::string mod = "/srv/et/legacy/qagame.mp.i386.so";
  // The path "/srv/et/old (deleted)/cfg.pk3" has the mark in the middle only, so it is not a
  // replaced file. The one under "my mods" has a blank that must survive the skipping of the
  // columns before it.
  return mapsLine("08048000-08049000", "r--p", "00000000", "fe:00", 1311, "/srv/et/etlded.i386") +
         mapsLine("08049000-08311000", "r-xp", "00001000", "fe:00", 1311, "/srv/et/etlded.i386") +
         mapsLine("0a6a1000-0b2c4000", "rw-p", "00000000", "00:00", 0, "[heap]") +
         mapsLine("e9d7c000-e9e2c000", "r--p", "00000000", "fe:00", 2291, mod + " (deleted)") +
         mapsLine("e9e2c000-ea0b2000", "r-xp", "000b0000", "fe:00", 2291, mod + " (deleted)") +
         mapsLine("ea0b2000-ea0f4000", "rw-p", "00000000", "00:00", 0, "") +
         mapsLine("ea0f4000-ea100000", "rw-s", "00000000", "00:1b", 2, "/dev/shm/et (deleted)") +
         mapsLine("ea100000-ea101000", "rw-s", "00000000", "00:01", 1030,
                  "/memfd:etlded (deleted)") +
         mapsLine("ea101000-ea102000", "rw-s", "00000000", "00:01", 0, "/SYSV00000000 (deleted)") +
         mapsLine("ea102000-ea1b0000", "r-xp", "00000000", "fe:00", 2307,
                  "/srv/et/my mods/ui.mp.i386.so (deleted)") +
         mapsLine("ea1b0000-ea1b4000", "rw-p", "000ad000", "fe:00", 2291, mod + " (deleted)") +
         mapsLine("ea1b4000-ea1b5000", "rw-p", "00000000", "00:0f", 1049, "anon_inode:[eventfd]") +
         mapsLine("ea1b5000-ea1b6000", "r--p", "00000000", "fe:00", 2310,
                  "/srv/et/old (deleted)/cfg.pk3") +
         mapsLine("f7d10000-f7f30000", "r-xp", "00000000", "fe:00", 401,
                  "/usr/lib/i386-linux-gnu/libc.so.6") +
         mapsLine("f7f60000-f7f64000", "r--p", "00000000", "00:00", 0, "[vvar]") +
         mapsLine("ffb7a000-ffb9b000", "rw-p", "00000000", "00:00", 0, "[stack]");
}

TEST_F(SamplerTest, ListsReplacedFilesOnceWithoutMemoryObjects) {
  FakeProcess game = busyGame();
  game.Maps = gameMaps();
  writeProcess(root(), kGame, game);

  ReplacedFiles replaced = sampler_.Replaced(kGame);

  EXPECT_FALSE(replaced.Err);
  // Follows the order of first mapping: the game library appears at e9d7c000, the other one at
  // ea102000.
  EXPECT_THAT(replaced.Paths, ::testing::ElementsAre("/srv/et/legacy/qagame.mp.i386.so",
                                                     "/srv/et/my mods/ui.mp.i386.so"));
}

TEST_F(SamplerTest, ReplacedKeepsWhatItFoundBeforeAnError) {
  FakeProcess game = busyGame();
  std::string deleted =
      mapsLine("e9d7c000-e9e2c000", "r--p", "00000000", "fe:00", 2291, "/srv/et/a.so (deleted)");
  std::string last =
      mapsLine("ea102000-ea1b0000", "r-xp", "00000000", "fe:00", 2307, "/srv/et/b.so (deleted)");
  // The middle line is 65537 bytes, one over the limit, and ends the reading. So a.so, found
  // before it, is kept and b.so, which comes after it, is never reached.
  game.Maps = deleted + std::string(kMaxMapsLine + 1, 'x') + "\n" + last;
  writeProcess(root(), kGame, game);

  ReplacedFiles too_long = sampler_.Replaced(kGame);

  ASSERT_TRUE(too_long.Err);
  EXPECT_EQ(too_long.Err->message(), file(kGame, "maps") + ": line longer than 65536 bytes");
  EXPECT_THAT(too_long.Paths, ::testing::ElementsAre("/srv/et/a.so"));

  // The longest line allowed, and a last line without a line feed.
  game.Maps = std::string(kMaxMapsLine, 'x') + "\n" + deleted + last.substr(0, last.size() - 1);
  writeProcess(root(), kGame, game);
  // A line of exactly 65536 bytes passes, since only a longer one is refused. It is also put
  // together from several reads, as one read takes at most 16384 bytes.
  ReplacedFiles longest = sampler_.Replaced(kGame);
  EXPECT_FALSE(longest.Err);
  EXPECT_THAT(longest.Paths, ::testing::ElementsAre("/srv/et/a.so", "/srv/et/b.so"));

  // Replaced returns no Result: a failed open shows as an empty list with Err set.
  ReplacedFiles gone = sampler_.Replaced(77);
  ASSERT_TRUE(gone.Err);
  EXPECT_TRUE(is(*gone.Err, ErrNotExist));
  EXPECT_TRUE(gone.Paths.empty());
}

// This test process seen through the real /proc: its usage, its command line,
// and a file it maps that is then removed, next to a memory object.
TEST(SamplerSelfTest, ReadsTheRealProcessFileSystem) {
  Sampler sampler("/proc", steady_clock::now);
  int pid = static_cast<int>(::getpid());

  Result<Usage> usage = sampler.Usage(pid);
  ASSERT_TRUE(usage) << usage.error().message();
  EXPECT_GE(usage->Threads, 1);
  EXPECT_GT(usage->MemoryBytes, 0);
  // Standard input, output and error make three; the folder being listed has a descriptor of its
  // own as well.
  EXPECT_GE(usage->FDs, 3);
  EXPECT_GE(usage->CPUPercent, 0);

  Result<std::vector<std::string>> args = sampler.Cmdline(pid);
  ASSERT_TRUE(args) << args.error().message();
  ASSERT_FALSE(args->empty());
  // glibc sets program_invocation_name from argv[0], the same text that comes first in cmdline.
  EXPECT_EQ(args->front(), program_invocation_name);

  zarvo::testing::TempDir dir;
  // The blank in the name checks on a real maps line that the path is not cut at it.
  std::string library = dir.file("qagame mp.so");
  writeFile(library, std::string(2 * 4096, 'q'));
  int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // The file is mapped at two offsets, 0 and 4096, so its path can stand on more than one line of
  // maps; Times(1) below requires it once in the result.
  void* first = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
  void* second = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 4096);
  ::close(fd);
  // The kernel lists such an object as "/memfd:zarvo-test (deleted)" from the start, so it looks
  // like a removed file unless it is filtered out.
  int memory = ::memfd_create("zarvo-test", MFD_CLOEXEC);
  ASSERT_EQ(::ftruncate(memory, 4096), 0);
  void* object = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, memory, 0);
  ::close(memory);
  ASSERT_NE(first, MAP_FAILED);
  ASSERT_NE(second, MAP_FAILED);
  ASSERT_NE(object, MAP_FAILED);
  // While the file is still on disk its lines carry no mark, so the later match comes from the
  // removal alone.
  EXPECT_THAT(sampler.Replaced(pid).Paths, ::testing::Not(::testing::Contains(library)));

  // The mappings keep the removed file's contents alive, and the kernel now adds the mark to its
  // path in maps.
  std::filesystem::remove(library);
  ReplacedFiles replaced = sampler.Replaced(pid);

  EXPECT_FALSE(replaced.Err);
  EXPECT_THAT(replaced.Paths, ::testing::Contains(library).Times(1));
  EXPECT_THAT(replaced.Paths, ::testing::Each(::testing::Not(::testing::StartsWith("/memfd:"))));
  ::munmap(first, 4096);
  ::munmap(second, 4096);
  ::munmap(object, 4096);
}

}  // namespace
}  // namespace zarvo::procstat
