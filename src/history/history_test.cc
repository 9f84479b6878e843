#include "history/history.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "base/testing/temp_dir.h"
#include "history/sqlite.h"
#include "history/writer.h"

namespace zarvo::history {
namespace {

using std::chrono::seconds;
using SysTime = std::chrono::system_clock::time_point;

// A wall clock the test moves, in Unix seconds; a day after the epoch at
// first, so that the upkeep finds nothing past the retention in polls made
// from zero on.
struct TestClock {
  std::shared_ptr<std::atomic<int64_t>> t = std::make_shared<std::atomic<int64_t>>(100'000);
  std::function<SysTime()> fn() const {
    return [t = t] { return SysTime(seconds(t->load())); };
  }
};

Config testConfig(const std::string& dir, const TestClock& clock,
                  std::shared_ptr<MemoryLogSink> sink = nullptr) {
  Config cfg;
  cfg.Path = dir + "/history.db";
  cfg.Now = clock.fn();
  cfg.LockRetry = std::chrono::milliseconds(20);
  cfg.ReopenEvery = std::chrono::milliseconds(50);
  if (sink) cfg.Logger = Logger(sink, LogLevel::kDebug);
  return cfg;
}

Seen human(int slot, std::string guid, std::string name, std::string address = "10.0.0.1:27960") {
  return Seen{.slot = slot,
              .guid = std::move(guid),
              .name_raw = std::move(name),
              .address = std::move(address),
              .team = "axis",
              .score = 5};
}

Poll pollAt(int64_t t, std::optional<std::vector<Seen>> players, std::string map = "oasis") {
  Poll p;
  p.at = SysTime(seconds(t));
  p.up = players.has_value();
  p.map = players ? map : "";
  if (players) p.humans = static_cast<int>(players->size());
  p.players = std::move(players);
  return p;
}

// Waits up to ten seconds for `done`.
bool waitFor(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Rows of a query, each as its columns joined by blanks.
std::vector<std::string> rows(const std::string& path, const std::string& sql) {
  Result<Db> db = Db::open(path, Db::kReadOnly);
  EXPECT_TRUE(db.has_value());
  Result<Stmt> st = db->prepare(sql);
  EXPECT_TRUE(st.has_value()) << st.error().message();
  std::vector<std::string> out;
  int columns = st->columns();
  while (*st->step()) {
    std::string line;
    for (int c = 0; c < columns; ++c) line += (c ? " " : "") + st->text(c);
    out.push_back(line);
  }
  return out;
}

PlayerQuery search(std::string text) {
  PlayerQuery q;
  q.search = std::move(text);
  return q;
}

struct SessionCase {
  std::string name;
  // One poll every ten seconds from 0; nullopt: the game did not answer.
  std::vector<std::optional<std::vector<Seen>>> polls;
  std::vector<std::string> sessions;  // "guid slot joined left|-" by join
  std::vector<std::string> names;     // "guid name seconds"
};

TEST(History, SessionsFollowTheSlots) {
  const std::vector<Seen> none;
  const std::vector<SessionCase> cases = {
      {"join then leave ends when last seen",
       {std::vector{human(0, "AA", "a")}, std::vector{human(0, "AA", "a")}, none},
       {"AA 0 0 10"},
       {"AA a 10"}},
      {"another GUID in the slot is a new session",
       {std::vector{human(0, "AA", "a")}, std::vector{human(0, "BB", "b", "10.0.0.2:1")}},
       {"AA 0 0 0", "BB 0 10 -"},
       {"AA a 0", "BB b 0"}},
      {"a rename is a new name of the same session",
       {std::vector{human(3, "AA", "^1a")}, std::vector{human(3, "AA", "b")},
        std::vector{human(3, "AA", "b")}, none},
       {"AA 3 0 20"},
       {"AA ^1a 10", "AA b 10"}},
      {"a GUID learned late keeps the join time",
       {std::vector{human(1, "", "a")}, std::vector{human(1, "AA", "a")}},
       {"AA 1 0 -"},
       {"AA a 0"}},
      {"an unanswered poll ends nothing",
       {std::vector{human(0, "AA", "a")}, std::nullopt, std::vector{human(0, "AA", "a")}},
       {"AA 0 0 -"},
       {"AA a 0"}},
      {"a player the game never named is not recorded",
       {std::vector{human(0, "", "a")}, none},
       {},
       {}},
      {"the same GUID back in another slot is a second session",
       {std::vector{human(0, "AA", "a")}, std::vector{human(5, "AA", "a")}},
       {"AA 0 0 0", "AA 5 10 -"},
       {"AA a 0"}},
  };
  for (const SessionCase& c : cases) {
    SCOPED_TRACE(c.name);
    zarvo::testing::TempDir dir;
    TestClock clock;
    Config cfg = testConfig(dir.path(), clock);
    {
      History h(cfg);
      int64_t t = 0;
      for (const auto& players : c.polls) {
        h.Record(pollAt(t, players));
        t += 10;
      }
      ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
    }
    EXPECT_EQ(rows(cfg.Path,
                   "SELECT p.guid, s.slot, s.joined, COALESCE(s.left_at, '-') FROM sessions s "
                   "JOIN players p ON p.id = s.player_id ORDER BY s.joined, s.id"),
              c.sessions);
    EXPECT_EQ(rows(cfg.Path,
                   "SELECT p.guid, n.name_raw, n.seconds || '' FROM names n "
                   "JOIN players p ON p.id = n.player_id ORDER BY p.guid, n.first_used"),
              c.names);
  }
}

TEST(History, PollOfCountsBotsApartAndLeavesThemOut) {
  monitor::Player bot_by_table;
  bot_by_table.slot = 1;
  bot_by_table.bot = true;
  monitor::Player bot_by_guid;
  bot_by_guid.slot = 2;
  bot_by_guid.guid = "OMNIBOT01";
  monitor::Player man;
  man.slot = 3;
  man.name_raw = "^2m";
  man.address = "1.2.3.4:5";
  man.guid = "ABCD";
  man.team = etproto::Team::kAllies;
  Poll p = pollOf(SysTime(seconds(100)), true, "radar", {bot_by_table, bot_by_guid, man});
  EXPECT_EQ(p.humans, 1);
  EXPECT_EQ(p.bots, 2);
  ASSERT_TRUE(p.players.has_value());
  ASSERT_EQ(p.players->size(), 1u);
  EXPECT_EQ(p.players->front(), (Seen{.slot = 3,
                                      .guid = "ABCD",
                                      .name_raw = "^2m",
                                      .address = "1.2.3.4:5",
                                      .team = "allies",
                                      .score = 0}));
}

TEST(History, MapPlaysSplitAtAChangeAndARestartPastTheWarmup) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  {
    History h(cfg);
    std::vector<Seen> two = {human(0, "AA", "a"), human(1, "BB", "b", "10.0.0.2:1")};
    h.Record(pollAt(0, std::vector{human(0, "AA", "a")}, "oasis"));
    h.MapStarted(SysTime(seconds(30)));  // the warm-up's end: the same play
    h.Record(pollAt(60, two, "oasis"));
    h.Record(pollAt(120, two, "radar"));
    h.MapStarted(SysTime(seconds(400)));  // radar again
    h.Record(pollAt(420, std::vector{human(0, "AA", "a")}, "radar"));
    h.Record(pollAt(480, std::nullopt));  // down ends the play
    ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  }
  EXPECT_EQ(
      rows(cfg.Path,
           "SELECT map, started, COALESCE(ended, '-'), peak, humans_sum, samples FROM "
           "map_plays ORDER BY id"),
      (std::vector<std::string>{"oasis 0 60 2 3 2", "radar 120 400 2 2 1", "radar 400 420 1 1 1"}));
}

TEST(History, HostileTextIsStoredAsGivenAndFound) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  std::string long_name(1024, '\xff');
  std::vector<Seen> players = {
      human(0, "not-hex'; DROP TABLE players;--", "^1O'Brien \"%s%n\" 100%"),
      human(1, "ZZZZ", long_name, "10.0.0.9:1"),
      human(2, std::string(300, 'G'), "^^77plain", "10.0.0.8:1"),
  };
  History h(cfg);
  h.Record(pollAt(0, players));
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  Result<PlayerPage> all = h.Players(PlayerQuery{});
  ASSERT_TRUE(all.has_value()) << all.error().message();
  EXPECT_EQ(all->count, 3);
  Result<PlayerPage> quoted = h.Players(search("o'brien \"%s"));
  ASSERT_TRUE(quoted.has_value());
  ASSERT_EQ(quoted->count, 1);
  EXPECT_EQ(quoted->players[0].guid, "not-hex'; DROP TABLE players;--");
  EXPECT_EQ(quoted->players[0].name_raw, "^1O'Brien \"%s%n\" 100%");
  // A percent sign is itself, not "anything".
  Result<PlayerPage> percent = h.Players(search("100%"));
  ASSERT_TRUE(percent.has_value());
  EXPECT_EQ(percent->count, 1);
  Result<PlayerPage> wild = h.Players(search("%"));
  ASSERT_TRUE(wild.has_value());
  EXPECT_EQ(wild->count, 1);
  Result<std::optional<Profile>> big = h.Player("zzzz", 0, 10);
  ASSERT_TRUE(big.has_value() && big->has_value());
  EXPECT_EQ((*big)->names.at(0).name_raw, long_name.substr(0, kMaxNameBytes));
  Result<PlayerPage> long_guid = h.Players(search(std::string(100, 'G')));
  ASSERT_TRUE(long_guid.has_value());
  ASSERT_EQ(long_guid->count, 1);
  EXPECT_EQ(long_guid->players[0].guid, std::string(kMaxGuidBytes, 'G'));
}

TEST(History, AFullQueueDropsAndCounts) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  cfg.QueueLimit = 3;
  // Another writer holds the lock: the queue cannot drain.
  int fd = ::open((cfg.Path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  History h(cfg);
  for (int i = 0; i < 8; ++i) h.Record(pollAt(i, std::vector<Seen>{}));
  EXPECT_EQ(h.counters().dropped, 5u);
  EXPECT_FALSE(h.Flush(std::chrono::milliseconds(100)));
  ::close(fd);  // the other writer goes: the three queued are written
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(h.counters().written, 3u);
  EXPECT_EQ(h.counters().dropped, 5u);
  EXPECT_GT(h.counters().file_bytes, 0);
}

TEST(History, TheNextWriterWaitsForTheLockAndGoesOnWithTheSessions) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  auto sink = std::make_shared<MemoryLogSink>();
  Config cfg = testConfig(dir.path(), clock, sink);
  auto first = std::make_unique<History>(cfg);
  first->Record(pollAt(0, std::vector{human(0, "AA", "a"), human(1, "BB", "b", "10.0.0.2:1")}));
  ASSERT_TRUE(first->Flush(std::chrono::seconds(10)));
  History second(cfg);
  second.Record(pollAt(20, std::vector{human(0, "AA", "a")}));
  EXPECT_FALSE(second.Flush(std::chrono::milliseconds(100)));
  first->Close();  // as before the exec of a handover
  ASSERT_TRUE(second.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(sink->linesWith("history waits for the other zarvo").size(), 1u);
  // AA goes on with its session; BB left when last seen.
  EXPECT_EQ(rows(cfg.Path,
                 "SELECT p.guid, s.joined, COALESCE(s.left_at, '-') FROM sessions s "
                 "JOIN players p ON p.id = s.player_id ORDER BY p.guid"),
            (std::vector<std::string>{"AA 0 -", "BB 0 0"}));
}

TEST(History, UpkeepMakesOldSamplesHourlyAndRemovesWhatIsPastTheRetention) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  cfg.Days = 10;
  const int64_t day = 86400;
  int64_t now = 100 * day;
  clock.t->store(now);
  History h(cfg);
  // Twelve days ago (past the retention), eight days ago (past a week),
  // and now.
  for (int64_t start : {now - 12 * day, now - 8 * day}) {
    h.Record(pollAt(start, std::vector{human(0, "OLD", "o")}));
    h.Record(
        pollAt(start + 300, std::vector{human(0, "OLD", "o"), human(1, "NEW", "n", "10.0.0.2:1")}));
    h.Record(pollAt(start + 600, std::vector<Seen>{}));
  }
  h.Record(pollAt(now - 60, std::vector{human(2, "NEW", "n", "10.0.0.2:1")}));
  h.Upkeep();
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  int64_t hour8 = (now - 8 * day) / 3600;
  EXPECT_EQ(rows(cfg.Path, "SELECT hour, samples, humans_min, humans_max FROM samples_hourly"),
            (std::vector<std::string>{std::to_string(hour8) + " 3 0 2"}));
  EXPECT_EQ(rows(cfg.Path, "SELECT at FROM samples"),
            (std::vector<std::string>{std::to_string(now - 60)}));
  EXPECT_EQ(rows(cfg.Path, "SELECT minute, samples FROM samples_minute"),
            (std::vector<std::string>{std::to_string((now - 60) / 60) + " 1"}));
  // The sessions of twelve days ago are gone from the totals too.
  EXPECT_EQ(rows(cfg.Path, "SELECT guid, sessions, seconds FROM players ORDER BY guid"),
            (std::vector<std::string>{"NEW 1 0", "OLD 1 300"}));
  EXPECT_EQ(rows(cfg.Path, "SELECT COUNT(*) FROM map_plays WHERE started < " +
                               std::to_string(now - 10 * day)),
            (std::vector<std::string>{"0"}));
}

TEST(History, ForgetRemovesThePlayersRows) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  History h(cfg);
  h.Record(pollAt(0, std::vector{human(0, "AA", "a"), human(1, "BB", "b", "10.0.0.2:1")}));
  h.Record(pollAt(10, std::vector<Seen>{}));
  ASSERT_TRUE(h.Forget("aa").has_value());
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  EXPECT_EQ(rows(cfg.Path, "SELECT guid FROM players"), (std::vector<std::string>{"BB"}));
  for (const char* table : {"sessions", "names", "addresses"}) {
    EXPECT_EQ(rows(cfg.Path, std::string("SELECT COUNT(*) FROM ") + table),
              (std::vector<std::string>{"1"}))
        << table;
  }
}

TEST(History, AFileThatIsNoDatabasePausesWithOneLineAndReadsFail) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  auto sink = std::make_shared<MemoryLogSink>();
  Config cfg = testConfig(dir.path(), clock, sink);
  std::ofstream(cfg.Path) << std::string(8192, 'x');
  History h(cfg);
  for (int i = 0; i < 5; ++i) h.Record(pollAt(i, std::vector<Seen>{}));
  ASSERT_TRUE(waitFor([&] { return h.counters().paused; }));
  // Several attempts to open it again, one line.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink->linesWith("history paused").size(), 1u);
  Result<ServerHistory> read = h.Server(Range::k24h);
  ASSERT_FALSE(read.has_value());
  EXPECT_TRUE(is(read.error(), ErrUnavailable));
  EXPECT_TRUE(is(h.Forget("AA").error(), ErrUnavailable));
}

TEST(History, AFullDiskPausesThenResumes) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  auto sink = std::make_shared<MemoryLogSink>();
  Config cfg = testConfig(dir.path(), clock, sink);
  History h(cfg);
  h.Record(pollAt(0, std::vector<Seen>{}));
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  // Files may grow no more: the write fails as on a full disk.
  struct sigaction ignore {};
  struct sigaction before {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGXFSZ, &ignore, &before);
  rlimit limit{};
  ::getrlimit(RLIMIT_FSIZE, &limit);
  rlimit small = limit;
  small.rlim_cur = static_cast<rlim_t>(h.counters().file_bytes);
  ::setrlimit(RLIMIT_FSIZE, &small);
  std::vector<Seen> many;
  for (int i = 0; i < 64; ++i) {
    many.push_back(human(i, "G" + std::to_string(i), std::string(200, 'n'),
                         "10.0.1." + std::to_string(i) + ":1"));
  }
  for (int64_t t = 10; !h.counters().paused && t < 100000; t += 10) {
    h.Record(pollAt(t, many));
    (void)h.Flush(std::chrono::seconds(10));
  }
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::sigaction(SIGXFSZ, &before, nullptr);
  ASSERT_TRUE(h.counters().paused);
  EXPECT_GT(h.counters().dropped, 0u);
  EXPECT_EQ(sink->linesWith("history paused").size(), 1u);
  // Room again: it opens the file again and writes.
  uint64_t written = h.counters().written;
  h.Record(pollAt(200000, std::vector{human(0, "AA", "a")}));
  ASSERT_TRUE(waitFor([&] { return h.Flush(std::chrono::milliseconds(10)); }));
  EXPECT_FALSE(h.counters().paused);
  EXPECT_GT(h.counters().written, written);
  EXPECT_EQ(sink->linesWith("history resumed").size(), 1u);
}

// A writer killed in the middle of its writes leaves a sound file that the
// next one opens.
TEST(History, AKillDuringWritesLeavesASoundFile) {
  zarvo::testing::TempDir dir;
  TestClock clock;
  Config cfg = testConfig(dir.path(), clock);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    History h(cfg);
    std::vector<Seen> many;
    for (int i = 0; i < 64; ++i) {
      many.push_back(human(i, "G" + std::to_string(i), "n" + std::to_string(i),
                           "10.0.1." + std::to_string(i) + ":1"));
    }
    for (int64_t t = 0;; t += 5) {
      many[static_cast<size_t>(t / 5 % 64)].guid = "R" + std::to_string(t);
      h.Record(pollAt(t, many));
      if (t == 500) {
        (void)h.Flush(std::chrono::seconds(10));
        (void)!::write(ready[1], "x", 1);
      }
    }
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  {
    Result<Db> db = Db::open(cfg.Path, Db::kReadWrite);
    ASSERT_TRUE(db.has_value());
    Result<Stmt> check = db->prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.has_value());
    ASSERT_TRUE(*check->step());
    EXPECT_EQ(check->text(0), "ok");
  }
  History h(cfg);
  h.Record(pollAt(1'000'000, std::vector<Seen>{}));
  ASSERT_TRUE(h.Flush(std::chrono::seconds(10)));
  EXPECT_FALSE(h.counters().paused);
  EXPECT_EQ(h.counters().written, 1u);
}

}  // namespace
}  // namespace zarvo::history
