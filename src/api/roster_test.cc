/*
 * Runs Roster against in-memory sources and checks matching, merging, address resolution, ban
 * targets and tracking. The fixture's fields stand for the monitor, admin system, relay and book;
 * a test fills them, calls roster() and compares the result with the calls gathered in recorded.
 * Most tests stay on one thread, while the tracking test shares recorded with a worker under mu.
 */
#include "api/roster.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "etproto/text.h"

namespace zarvo::api {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An admin system with levels by slot and a user list; the rest unused.
class RosterAdmin final : public admin::System {
 public:
  std::map<int, int> slot_levels;
  std::vector<admin::User> users;

  std::vector<admin::Flag> Flags() const override { return {}; }
  Status Kick(const Context&, int, std::string_view) override { return {}; }
  Result<std::vector<admin::Level>> Levels() override { return std::vector<admin::Level>{}; }
  Status SetGUIDLevel(const Context&, std::string_view, int) override { return {}; }
  Status SetSlotLevel(const Context&, int, int) override { return {}; }
  // Returns the map as the test filled it; a slot missing from it has no level by slot.
  Result<std::map<int, int>> SlotLevels(const Context&) override { return slot_levels; }
  std::vector<admin::Token> Tokens(std::string_view) const override { return {}; }
  Result<std::vector<admin::User>> Users(const Context&) override { return users; }
};

// Derives the plain name from the raw one, so "^1Ra^2ven" becomes "Raven", which is the form the
// roster compares with admin names.
monitor::Player livePlayer(int slot, std::string name_raw, std::string address, std::string guid,
                           bool bot = false) {
  monitor::Player p;
  p.slot = slot;
  p.name_raw = name_raw;
  p.name = etproto::StripColors(name_raw);
  p.address = std::move(address);
  p.guid = std::move(guid);
  p.bot = bot;  // players from the console table, which marks bots
  return p;
}

const Time kSeen = Time(std::chrono::sys_days(std::chrono::year(2026) / 12 / 1));

class RosterTest : public ::testing::Test {
 protected:
  // Builds a new Roster over the fixture. The lambdas capture this and read the fields when
  // called, so changing players, monitor_down or relay_down later affects a roster already built.
  // Whether there is a Sessions source is decided here, so relay must be set before this call.
  Roster roster() {
    RosterSources src;
    src.Players = [this](const Context&) -> Result<std::vector<monitor::Player>> {
      if (monitor_down) return fail(Error("ET server not answering"));
      return players;
    };
    src.Admin = [this] { return admin; };
    if (relay) {
      src.Sessions = [this](const Context&) -> std::optional<Result<relay::Sessions>> {
        // The outer optional is set and the inner Result failed: a relay in force that does not
        // answer, unlike an unset Sessions, which means no relay.
        if (relay_down) return Result<relay::Sessions>(fail(Error("relay down")));
        return Result<relay::Sessions>(*relay);
      };
    }
    src.AllAddresses = [this] { return book; };
    src.LookupAddress = [this](std::string_view guid) -> std::optional<addrbook::Entry> {
      // Looks up in upper case, so tests must write book keys in upper case; "gl" then finds "GL".
      auto found = book.find(unicodeUpper(guid));
      if (found == book.end()) return std::nullopt;
      return found->second;
    };
    src.RecordAddress = [this](std::string_view guid, std::string_view name,
                               std::string_view address) {
      // Tracking calls this from its own thread, so the push takes the lock and the notify wakes
      // the waiting test.
      std::lock_guard lock(mu);
      recorded.push_back(fmt::format("{} {} {}", guid, name, address));
      recorded_cv.notify_all();
      return Status{};
    };
    // Debug level is needed because the roster reports missing relay sessions with a debug line
    // that a test looks for.
    return Roster(std::move(src), Logger(sink, LogLevel::kDebug));
  }

  const Context ctx = Context::background();
  std::vector<monitor::Player> players;
  bool monitor_down = false;
  std::shared_ptr<RosterAdmin> admin = std::make_shared<RosterAdmin>();
  std::optional<relay::Sessions> relay;
  bool relay_down = false;
  addrbook::Entries book;
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  std::mutex mu;
  std::condition_variable recorded_cv;
  std::vector<std::string> recorded;  // guarded by mu
};

TEST(PlayerIds, SlotsAreOneOrTwoDigits) {
  struct Case {
    std::string id;
    std::optional<int> slot;
  };
  // An empty brace pair is the same as nullopt here. "03" is still slot 3, while "003" is one
  // character too long and counts as a GUID.
  const Case cases[] = {{"3", 3},  {"03", 3}, {"63", 63},           {"003", std::nullopt},
                        {"a", {}}, {"", {}},  {"3a", std::nullopt}, {"FFFF0000", {}}};
  for (const Case& c : cases) EXPECT_EQ(slotOf(c.id), c.slot) << c.id;
}

TEST(BanTexts, MessageDurationAndReason) {
  struct Case {
    int64_t minutes;
    std::string reason, message;
  };
  // The cases cover each unit and both plural forms; 525600 minutes is exactly 365 days, the
  // largest unit used, so no year appears.
  const Case cases[] = {
      {1440, cleanReason("  cheating "), "Banned for 1 day: cheating"},
      {0, "", "Banned permanently"},
      {2880, "", "Banned for 2 days"},
      {180, "x", "Banned for 3 hours: x"},
      {90, "", "Banned for 90 minutes"},
      {1, "", "Banned for 1 minute"},
      {525600, "", "Banned for 365 days"},
  };
  for (const Case& c : cases) EXPECT_EQ(banMessage(c.minutes, c.reason), c.message) << c.minutes;

  std::string long_reason;
  // Each letter is two bytes in UTF-8, so 250 of them make 500 bytes. Keeping 200 code points
  // leaves 400 bytes; a cut by bytes would give a different length.
  for (int i = 0; i < 250; ++i) long_reason += "é";
  EXPECT_EQ(cleanReason(long_reason), long_reason.substr(0, 400));  // 200 two-byte characters
}

TEST_F(RosterTest, FindsConnectedPlayersBySlotOrGUID) {
  players = {livePlayer(3, "Wolf", "203.0.113.5:27005", "AB12CD34AB12CD34AB12CD34AB12CD34")};
  struct Case {
    std::string id;
    bool found;
  };
  const Case cases[] = {{"3", true},
                        {"03", true},
                        {"ab12cd34ab12cd34ab12cd34ab12cd34", true},
                        {"AB12CD34AB12CD34AB12CD34AB12CD34", true},
                        {"003", false},
                        {"4", false},
                        {"", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(roster().Connected(ctx, c.id).has_value(), c.found) << c.id;
  }
  // The player is still in the list, but a monitor failure must read as nobody connected.
  monitor_down = true;
  EXPECT_FALSE(roster().Connected(ctx, "3"));
}

TEST_F(RosterTest, MergesTheGameTheAdminUsersAndTheAddressBook) {
  // One player for each path: Wolf has a GUID, Raven has none and must be matched by name, Fritz
  // is a bot without an address, and Local plays from loopback, which is not recorded.
  players = {
      livePlayer(3, "Wolf", "203.0.113.5:27005", "G3"),
      livePlayer(5, "^1Ra^2ven", "198.51.100.7:27960", ""),
      livePlayer(7, "[BOT]Fritz", "", "OMNIBOT01", true),
      livePlayer(8, "Local", "127.0.0.1:27961", "G4"),
  };
  // Slot 3 alone has a level by slot, so Wolf must end with 4 although the admin list says 5,
  // while Raven takes 2 from the list.
  admin->slot_levels = {{3, 4}};
  admin->users = {{"g3", "Wolf", 5},        // by GUID: the slot's level stays
                  {"G9", "^3RAVEN", 2},     // by colour-stripped name: takes the GUID
                  {"G8", "^2Gone", 3},      // absent
                  {"OMNIBOTX", "Bot", 1}};  // absent bot
  // G8 is also an absent admin user, so the book adds its address to that entry instead of a
  // second one. GA is known to the book alone and gets an entry of its own.
  book = {{"G8", {"192.0.2.8", "Gone", kSeen}}, {"GA", {"192.0.2.10", "Left", kSeen}}};

  Roster::List list = roster().All(ctx);
  EXPECT_EQ(list.connected, 4u);
  std::vector<std::string> seen;
  for (const Player& p : list.players) {
    // A level of -1 means none was found, which keeps it apart from a real level 0.
    seen.push_back(fmt::format("{}|{}|{}|{}|{}|{}", p.guid, p.name, p.level.value_or(-1), p.bot,
                               p.connected, p.last_seen ? p.last_seen->address : ""));
  }
  // The order is part of the check: connected players as the monitor gave them, then absent admin
  // users, then those from the book.
  EXPECT_THAT(seen, ElementsAre("G3|Wolf|4|false|true|", "G9|Raven|2|false|true|",
                                "OMNIBOT01|[BOT]Fritz|-1|true|true|", "G4|Local|-1|false|true|",
                                "G8|^2Gone|3|false|false|192.0.2.8", "OMNIBOTX|Bot|1|true|false|",
                                "GA|Left|-1|false|false|192.0.2.10"));
  // Humans at a public address only; never a bot.
  EXPECT_THAT(recorded, ElementsAre("G3 Wolf 203.0.113.5", "G9 Raven 198.51.100.7"));
}

TEST_F(RosterTest, RealAddressesComeFromTheRelay) {
  relay =
      relay::Sessions{.Tunnel = *parseIP("10.8.0.1"), .Clients = {{40001, "198.51.100.7:27005"}}};
  players = {livePlayer(1, "Far", "10.8.0.1:40001", "G1"),
             livePlayer(2, "Lan", "192.168.1.5:27960", "G2"),
             livePlayer(4, "Near", "203.0.113.9:27960", "G5")};
  Roster::List list = roster().All(ctx);
  ASSERT_EQ(list.players.size(), 3u);
  EXPECT_EQ(list.players[0].session->address, "198.51.100.7:27005");
  EXPECT_EQ(list.players[1].session->address, "192.168.1.5:27960");  // kept as the game sees it
  EXPECT_THAT(recorded, ElementsAre("G1 Far 198.51.100.7"));         // no fallback with a relay

  Result<BanTarget> far = roster().Target(ctx, "1");
  ASSERT_TRUE(far) << far.error().message();
  EXPECT_EQ(ipString(far->ip), "198.51.100.7");
  // Lan has no session in the relay and keeps its private address, which banAddress refuses while
  // a relay is in force.
  EXPECT_TRUE(is(roster().Target(ctx, "2").error(), ErrNotThroughRelay));

  // Cleared so that the emptiness check below judges the call made with the relay down, not the
  // earlier recordings.
  recorded.clear();
  relay_down = true;
  list = roster().All(ctx);
  EXPECT_THAT(recorded, IsEmpty());
  // Without sessions Far keeps the tunnel address 10.8.0.1. It is private, and the failed relay
  // still counts as in force, so the ban is refused instead of hitting the tunnel.
  EXPECT_TRUE(is(roster().Target(ctx, "1").error(), ErrNotThroughRelay));
  EXPECT_THAT(sink->linesWith("players without real addresses"), ::testing::Not(IsEmpty()));
}

TEST_F(RosterTest, BanTargets) {
  // A public, a loopback and an empty address, giving one success and two different errors among
  // connected players.
  players = {livePlayer(3, "Wolf", "203.0.113.5:27005", "G3"),
             livePlayer(6, "Host", "127.0.0.1:1", "G6"), livePlayer(9, "Nowhere", "", "G7")};
  book = {{"GL", {"192.0.2.8", "Left", kSeen}}};
  struct Case {
    std::string id;
    std::string ip, guid, name;
    std::optional<int> slot;
    // Null means the lookup must succeed; otherwise it points to the expected error and the text
    // fields are not compared.
    const ErrorKind* error = nullptr;
  };
  const Case cases[] = {
      {"3", "203.0.113.5", "G3", "Wolf", 3},
      {"g3", "203.0.113.5", "G3", "Wolf", 3},
      {"gl", "192.0.2.8", "gl", "Left", std::nullopt},  // left: the book's address
      {"6", "", "", "", {}, &ErrServerItself},
      {"9", "", "", "", {}, &ErrNoAddress},
      {"4", "", "", "", {}, &ErrNoTarget},
      {"GX", "", "", "", {}, &ErrNoTarget},
  };
  for (const Case& c : cases) {
    Result<BanTarget> t = roster().Target(ctx, c.id);
    if (c.error != nullptr) {
      EXPECT_TRUE(!t && is(t.error(), *c.error)) << c.id;
      // A failed Result has no target to read, so the field checks below are skipped.
      continue;
    }
    ASSERT_TRUE(t) << c.id << ": " << t.error().message();
    EXPECT_EQ(ipString(t->ip), c.ip) << c.id;
    EXPECT_EQ(t->guid, c.guid) << c.id;
    EXPECT_EQ(t->name, c.name) << c.id;
    EXPECT_EQ(t->slot, c.slot) << c.id;
  }
  // A monitor that cannot answer leaves the address book.
  monitor_down = true;
  // Slot 3 now fails because a slot has no fallback in the book, while the GUID below still finds
  // its remembered address.
  EXPECT_TRUE(is(roster().Target(ctx, "3").error(), ErrNoTarget));
  EXPECT_TRUE(roster().Target(ctx, "GL"));
  EXPECT_EQ(banAddress("::ffff:10.0.0.1", true).error().message(),
            "this player doesn't come through the relay (LAN, or real address unknown): can't "
            "be banned there");
}

TEST_F(RosterTest, TrackRecordsThePlayersUntilCancelled) {
  players = {livePlayer(3, "Wolf", "203.0.113.5:27005", "G3")};
  Roster tracker = roster();
  auto [track_ctx, cancel] = ctx.withCancel();
  // The thread uses tracker and the fixture by reference, so it must be joined before the test
  // returns. The context is captured by copy.
  std::thread track([&, c = track_ctx] { tracker.Track(c, std::chrono::milliseconds(1)); });
  {
    std::unique_lock lock(mu);
    // Two recordings prove that the loop repeats. The wait releases mu, without which
    // RecordAddress could not add them.
    recorded_cv.wait(lock, [&] { return recorded.size() >= 2; });
  }
  cancel();
  // After the join no other thread touches recorded, so the check below reads it without the lock.
  track.join();
  EXPECT_EQ(recorded.front(), "G3 Wolf 203.0.113.5");
}

}  // namespace
}  // namespace zarvo::api
