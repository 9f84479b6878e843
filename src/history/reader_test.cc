/*
 * Tests the history from end to end: polls are recorded through History, flushed, and read back
 * through Server, Players and Player. The fixture gives each test its own database in a temporary
 * directory and a clock held at kNow, so expected times and sums are exact. Reads come after a
 * flush, because recorded polls may still be waiting to be written.
 */
#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"
#include "history/history.h"

namespace zarvo::history {
namespace {

using std::chrono::seconds;
using SysTime = std::chrono::system_clock::time_point;

// The division rounds 1'800'000'000 down to 1'799'971'200, so ranges of whole days begin at
// midnight and cover each hour of the day equally.
constexpr int64_t kNow = 1'800'000'000 / 86400 * 86400;  // a day's start, UTC

class ReaderTest : public ::testing::Test {
 protected:
  ReaderTest() {
    cfg_.Path = dir_.path() + "/history.db";
    cfg_.Now = [] { return SysTime(seconds(kNow)); };
    // The path and the clock must be set in cfg_ before this, as History is built from it.
    history_ = std::make_unique<History>(cfg_);
  }

  // An empty list still sets p.players, which says that no one is playing and ends open sessions;
  // an unset one would leave them as they are.
  void poll(int64_t at, std::vector<Seen> players, std::string map = "oasis", int bots = 0) {
    Poll p;
    p.at = SysTime(seconds(at));
    p.up = true;
    p.map = std::move(map);
    // Counted before players is moved from below.
    p.humans = static_cast<int>(players.size());
    p.bots = bots;
    p.players = std::move(players);
    history_->Record(std::move(p));
  }
  // A failed assertion returns from this helper only: the test is marked failed but goes on.
  void flush() { ASSERT_TRUE(history_->Flush(std::chrono::seconds(10))); }

  // Members are destroyed in reverse order, so history_ goes before the directory that holds its
  // file.
  zarvo::testing::TempDir dir_;
  Config cfg_;
  std::unique_ptr<History> history_;
};

Seen seen(int slot, std::string guid, std::string name, std::string address) {
  return Seen{.slot = slot,
              .guid = std::move(guid),
              .name_raw = std::move(name),
              .address = std::move(address),
              .team = "axis",
              .score = 1};
}

TEST_F(ReaderTest, TheSeriesHasAtMost500PointsWhateverTheRange) {
  // A poll every 150 s (less than the shortest step) for the last 90 days,
  // made hourly past a week.
  for (int64_t t = kNow - 90 * 86400; t < kNow; t += 150) {
    // The hour doubles as the head count: 13 humans at 13:00, none at midnight. Their GUIDs are
    // empty, as only the number matters here.
    int64_t hour = t % 86400 / 3600;
    poll(t, std::vector<Seen>(static_cast<size_t>(hour), Seen{}), hour < 12 ? "oasis" : "radar", 1);
    // One flush per 60 polls keeps the queue short, since a full one drops items; the loop records
    // 51840 polls.
    if (t % 9000 == 0) flush();
  }
  history_->Upkeep();
  flush();
  for (Range range : {Range::k24h, Range::k7d, Range::k30d, Range::k90d}) {
    Result<ServerHistory> h = history_->Server(range);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    SCOPED_TRACE(rangeLength(range).count());
    // The steps are 180, 1260, 5220 and 15600 s, which split the four ranges into 480, 480, 497
    // and 499 parts.
    EXPECT_LE(h->points.size(), 500u);
    EXPECT_GE(h->points.size(), 470u);
    EXPECT_EQ(h->step % 60, 0);
    EXPECT_EQ(h->to, Time(SysTime(seconds(kNow))));
    // The hour of the day is the number of humans: the busiest hours say so
    // every day of the week.
    ASSERT_EQ(h->busiest.size(), 7u);
    for (size_t day = 0; day < 7; ++day) {
      ASSERT_EQ(h->busiest[day].size(), 24u);
      // A day's range has polls on one day of the week only.
      if (range == Range::k24h && h->busiest[day][0] == std::nullopt) continue;
      for (size_t hour = 0; hour < 24; ++hour) {
        EXPECT_EQ(h->busiest[day][hour], std::optional<double>(hour)) << day;
      }
    }
    ASSERT_EQ(h->maps.size(), 2u);
    // Each map has half of each day, so 720 minutes are expected for one day and 64800 for 90.
    int64_t days = rangeLength(range).count() / 86400;
    for (const MapPlayed& m : h->maps) {
      EXPECT_NEAR(static_cast<double>(m.minutes), static_cast<double>(days * 12 * 60), 12 * 60 + 5)
          << m.map;
    }
    EXPECT_EQ(h->points.back().bots, 1);
  }
}

TEST_F(ReaderTest, AnEmptyHistoryHasNoPoints) {
  history_->Record(Poll{});  // long before the range
  flush();
  Result<ServerHistory> h = history_->Server(Range::k7d);
  ASSERT_TRUE(h.has_value()) << h.error().message();
  // A range without polls is a successful read with empty lists, while the week's table keeps its
  // shape with unset cells.
  EXPECT_TRUE(h->points.empty());
  EXPECT_TRUE(h->maps.empty());
  EXPECT_FALSE(h->busiest[0][0].has_value());
}

TEST_F(ReaderTest, PlayersAreSearchedPagedAndOrdered) {
  int64_t t = kNow - 3600;
  poll(t, {seen(0, "AAAA1111", "^1Red^7Fox", "10.1.1.1:27960"),
           seen(1, "BBBB2222", "blue", "10.2.2.2:27960"),
           seen(2, "CCCC3333", "Fox^3Trot", "10.1.1.1:27961")});
  // AAAA1111 stays for a second poll while the others leave, so it comes first by seconds and by
  // last seen. The empty poll then ends its session.
  poll(t + 600, {seen(0, "AAAA1111", "^1Red^7Fox", "10.1.1.1:27960")});
  poll(t + 1200, {});
  flush();
  struct Case {
    PlayerQuery query;
    int64_t count;
    std::vector<std::string> guids;
  };
  auto query = [](std::string search, std::vector<PlayerOrder> order = {}, int64_t offset = 0,
                  int64_t limit = 50) {
    PlayerQuery q;
    q.search = std::move(search);
    q.order = std::move(order);
    q.offset = offset;
    q.limit = limit;
    return q;
  };
  // The last case sorts RedFox, FoxTrot, blue, and its second row is CCCC3333. A sort that minded
  // case would put blue first and give AAAA1111.
  const std::vector<Case> cases = {
      {query("", {{PlayerColumn::kGuid, false}}), 3, {"AAAA1111", "BBBB2222", "CCCC3333"}},
      {query("fox", {{PlayerColumn::kSeconds, true}}), 2, {"AAAA1111", "CCCC3333"}},
      {query("^2redfox"), 1, {"AAAA1111"}},
      {query("bbbb"), 1, {"BBBB2222"}},
      {query("10.1.1."), 2, {"AAAA1111", "CCCC3333"}},
      {query("nobody"), 0, {}},
      {query("", {{PlayerColumn::kName, true}}, 1, 1), 3, {"CCCC3333"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query.search);
    Result<PlayerPage> page = history_->Players(c.query);
    ASSERT_TRUE(page.has_value()) << page.error().message();
    // The count ignores the page: the last case returns one player of three.
    EXPECT_EQ(page->count, c.count);
    std::vector<std::string> guids;
    for (const PlayerSummary& p : page->players) guids.push_back(p.guid);
    EXPECT_EQ(guids, c.guids);
  }
}

TEST_F(ReaderTest, AProfileHasNamesAddressesSessionsAndRelatedGuids) {
  int64_t t = kNow - 7200;
  poll(t, {seen(0, "AAAA", "one", "10.1.1.1:1"), seen(1, "BBBB", "bee", "10.1.1.1:2"),
           seen(2, "LOOP", "relayed", "127.0.0.1:3")});
  // AAAA changes its name without leaving, which adds a name but no session.
  poll(t + 600, {seen(0, "AAAA", "two", "10.1.1.1:1")});
  poll(t + 1200, {});
  poll(t + 1800, {seen(4, "AAAA", "two", "10.9.9.9:1"), seen(5, "LOOP2", "r", "127.0.0.1:4")});
  flush();
  // The GUID is asked in lower case, and the profile carries it as stored.
  Result<std::optional<Profile>> p = history_->Player("aaaa", 0, 1);
  ASSERT_TRUE(p.has_value()) << p.error().message();
  ASSERT_TRUE(p->has_value());
  const Profile& profile = **p;
  EXPECT_EQ(profile.guid, "AAAA");
  EXPECT_EQ(profile.session_count, 2);
  // 600 s ended, and the session under way since t + 1800.
  EXPECT_EQ(profile.seconds, 600 + (kNow - (t + 1800)));
  // The 600 s between the first two polls belong to "one", so it leads although "two" was used
  // later.
  ASSERT_EQ(profile.names.size(), 2u);
  EXPECT_EQ(profile.names[0].name_raw, "one");
  EXPECT_EQ(profile.names[0].seconds, 600);
  ASSERT_EQ(profile.addresses.size(), 2u);
  EXPECT_EQ(profile.addresses[0].ip, "10.9.9.9");
  ASSERT_EQ(profile.sessions.size(), 1u);  // the page of one: the latest
  EXPECT_EQ(profile.sessions[0].slot, 4);
  EXPECT_FALSE(profile.sessions[0].left.has_value());
  ASSERT_EQ(profile.related.size(), 1u);
  EXPECT_EQ(profile.related[0].guid, "BBBB");
  EXPECT_EQ(profile.related[0].ip, "10.1.1.1");
  // Loopback relates no one.
  Result<std::optional<Profile>> looped = history_->Player("LOOP", 0, 10);
  ASSERT_TRUE(looped.has_value() && looped->has_value());
  EXPECT_TRUE((*looped)->related.empty());
  Result<std::optional<Profile>> unknown = history_->Player("FFFF", 0, 10);
  // An unknown GUID is no error, just an empty optional.
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->has_value());
}

}  // namespace
}  // namespace zarvo::history
