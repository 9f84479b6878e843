#include "history/testing/crowd.h"

#include <gtest/gtest.h>

#include <set>

#include "base/testing/temp_dir.h"
#include "history/history.h"

namespace zarvo::history {
namespace {

using std::chrono::seconds;
using CrowdTestTime = std::chrono::system_clock::time_point;

// Three days of the crowd read back through the history: the series, the
// busiest hours, the maps, every player's sessions and names.
TEST(CrowdTest, ThreeDaysReadBackAsPlayed) {
  testing::TempDir dir;
  const CrowdTestTime end(seconds(1'800'000'000 / 86400 * 86400));  // a midnight
  CrowdConfig cfg;
  cfg.End = end;
  cfg.Days = 3;
  cfg.PollEvery = 60;
  cfg.Players = 120;
  Result<Crowd> crowd = playCrowd(dir.file("history.db"), cfg);
  ASSERT_TRUE(crowd) << crowd.error().message();
  EXPECT_EQ(crowd->polls, 3 * 86400 / 60 + 1);

  Config hc;
  hc.Path = dir.file("history.db");
  hc.Now = [end] { return end; };
  History h(hc);

  Result<ServerHistory> s = h.Server(Range::k7d);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_FALSE(s->points.empty());
  double peak = 0;
  for (const Point& p : s->points) peak = std::max(peak, p.humans);
  EXPECT_GE(peak, 15);
  // The evening fuller than the morning, on every day played.
  int days = 0;
  for (const auto& day : s->busiest) {
    if (!day[20] || !day[7]) continue;
    ++days;
    EXPECT_GT(*day[20], *day[7] + 5) << "evening " << *day[20] << ", morning " << *day[7];
  }
  EXPECT_EQ(days, 3);
  // A new map every 20 to 30 minutes, every map of the rotation played.
  int64_t plays = 0;
  for (const MapPlayed& m : s->maps) plays += m.plays;
  EXPECT_EQ(plays, crowd->map_starts);
  EXPECT_GE(crowd->map_starts, 3 * 24 * 2);
  EXPECT_LE(crowd->map_starts, 3 * 24 * 3 + 1);
  EXPECT_EQ(s->maps.size(), std::set<std::string>(crowd->maps.begin(), crowd->maps.end()).size());

  // Every player seen, with as many sessions as played, the renamed ones
  // with their two names.
  PlayerQuery q;
  q.limit = 1000;
  Result<PlayerPage> page = h.Players(q);
  ASSERT_TRUE(page) << page.error().message();
  int64_t seen = 0, sessions = 0, renamed = 0;
  for (int64_t n : crowd->sessions_of) seen += n > 0 ? 1 : 0;
  EXPECT_EQ(page->count, seen);
  for (const PlayerSummary& p : page->players) {
    sessions += p.sessions;
    if (p.names.size() > 1) ++renamed;
  }
  EXPECT_EQ(sessions, crowd->sessions);
  EXPECT_GT(crowd->renames, 0);
  EXPECT_GT(renamed, 0);

  // The regular: every session ended, under its own name.
  Result<std::optional<Profile>> regular = h.Player(crowdGuid(0), 0, 1000);
  ASSERT_TRUE(regular) << regular.error().message();
  ASSERT_TRUE(*regular);
  EXPECT_EQ((*regular)->session_count, crowd->sessions_of[0]);
  EXPECT_GT((*regular)->session_count, 10);
  ASSERT_FALSE((*regular)->names.empty());
  std::set<std::string> names;
  for (const NameUsed& n : (*regular)->names) names.insert(n.name_raw);
  EXPECT_TRUE(names.contains(crowdName(0)));
  for (const SessionRecord& r : (*regular)->sessions) {
    EXPECT_TRUE(r.left) << formatJSONTime(r.joined);
    EXPECT_EQ(r.address, crowdAddress(0));
  }
}

TEST(CrowdTest, RefusesABadConfigAndAFileInUse) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    int days, slots, players;
    int64_t poll_every;
    const char* second_map;  // the rotation oasis and this one; null: the stock maps
  };
  for (const Case& c :
       {Case{"no day", 0, 24, 100, 5, nullptr}, Case{"no slot", 1, 0, 100, 5, nullptr},
        Case{"fewer players than slots", 1, 24, 10, 5, nullptr},
        Case{"no poll interval", 1, 24, 100, 0, nullptr},
        Case{"a map without a name", 1, 24, 100, 5, ""}}) {
    CrowdConfig cfg;
    cfg.End = CrowdTestTime(seconds(1'800'000'000));
    cfg.Days = c.days;
    cfg.Slots = c.slots;
    cfg.Players = c.players;
    cfg.PollEvery = c.poll_every;
    if (c.second_map) cfg.Maps = {"oasis", c.second_map};
    EXPECT_FALSE(playCrowd(dir.file("history.db"), cfg)) << c.name;
  }

  // A running zarvo's file: refused at once, not waited for.
  Config hc;
  hc.Path = dir.file("busy.db");
  History running(hc);
  Poll poll;
  poll.at = CrowdTestTime(seconds(1'800'000'000));
  running.Record(poll);
  ASSERT_TRUE(running.Flush(std::chrono::seconds(10)));
  ASSERT_EQ(running.counters().written, 1u);  // the writer holds the lock
  CrowdConfig cfg;
  cfg.End = CrowdTestTime(seconds(1'800'000'000));
  cfg.Days = 1;
  Result<Crowd> busy = playCrowd(hc.Path, cfg);
  ASSERT_FALSE(busy);
  EXPECT_NE(busy.error().message().find("in use"), std::string::npos) << busy.error().message();
}

}  // namespace
}  // namespace zarvo::history
