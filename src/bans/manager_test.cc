/*
 * Drives a real `Manager` against an in-memory game and relay, and checks that a ban ends up the
 * same in the three places that can hold it: the records, the game's list and the relay's list. A
 * test puts the starting state into the fixture's fakes and records, calls the manager, then
 * compares the stored records, the changes the fakes noted and the log text. The clock, the
 * running mod and the launch are plain fields, so a test moves time or restarts the game by
 * assigning to them between two ticks. The manager is built at its first use and keeps a raw
 * pointer to the records, so it must be reset before they are replaced.
 */
#include "bans/manager.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "admin/errors.h"
#include "bans/testing/fake_bans.h"
#include "base/testing/addresses.h"
#include "base/testing/temp_dir.h"

namespace zarvo::bans {
namespace {

using namespace std::chrono_literals;
using testing::FakeGame;
using testing::FakeRelay;

// Fixed instant returned by the manager's clock unless a test moves `now_`, so ends and minutes
// left come out exact on every run.
const Time kNow{Time::Clock::time_point(std::chrono::seconds(1714564803))};

using zarvo::testing::ip;

// The relay's bans carry plain Unix seconds; this builds the `Time` they are expected to turn into
// once listed or imported.
Time unixTime(int64_t seconds) {
  return Time(Time::Clock::time_point(std::chrono::seconds(seconds)));
}

// A negative duration gives an instant in the past, which is how tests make a ban that is already
// over. The cast brings the sum to the clock's own duration, the one its time points are built
// from.
Time later(Duration d) {
  return Time(kNow.timePoint() + std::chrono::duration_cast<Time::Clock::duration>(d));
}

// A game ban listed inside the game, as the IP filter lists it.
admin::Ban listed(std::string_view address) {
  // `Temporary` is false, so a relay sync takes such a ban for a permanent one and pushes it,
  // unless a record or a pending lift covers the address.
  return admin::Ban{.IP = ip(address),
                    .GUID = "",
                    .Name = "",
                    .Reason = "",
                    .At = Time(),
                    .Banner = "",
                    .Temporary = false};
}

// Fields read through callbacks (`game_`, `relay_`, `launch_`, `mod_`, `now_`) may change while
// the manager lives, since each callback reads the field when it is called. `records_`, `log_` and
// `real_` are handed over at construction, so a test that replaces one must do it before the first
// `manager()` call or after resetting `manager_`.
class ManagerTest : public ::testing::Test {
 protected:
  // Building late lets a test set up its fields first. Nothing guards the check, so the first call
  // must come before a test starts a thread that uses the manager.
  Manager& manager() {
    if (!manager_) {
      manager_ = std::make_unique<Manager>(
          Config{.Game = [this]() -> std::shared_ptr<admin::GameBans> { return game_; },
                 .Relay = [this]() -> std::shared_ptr<RelayBans> { return relay_; },
                 .Records = records_.get(),
                 .Launch =
                     [this] {
                       // The lock covers both the count and the copy of `launch_` that is
                       // returned, because a manager in `Run` calls this from another thread, and
                       // a test may change the launch in the middle of a tick.
                       std::lock_guard lock(ticks_mu_);
                       ++ticks_;
                       ticked_.notify_all();
                       return launch_;
                     },
                 .Mod = [this] { return mod_; },
                 .Now = [this] { return now_; },
                 .Kick = [this](const Context&, int slot, std::string_view message) -> Status {
                   // `RunKicks` calls this on its own thread while the test waits on `kicked_`;
                   // noting the kick and notifying under one lock means the waiter can't miss it.
                   // The empty status returned is success.
                   std::lock_guard lock(kicks_mu_);
                   kicks_.push_back(std::to_string(slot) + " " + std::string(message));
                   kicked_.notify_all();
                   return {};
                 },
                 .RealAddress = real_,
                 .Logger = Logger(log_, LogLevel::kDebug).with("component", "bans")});
    }
    return *manager_;
  }

  // Searches the text of all lines at once, so a fragment that spans several fields also pins
  // their order and quoting.
  bool logged(std::string_view fragment) const {
    return log_->text().find(fragment) != std::string::npos;
  }

  // Puts a record as the ban manager of an earlier run left it.
  void keep(Record r) { ASSERT_TRUE(records_->Put(std::move(r))); }

  // Null stands for a server without a game, which differs from a game that is present but
  // stopped: the manager refuses a ban with no target at all, yet keeps one for a stopped game.
  std::shared_ptr<FakeGame> game_ = std::make_shared<FakeGame>();
  std::shared_ptr<FakeRelay> relay_ = std::make_shared<FakeRelay>();
  std::string launch_ = "4242@1714564000";
  std::string mod_ = "etpub";
  Time now_ = kNow;
  // The manager gets this object's address, not a share in it.
  std::unique_ptr<Records> records_ = std::make_unique<Records>("");
  std::shared_ptr<MemoryLogSink> log_ = std::make_shared<MemoryLogSink>();
  Context ctx_ = Context::background();

  std::mutex ticks_mu_;                 // guards ticks_
  std::condition_variable_any ticked_;  // notified under ticks_mu_
  int ticks_ = 0;                       // calls of Launch: one or two a tick

  std::mutex kicks_mu_;                 // guards kicks_
  std::condition_variable_any kicked_;  // notified under kicks_mu_
  std::vector<std::string> kicks_;      // "<slot> <message>" of each kick

  // Set before the first manager() call: the relay behind the game.
  std::function<std::optional<IP>(const Context&, std::string_view)> real_;

  // Declared last, so it is destroyed first, while the records, mutexes and strings its callbacks
  // use are still alive.
  std::unique_ptr<Manager> manager_;
};

// Follows one ban through a stopped game: stored at once, held back while there is no launch,
// handed over by the first tick after the game starts.
TEST_F(ManagerTest, BanWhileTheGameIsStoppedIsKeptAndReachesTheGameAfterTheNextLaunch) {
  relay_ = nullptr;
  game_->stop();
  launch_ = "";
  Record ban{.IP = ip("1.2.3.4"), .Name = "Wolf", .Reason = "aimbot", .At = kNow};

  Result<Entry> placed = manager().Ban(ctx_, ban);
  ASSERT_TRUE(placed) << placed.error().message();
  // `Relay` is empty and not false because no relay exists to ask. `Kick` is true because the game
  // doesn't hold the ban, so players from the address have to be kicked.
  EXPECT_EQ(
      *placed,
      (Entry{
          .Record = ban, .Game = false, .Relay = std::nullopt, .Source = "zarvo", .Kick = true}));
  EXPECT_EQ(records_->Get(ban.IP), ban);
  // A stopped game is an expected state, so it earns no warning, unlike a game that refuses the
  // ban.
  EXPECT_FALSE(logged("ban: game")) << log_->text();

  // With an empty launch the tick has no game to give the ban to.
  manager().Tick(ctx_);
  EXPECT_TRUE(game_->added().empty());

  game_->start();
  launch_ = "4242@1714564000";
  manager().Tick(ctx_);
  EXPECT_EQ(game_->added(), (std::vector<admin::Ban>{{.IP = ban.IP,
                                                      .GUID = "",
                                                      .Name = "Wolf",
                                                      .Reason = "aimbot",
                                                      .At = kNow,
                                                      .Banner = "",
                                                      .Temporary = false}}));
  // Only a game that took the ban sets `InGame` and adds the running mod to `Mods`; later lifts
  // use that list to know whose game lists need cleaning.
  Record applied = ban;
  applied.InGame = true;
  applied.Mods = {"etpub"};
  EXPECT_EQ(records_->Get(ban.IP), applied);
}

// The three places get different views of one ban: the record keeps every field, the game gets no
// end and no banner, and the relay gets the minutes left.
TEST_F(ManagerTest, BanPlacesTheBanInTheGameAndOnTheRelay) {
  mod_ = "nq";
  Record ban{.IP = ip("1.2.3.4"),
             .GUID = "0123456789ABCDEF0123456789ABCDEF",
             .Name = "Wolf",
             .Reason = "aimbot",
             .By = "ada",
             .At = kNow,
             .Until = later(90s)};

  Result<Entry> placed = manager().Ban(ctx_, ban);
  ASSERT_TRUE(placed) << placed.error().message();
  Record applied = ban;
  applied.InGame = true;
  applied.Mods = {"nq"};
  EXPECT_EQ(*placed, (Entry{.Record = applied, .Game = true, .Relay = true, .Source = "zarvo"}));
  EXPECT_EQ(records_->Get(ban.IP), applied);
  // The game's copy is not marked temporary though the ban ends in 90 seconds, and `By` doesn't
  // reach `Banner`. The end lives in the record, and the manager lifts the ban itself when it
  // comes.
  EXPECT_EQ(game_->added(), (std::vector<admin::Ban>{{.IP = ban.IP,
                                                      .GUID = ban.GUID,
                                                      .Name = "Wolf",
                                                      .Reason = "aimbot",
                                                      .At = kNow,
                                                      .Banner = "",
                                                      .Temporary = false}}));
  // 90 seconds are 1.5 minutes, rounded up to 2.
  EXPECT_EQ(relay_->changes(), (std::vector<std::string>{"ban 1.2.3.4 2"}));
  ASSERT_EQ(relay_->list().size(), 1u);
  EXPECT_EQ(relay_->list()[0].Reason, "aimbot");
}

// The game lists of the old record's mods still hold the address; they
// must be cleaned when the new ban is lifted.
TEST_F(ManagerTest, BanningAnAddressAgainKeepsTheModsThatHoldIt) {
  // Marked as held by nq while etpub runs, so the new ban must join both: nq from the old record,
  // then etpub, whose game takes the ban now.
  keep(Record{.IP = ip("1.2.3.4"), .Reason = "aimbot", .At = kNow, .Mods = {"nq"}});
  Result<Entry> placed =
      manager().Ban(ctx_, Record{.IP = ip("1.2.3.4"), .Reason = "again", .At = later(1h)});
  ASSERT_TRUE(placed) << placed.error().message();
  EXPECT_EQ(records_->Get(ip("1.2.3.4"))->Reason, "again");
  EXPECT_EQ(records_->Get(ip("1.2.3.4"))->Mods, (std::vector<std::string>{"nq", "etpub"}));

  // The running etpub game drops the ban at once, which leaves nq as the one mod still to be
  // cleaned.
  ASSERT_TRUE(manager().Unban(ctx_, ip("1.2.3.4")));
  EXPECT_EQ(records_->LiftedIn("nq"), std::vector<IP>{ip("1.2.3.4")});
}

// One taker is enough for success, and a stopped game counts as neither taker nor refusal: the
// stored ban reaches it later. When the call succeeds, the refusal of the other side is logged;
// when it fails, the errors go to the caller and nothing is logged.
TEST_F(ManagerTest, BanSucceedsWhenOneTakesItAndFailsWhenNeitherDoes) {
  const Error refused = admin::commandError("addip", "Bad filter address");
  const Error relay_down("relay down");
  const Error stopped(admin::ErrNotRunning);
  struct Case {
    std::string name;
    bool has_game;
    std::optional<Error> game_err;
    bool has_relay;
    std::optional<Error> relay_err;
    std::string want_err;  // empty: success
    std::vector<std::string> want_logs;
  };
  const std::string game_warning =
      R"(level=WARN msg="ban: game" component=bans ip=1.2.3.4 err="addip: Bad filter address")";
  const std::string relay_warning =
      R"(level=WARN msg="ban: relay" component=bans ip=1.2.3.4 err="relay down")";
  // With two refusals the messages are joined by a newline, the game's first. In the stopped case
  // only the relay's refusal gives a log line, though the game didn't take the ban either.
  std::vector<Case> cases = {
      {"both refuse", true, refused, true, relay_down, "addip: Bad filter address\nrelay down", {}},
      {"the game refuses", true, refused, true, std::nullopt, "", {game_warning}},
      {"the relay refuses", true, std::nullopt, true, relay_down, "", {relay_warning}},
      {"stopped game, relay refuses", true, stopped, true, relay_down, "", {relay_warning}},
      {"only a game, which refuses",
       true,
       refused,
       false,
       std::nullopt,
       "addip: Bad filter address",
       {}},
      {"only a relay, which refuses", false, std::nullopt, true, relay_down, "relay down", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The manager goes first because it points into the records replaced on the next line; the
    // next `manager()` call then builds one on this case's fakes and log.
    manager_.reset();
    records_ = std::make_unique<Records>("");
    log_ = std::make_shared<MemoryLogSink>();
    game_ = c.has_game ? std::make_shared<FakeGame>() : nullptr;
    relay_ = c.has_relay ? std::make_shared<FakeRelay>() : nullptr;
    if (game_) game_->add_err = c.game_err;
    if (relay_) relay_->ban_err = c.relay_err;
    Record ban{.IP = ip("1.2.3.4"), .Reason = "aimbot", .At = kNow};

    Result<Entry> placed = manager().Ban(ctx_, ban);
    if (c.want_err.empty()) {
      ASSERT_TRUE(placed) << placed.error().message();
      EXPECT_EQ(placed->Game, c.has_game && !c.game_err);
      // Three answers are possible: true if the relay took it, false if it refused, empty if there
      // is none.
      EXPECT_EQ(placed->Relay, c.has_relay ? std::optional<bool>(!c.relay_err) : std::nullopt);
    } else {
      ASSERT_FALSE(placed);
      EXPECT_EQ(placed.error().message(), c.want_err);
      if (c.game_err) {
        // The command error must still be found inside the joined error, so callers can tell a
        // refusal by the game from other failures.
        EXPECT_NE(as<admin::CommandError>(placed.error()), nullptr);
      }
    }
    // Stored whatever happened: later ticks apply it.
    ASSERT_TRUE(records_->Get(ban.IP));
    EXPECT_EQ(records_->Get(ban.IP)->InGame, c.has_game && !c.game_err);
    for (const std::string& line : c.want_logs) EXPECT_TRUE(logged(line)) << log_->text();
    // The count makes the match exact: any extra line, such as a warning about the stopped game,
    // fails the case.
    EXPECT_EQ(log_->lines().size(), c.want_logs.size()) << log_->text();
  }
}

// Unlike a refusal, which leaves a record for later ticks to apply, having no target stores
// nothing.
TEST_F(ManagerTest, BanWithNeitherGameNorRelayStoresNothing) {
  game_ = nullptr;
  relay_ = nullptr;
  Result<Entry> placed = manager().Ban(ctx_, Record{.IP = ip("1.2.3.4"), .At = kNow});
  ASSERT_FALSE(placed);
  EXPECT_TRUE(is(placed.error(), ErrNoBanTarget));
  EXPECT_EQ(placed.error().message(), "no game nor relay to ban in");
  EXPECT_TRUE(records_->All().empty());
}

// The game and the relay would both take this ban, yet the call must fail: a ban that isn't kept
// could not be lifted at its end or given to the next launch.
TEST_F(ManagerTest, BanThatCannotBeSavedFails) {
  zarvo::testing::TempDir dir;
  // The directory `gone` is never created, so writing the file fails.
  records_ = std::make_unique<Records>(dir.file("gone/bans.json"));
  Result<Entry> placed = manager().Ban(ctx_, Record{.IP = ip("1.2.3.4"), .At = kNow});
  ASSERT_FALSE(placed);
  EXPECT_TRUE(placed.error().message().starts_with("keep the ban: ")) << placed.error().message();
}

// The relay counts in whole minutes and reads 0 as permanent. Rounding up keeps a ban from ending
// early there, and the floor of 1 keeps one that is already over from turning permanent: 60 s
// gives 1, 60.001 s gives 2, and -5 s gives 1, not 0.
TEST_F(ManagerTest, RelayGetsTheMinutesLeftRoundedUp) {
  game_ = nullptr;
  struct Case {
    std::string address;
    Time until;
    std::string want;
  };
  std::vector<Case> cases = {
      {"10.0.0.1", Time(), "ban 10.0.0.1 0"},            // permanent
      {"10.0.0.2", later(90s), "ban 10.0.0.2 2"},        //
      {"10.0.0.3", later(10s), "ban 10.0.0.3 1"},        //
      {"10.0.0.4", later(60s), "ban 10.0.0.4 1"},        //
      {"10.0.0.5", later(60s + 1ms), "ban 10.0.0.5 2"},  //
      {"10.0.0.6", later(-5s), "ban 10.0.0.6 1"},        // over already: at least 1
  };
  std::vector<std::string> want;
  for (const Case& c : cases) {
    ASSERT_TRUE(manager().Ban(ctx_, Record{.IP = ip(c.address), .At = kNow, .Until = c.until}));
    want.push_back(c.want);
  }
  EXPECT_EQ(relay_->changes(), want);
}

// Both sides are asked to remove the address even though no record exists, since either may hold a
// ban the manager never stored. The error comes when none of the three held it.
TEST_F(ManagerTest, UnbanOfAnAddressNobodyHoldsIsNotBanned) {
  Status s = manager().Unban(ctx_, ip("1.2.3.4"));
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), ErrNotBanned));
  EXPECT_EQ(s.error().message(), "address not banned");
  EXPECT_EQ(game_->changes(), (std::vector<std::string>{"remove 1.2.3.4"}));
  EXPECT_EQ(relay_->changes(), (std::vector<std::string>{"unban 1.2.3.4"}));
}

// Each round puts the ban in exactly one of the three places and expects success with all of them
// empty afterwards.
TEST_F(ManagerTest, UnbanSucceedsWhenAnyOneHeldTheAddress) {
  enum Holder { kRecords, kGame, kRelay };
  for (Holder holder : {kRecords, kGame, kRelay}) {
    SCOPED_TRACE(holder);
    // Dropped before its records are replaced; the fakes are new each round, so nothing a previous
    // holder left can make the unban succeed.
    manager_.reset();
    records_ = std::make_unique<Records>("");
    game_ = std::make_shared<FakeGame>();
    relay_ = std::make_shared<FakeRelay>();
    if (holder == kRecords) keep(Record{.IP = ip("1.2.3.4"), .At = kNow});
    if (holder == kGame) game_->hold(listed("1.2.3.4"));
    if (holder == kRelay)
      relay_->hold(RelayBan{.IP = ip("1.2.3.4"), .Reason = "", .At = 1, .Until = {}});

    Status s = manager().Unban(ctx_, ip("1.2.3.4"));
    EXPECT_TRUE(s) << s.error().message();
    EXPECT_FALSE(game_->listed(ip("1.2.3.4")));
    EXPECT_TRUE(relay_->list().empty());
    EXPECT_TRUE(records_->All().empty());
  }
}

// A mod other than the running one may still hold the ban: it stays lifted
// for that mod until it runs and its game drops the ban.
TEST_F(ManagerTest, UnbanLeavesTheOtherModsLiftedUntilTheyRunAgain) {
  mod_ = "nq";
  const IP addr = ip("1.2.3.4");
  // Both mods hold the ban while nq runs. The unban cleans nq's game directly and can only note
  // etpub for later.
  keep(Record{.IP = addr, .At = kNow, .InGame = true, .Mods = {"etpub", "nq"}});
  game_->hold(listed("1.2.3.4"));
  relay_->hold(RelayBan{.IP = addr, .Reason = "aimbot", .At = 1, .Until = {}});

  ASSERT_TRUE(manager().Unban(ctx_, addr));
  EXPECT_FALSE(game_->listed(addr));
  EXPECT_TRUE(relay_->list().empty());
  EXPECT_EQ(records_->Get(addr), std::nullopt);
  EXPECT_EQ(records_->LiftedIn("etpub"), std::vector<IP>{addr});
  EXPECT_TRUE(records_->LiftedIn("nq").empty());

  // A switch to etpub, whose list still has the ban; the first removal fails.
  mod_ = "etpub";
  // A new launch with a new game object stands for the restart under the other mod.
  launch_ = "5151@1714565000";
  game_ = std::make_shared<FakeGame>();
  game_->hold(listed("1.2.3.4"));
  game_->remove_err = Error("rcon timeout");
  manager().Tick(ctx_);
  // This is the manager's first tick, so it also synchronizes the relay. The game still lists the
  // address as a permanent ban, which a sync would push; the pending lift has to hold it back.
  EXPECT_TRUE(relay_->list().empty()) << "the lifted ban went back to the relay";
  EXPECT_TRUE(logged(R"(level=WARN msg="drop a lifted ban" component=bans ip=1.2.3.4 mod=etpub )"
                     R"(err="rcon timeout")"))
      << log_->text();
  // A failed removal leaves the note in place, and the next tick tries again.
  EXPECT_EQ(records_->LiftedIn("etpub"), std::vector<IP>{addr});

  game_->remove_err.reset();
  manager().Tick(ctx_);
  EXPECT_FALSE(game_->listed(addr));
  EXPECT_TRUE(records_->LiftedIn("etpub").empty());
  EXPECT_TRUE(logged(R"(level=INFO msg="lifted ban dropped" component=bans ip=1.2.3.4 mod=etpub)"))
      << log_->text();
  EXPECT_EQ(game_->added(), std::vector<admin::Ban>{}) << "nothing to apply";
}

// Lifted bans a mod still holds leave its list in one change (one write
// and one reload of a list kept in a file), not one a ban.
// Through a relay the game shows the relay's tunnel address: the player's
// real address, asked of the relay, is the one checked.
TEST_F(ManagerTest, PlayersWhoComeThroughARelayAreCheckedByTheirRealAddress) {
  // `real_` has to be set before the first `manager()` call below, because the manager gets it
  // once, when it is built.
  std::vector<std::string> asked;
  real_ = [&](const Context&, std::string_view shown) -> std::optional<IP> {
    asked.emplace_back(shown);
    if (shown == "10.8.0.1:40001") return ip("198.51.100.7");
    return std::nullopt;
  };
  keep(Record{.IP = ip("198.51.100.7"), .Reason = "aimbot", .At = kNow});
  // Slot 6 gets no real address from the relay and must not be kicked. It connects before slot 5,
  // so by the time slot 5 is kicked its turn has passed, and the exact comparison of the kicks
  // shows it was spared.
  manager().Connected(6, "10.8.0.1:40002");
  manager().Connected(5, "10.8.0.1:40001");
  auto [kicks_ctx, stop] = ctx_.withCancel();
  // The thread keeps its own copy of the context; `stop()` ends it, which makes `RunKicks` return.
  // Without that the join would wait forever.
  std::jthread kicker([&, c = kicks_ctx] { manager().RunKicks(c); });
  {
    std::unique_lock lock(kicks_mu_);
    kicked_.wait(lock, [&] { return !kicks_.empty(); });
    EXPECT_EQ(kicks_, std::vector<std::string>{"5 Banned permanently: aimbot"});
  }
  stop();
  kicker.join();
  // Compared after the join, so no other thread can still be adding to `asked`. Each connection is
  // looked up once, in the order it came.
  EXPECT_EQ(asked, (std::vector<std::string>{"10.8.0.1:40002", "10.8.0.1:40001"}));
}

// Three unbans under nq leave three notes for etpub; its next launch must drop them in a single
// call to the game.
TEST_F(ManagerTest, LiftedBansLeaveTheGameInOneChange) {
  mod_ = "nq";
  std::vector<IP> addresses = {ip("1.1.1.1"), ip("2.2.2.2"), ip("3.3.3.3")};
  for (const IP& addr : addresses) {
    keep(Record{.IP = addr, .At = kNow, .InGame = true, .Mods = {"etpub", "nq"}});
    game_->hold(listed(ipString(addr)));
    ASSERT_TRUE(manager().Unban(ctx_, addr));
  }
  mod_ = "etpub";
  launch_ = "5151@1714565000";
  // The fresh fake starts without noted changes, so the one line expected below comes from the
  // tick alone.
  game_ = std::make_shared<FakeGame>();
  for (const IP& addr : addresses) game_->hold(listed(ipString(addr)));
  manager().Tick(ctx_);
  EXPECT_EQ(game_->changes(), std::vector<std::string>{"remove 1.1.1.1 2.2.2.2 3.3.3.3"});
  EXPECT_TRUE(game_->list().empty());
  EXPECT_TRUE(records_->LiftedIn("etpub").empty());
}

// The unban reports success in all four cases, since the record is gone and what failed is noted:
// the mod in `LiftedIn` for the game, the address in `RelayUnbanPending` for the relay.
TEST_F(ManagerTest, UnbanDropsTheRecordEvenWhenTheGameOrRelayFails) {
  struct Case {
    std::string name;
    Error remove_err;
    std::optional<Error> unban_err;
    std::string want_err;  // empty: success
  };
  std::vector<Case> cases = {
      {"stopped game", Error(admin::ErrNotRunning), std::nullopt, ""},
      // The game's part is cleaned at the next round: a retry would find
      // nothing to lift.
      {"game fails", Error("rcon timeout"), std::nullopt, ""},
      // The relay's part is noted and tried again at every tick.
      {"relay fails", Error(admin::ErrNotRunning), Error("relay down"), ""},
      {"both fail", Error("rcon timeout"), Error("relay down"), ""},
  };
  const IP addr = ip("1.2.3.4");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    manager_.reset();
    records_ = std::make_unique<Records>("");
    game_ = std::make_shared<FakeGame>();
    relay_ = std::make_shared<FakeRelay>();
    keep(Record{.IP = addr, .At = kNow, .InGame = true, .Mods = {"etpub"}});
    game_->hold(listed("1.2.3.4"));
    game_->remove_err = c.remove_err;
    relay_->hold(RelayBan{.IP = addr, .Reason = "", .At = 1, .Until = {}});
    relay_->unban_err = c.unban_err;

    Status s = manager().Unban(ctx_, addr);
    EXPECT_EQ(errorText(s), c.want_err);
    EXPECT_EQ(records_->Get(addr), std::nullopt);
    // The game did not drop it: etpub stays to be cleaned.
    EXPECT_EQ(records_->LiftedIn("etpub"), std::vector<IP>{addr});
    // The relay's note is set only when its unban failed; a game failure alone must not leave one.
    EXPECT_EQ(records_->RelayUnbanPending(addr), c.unban_err.has_value());
  }
}

// Entries come in the order records, game, relay, with one entry an address. The first source to
// name an address supplies its details, and the later ones only set the `Game` and `Relay` marks.
TEST_F(ManagerTest, ListMergesRecordsGameAndRelay) {
  keep(Record{.IP = ip("1.1.1.1"), .Name = "Both", .Reason = "aimbot", .By = "ada", .At = kNow});
  keep(Record{.IP = ip("2.2.2.2"), .Reason = "spam", .At = kNow, .Until = later(1h)});
  // Its `Banner` turns into `By` in the merged entry, while `Temporary` has no counterpart in a
  // record and is lost.
  game_->hold(admin::Ban{.IP = ip("9.9.9.9"),
                         .GUID = "ABC",
                         .Name = "Ingame",
                         .Reason = "teamkill",
                         .At = unixTime(1714000000),
                         .Banner = "console",
                         .Temporary = true});
  game_->hold(listed("1.1.1.1"));
  relay_->hold(RelayBan{
      .IP = ip("::ffff:8.8.8.8"), .Reason = "flood", .At = 1714100000, .Until = 1714200000});
  relay_->hold(RelayBan{.IP = ip("1.1.1.1"), .Reason = "other", .At = 1, .Until = {}});
  relay_->hold(RelayBan{.IP = ip("9.9.9.9"), .Reason = "other", .At = 1, .Until = {}});

  bans::List got = manager().List(ctx_);
  bans::List want{.Entries =
                      {
                          {.Record = *records_->Get(ip("1.1.1.1")),
                           .Game = true,
                           .Relay = true,
                           .Source = "zarvo"},
                          // Not in the game: players from it are kicked.
                          {.Record = *records_->Get(ip("2.2.2.2")),
                           .Game = false,
                           .Relay = false,
                           .Source = "zarvo",
                           .Kick = true},
                          {.Record = {.IP = ip("9.9.9.9"),
                                      .GUID = "ABC",
                                      .Name = "Ingame",
                                      .Reason = "teamkill",
                                      .By = "console",
                                      .At = unixTime(1714000000)},
                           .Game = true,
                           .Relay = true,
                           .Source = "game"},
                          {.Record = {.IP = ip("8.8.8.8"),
                                      .Reason = "flood",
                                      .At = unixTime(1714100000),
                                      .Until = unixTime(1714200000)},
                           .Game = false,
                           .Relay = true,
                           .Source = "relay"},
                      },
                  .HasGame = true,
                  .HasRelay = true,
                  .GameError = "",
                  .RelayError = ""};
  EXPECT_EQ(got, want);
}

// A list that fails to read doesn't fail the call: the records are still returned, with the error
// beside them. `HasGame` and `HasRelay` tell a target that exists but can't be read from one that
// is absent.
TEST_F(ManagerTest, ListReportsTheListsItCouldNotRead) {
  keep(Record{.IP = ip("1.1.1.1"), .At = kNow});
  game_->list_err = Error("rcon timeout");
  relay_->list_err = Error("relay down");
  bans::List got = manager().List(ctx_);
  EXPECT_TRUE(got.HasGame);
  EXPECT_TRUE(got.HasRelay);
  EXPECT_EQ(got.GameError, "rcon timeout");
  EXPECT_EQ(got.RelayError, "relay down");
  ASSERT_EQ(got.Entries.size(), 1u);
  EXPECT_FALSE(got.Entries[0].Game);
  EXPECT_EQ(got.Entries[0].Relay, std::nullopt) << "unknown, not false";

  game_ = nullptr;
  relay_ = nullptr;
  got = manager().List(ctx_);
  EXPECT_FALSE(got.HasGame);
  EXPECT_FALSE(got.HasRelay);
  EXPECT_EQ(got.Entries.size(), 1u);
  EXPECT_EQ(got.Entries[0].Relay, std::nullopt);
}

// The launch is what tells a tick that the game may have lost its bans. On a new one the manager
// compares the records with the game's list and adds only what is missing.
TEST_F(ManagerTest, ANewLaunchGetsEveryRecordAndItsModJoinsTheMods) {
  relay_ = nullptr;
  keep(Record{.IP = ip("1.1.1.1"), .At = kNow});
  keep(Record{.IP = ip("2.2.2.2"), .At = kNow});
  manager().Tick(ctx_);
  EXPECT_EQ(game_->changes(), (std::vector<std::string>{"add 1.1.1.1", "add 2.2.2.2"}));

  // Same launch: nothing to do.
  manager().Tick(ctx_);
  EXPECT_EQ(game_->changes().size(), 2u);

  // A switch to nq, whose list kept 2.2.2.2 from an earlier run.
  mod_ = "nq";
  launch_ = "5151@1714565000";
  game_ = std::make_shared<FakeGame>();
  game_->hold(listed("2.2.2.2"));
  manager().Tick(ctx_);
  EXPECT_EQ(game_->changes(), (std::vector<std::string>{"add 1.1.1.1"}));
  for (const Record& r : records_->All()) {
    EXPECT_TRUE(r.InGame) << ipString(r.IP);
    EXPECT_EQ(r.Mods, (std::vector<std::string>{"etpub", "nq"})) << ipString(r.IP);
  }
}

// This error leaves the ban to be sent again in the same launch. A game without room is treated
// otherwise: its refusal is remembered until the next launch.
TEST_F(ManagerTest, ABanThatFailsToApplyIsTriedAgainAtTheNextTick) {
  relay_ = nullptr;
  keep(Record{.IP = ip("1.1.1.1"), .At = kNow});
  game_->add_err = admin::commandError("addip", "IP filter list is full");
  manager().Tick(ctx_);
  EXPECT_TRUE(logged(R"(level=WARN msg="apply ban to the game" component=bans ip=1.1.1.1 )"
                     R"(err="addip: IP filter list is full")"))
      << log_->text();
  EXPECT_FALSE(records_->Get(ip("1.1.1.1"))->InGame);

  game_->add_err.reset();
  manager().Tick(ctx_);
  EXPECT_TRUE(game_->listed(ip("1.1.1.1")));
  EXPECT_TRUE(records_->Get(ip("1.1.1.1"))->InGame);
}

// A record marked `InGame` that is missing from the list of the same launch was removed there, so
// the manager lifts it from the records and the relay as well.
TEST_F(ManagerTest, AnUnbanInsideTheGameLiftsTheBanEverywhere) {
  keep(Record{.IP = ip("1.2.3.4"), .At = kNow});
  keep(Record{.IP = ip("5.6.7.8"), .At = kNow});
  // This tick matters: it marks both records `InGame`. Without the mark the missing ban would be
  // taken for one not yet applied and be added again.
  manager().Tick(ctx_);
  ASSERT_TRUE(game_->listed(ip("1.2.3.4")));
  ASSERT_EQ(relay_->list().size(), 2u);

  ASSERT_TRUE(game_->RemoveBan(ctx_, ip("1.2.3.4")));  // an admin in the game
  manager().Tick(ctx_);
  EXPECT_EQ(records_->Get(ip("1.2.3.4")), std::nullopt);
  EXPECT_TRUE(records_->Get(ip("5.6.7.8")));
  ASSERT_EQ(relay_->list().size(), 1u);
  EXPECT_EQ(relay_->list()[0].IP, ip("5.6.7.8"));
  // The game has already dropped the ban, so no mod is left to clean.
  EXPECT_TRUE(records_->LiftedIn("etpub").empty());
  EXPECT_TRUE(logged(R"(level=INFO msg="ban lifted in the game" component=bans ip=1.2.3.4)"))
      << log_->text();
}

// The game crashes while its list is asked and comes back from its last
// clean exit's list, without the ban: no admin lifted it.
TEST_F(ManagerTest, AListAnsweredByANewLaunchLiftsNothing) {
  relay_ = nullptr;
  keep(Record{.IP = ip("1.2.3.4"), .At = kNow});
  manager().Tick(ctx_);
  ASSERT_TRUE(records_->Get(ip("1.2.3.4"))->InGame);

  // Changes the launch while the manager is reading the list, so the launch seen before the list
  // differs from the one seen after it. The lock is the one the `Launch` callback holds while it
  // reads the string.
  game_->on_list = [&] {
    std::lock_guard lock(ticks_mu_);
    launch_ = "5151@1714565000";
  };
  // The old game object still answers; its list is the new launch's.
  ASSERT_TRUE(game_->RemoveBan(ctx_, ip("1.2.3.4")));
  manager().Tick(ctx_);
  // The list belongs to a launch other than the one the round began with, so the missing ban
  // proves nothing and the record stays.
  ASSERT_TRUE(records_->Get(ip("1.2.3.4")));
  EXPECT_FALSE(logged("ban lifted in the game")) << log_->text();

  // The next round knows the launch and gives it the ban.
  game_->on_list = nullptr;
  manager().Tick(ctx_);
  EXPECT_TRUE(game_->listed(ip("1.2.3.4")));
  EXPECT_TRUE(records_->Get(ip("1.2.3.4"))->InGame);
}

// Ends are checked at each tick against the manager's clock. An expired ban leaves the records,
// the game and the relay, and one the game fails to drop is noted for its mod just as with an
// unban.
TEST_F(ManagerTest, ExpiredBansAreLifted) {
  keep(Record{.IP = ip("1.1.1.1"), .At = kNow, .Until = later(1min)});
  keep(Record{.IP = ip("2.2.2.2"), .At = kNow, .Until = later(2min)});
  keep(Record{.IP = ip("3.3.3.3"), .At = kNow});
  manager().Tick(ctx_);
  ASSERT_EQ(game_->list().size(), 3u);

  // `Until` equal to now already counts as over, so the ban of one minute goes and the one of two
  // minutes stays.
  now_ = later(1min);  // over at its very end
  manager().Tick(ctx_);
  EXPECT_EQ(records_->Get(ip("1.1.1.1")), std::nullopt);
  EXPECT_FALSE(game_->listed(ip("1.1.1.1")));
  EXPECT_EQ(relay_->list().size(), 2u);
  EXPECT_TRUE(logged(R"(level=INFO msg="ban over" component=bans ip=1.1.1.1)")) << log_->text();

  game_->remove_err = Error("rcon timeout");
  now_ = later(3min);
  manager().Tick(ctx_);
  // The record goes even though the game failed; the note in `LiftedIn` carries the rest of the
  // work.
  EXPECT_EQ(records_->Get(ip("2.2.2.2")), std::nullopt);
  EXPECT_TRUE(logged(R"(level=WARN msg="lift: the game failed, its list is cleaned at the next )"
                     R"(round" component=bans ip=2.2.2.2 err="game: rcon timeout")"))
      << log_->text();
  EXPECT_EQ(records_->LiftedIn("etpub"), std::vector<IP>{ip("2.2.2.2")});
  EXPECT_TRUE(records_->Get(ip("3.3.3.3")));
}

// Lifted in nq, banned again while etpub ran: when nq runs again its old ban
// is what the new record wants, so it stays.
TEST_F(ManagerTest, ALiftedBanThatWasBannedAgainStaysInTheGame) {
  relay_ = nullptr;
  const IP addr = ip("1.2.3.4");
  keep(Record{.IP = addr, .At = kNow, .InGame = false, .Mods = {"nq"}});
  // With the game stopped and no relay, the unban and the new ban change the records alone: first
  // nq is noted for cleaning, then a new record is stored for the same address.
  game_->stop();
  ASSERT_TRUE(manager().Unban(ctx_, addr));
  ASSERT_EQ(records_->LiftedIn("nq"), std::vector<IP>{addr});
  ASSERT_TRUE(manager().Ban(ctx_, Record{.IP = addr, .Reason = "again", .At = kNow}));

  mod_ = "nq";
  launch_ = "5151@1714565000";
  game_ = std::make_shared<FakeGame>();
  game_->hold(listed("1.2.3.4"));
  manager().Tick(ctx_);
  // The second tick checks that the first left the record and the game in agreement: a wrong mark
  // would now show as an add, a removal or a lift.
  manager().Tick(ctx_);
  // Neither removed for the old lift nor added for the new record: the copy already in nq's list
  // serves the new ban.
  EXPECT_TRUE(game_->changes().empty());
  EXPECT_TRUE(records_->LiftedIn("nq").empty());
  ASSERT_TRUE(records_->Get(addr));
  EXPECT_EQ(records_->Get(addr)->Mods, std::vector<std::string>{"nq"});
  EXPECT_FALSE(logged("ban lifted in the game")) << log_->text();
}

TEST_F(ManagerTest, SyncRelayPushesRecordsAndPermanentGameBansAndImportsTheRelays) {
  keep(Record{.IP = ip("1.1.1.1"), .Reason = "aimbot", .At = kNow, .Until = later(90s)});
  keep(Record{.IP = ip("2.2.2.2"), .At = kNow, .Until = later(-1s)});  // over
  keep(Record{.IP = ip("3.3.3.3"), .At = kNow});
  game_->hold(listed("1.1.1.1"));
  admin::Ban permanent = listed("5.5.5.5");
  permanent.Reason = "teamkill";
  game_->hold(permanent);
  admin::Ban temporary = listed("6.6.6.6");
  temporary.Temporary = true;
  game_->hold(temporary);
  relay_->hold(RelayBan{.IP = ip("3.3.3.3"), .Reason = "", .At = 1, .Until = {}});
  relay_->hold(
      RelayBan{.IP = ip("9.9.9.9"), .Reason = "wallhack", .At = 1714560000, .Until = 1714600000});

  Sync got = manager().SyncRelay(ctx_);
  EXPECT_EQ(got, (Sync{.At = kNow, .Pushed = 2, .Imported = 1, .Err = ""}));
  EXPECT_EQ(manager().LastSync(), got);
  EXPECT_EQ(relay_->changes(), (std::vector<std::string>{"ban 1.1.1.1 2", "ban 5.5.5.5 0"}));
  EXPECT_EQ(relay_->list()[3].Reason, "teamkill");
  EXPECT_EQ(records_->Get(ip("9.9.9.9")), (Record{.IP = ip("9.9.9.9"),
                                                  .Reason = "wallhack",
                                                  .By = "tunsko",
                                                  .At = unixTime(1714560000),
                                                  .Until = unixTime(1714600000)}));
  EXPECT_TRUE(logged(R"(level=INFO msg="relay synced" component=bans pushed=2 imported=1)"))
      << log_->text();

  // That relay is synchronized: the tick does not ask it again, and gives
  // the imported ban to the game.
  int lists = relay_->lists();
  manager().Tick(ctx_);
  EXPECT_EQ(relay_->lists(), lists);
  EXPECT_TRUE(game_->listed(ip("9.9.9.9")));

  // Another relay is.
  relay_ = std::make_shared<FakeRelay>();
  manager().Tick(ctx_);
  EXPECT_EQ(relay_->lists(), 1);
  // The records 1.1.1.1, 3.3.3.3 and 9.9.9.9, and the game's 5.5.5.5.
  EXPECT_EQ(manager().LastSync().Pushed, 4);
}

// A sync counts as done only when the relay's list was read and every push went through. Until
// then each tick starts over and `LastSync` shows the latest failure.
TEST_F(ManagerTest, AFailedRelaySyncIsTriedAgainAtEveryTickUntilOneSucceeds) {
  game_ = nullptr;
  keep(Record{.IP = ip("1.1.1.1"), .At = kNow});
  relay_->list_err = Error("relay: connection refused");
  manager().Tick(ctx_);
  manager().Tick(ctx_);
  EXPECT_EQ(relay_->lists(), 2);
  EXPECT_EQ(manager().LastSync(),
            (Sync{.At = kNow, .Pushed = 0, .Imported = 0, .Err = "relay: connection refused"}));
  EXPECT_TRUE(logged(R"(level=WARN msg="relay sync" component=bans pushed=0 imported=0 )"
                     R"(err="relay: connection refused")"))
      << log_->text();

  // Read, but the push fails: still not synchronized.
  relay_->list_err.reset();
  relay_->ban_err = Error("relay down");
  manager().Tick(ctx_);
  EXPECT_EQ(manager().LastSync().Err, "relay down");

  relay_->ban_err.reset();
  manager().Tick(ctx_);
  EXPECT_EQ(manager().LastSync(), (Sync{.At = kNow, .Pushed = 1, .Imported = 0, .Err = ""}));
  manager().Tick(ctx_);
  // Two failed reads, one read with a failed push and one full success make 4; the fifth tick adds
  // none.
  EXPECT_EQ(relay_->lists(), 4);
}

// Even `At` stays unset, so a reader of `LastSync` can tell that no sync was tried.
TEST_F(ManagerTest, SyncRelayWithoutARelayIsZero) {
  relay_ = nullptr;
  EXPECT_EQ(manager().SyncRelay(ctx_), Sync{});
  EXPECT_EQ(manager().LastSync(), Sync{});
}

TEST_F(ManagerTest, RunTicksAtEveryIntervalUntilTheContextEnds) {
  auto [ctx, cancel] = Context::background().withCancel();
  // Builds the manager on this thread first; the lambda then uses `manager_` directly and never
  // runs the unguarded building step.
  manager();
  std::jthread run([&, ctx = ctx] { manager_->Run(ctx, 1ms); });
  {
    std::unique_lock lock(ticks_mu_);
    // A tick calls `Launch` once or twice, so 3 calls take at least two ticks, which proves that
    // `Run` repeats. The 30 seconds only bound a failing run.
    bool ticked =
        Context::background().withTimeout(30s).wait(ticked_, lock, [&] { return ticks_ >= 3; });
    EXPECT_TRUE(ticked);
  }
  // `Run` ends with its context, not through the thread's stop token, so this has to come before
  // the join.
  cancel();
  run.join();
}

TEST_F(ManagerTest, RunDoesNotTickAtTheStart) {
  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  // The context has already ended, so the call must return at once. The interval of an hour would
  // make a `Run` that ignores the context hang instead of passing by luck.
  manager().Run(ctx, 1h);
  std::lock_guard lock(ticks_mu_);
  EXPECT_EQ(ticks_, 0);
}

}  // namespace
}  // namespace zarvo::bans

namespace zarvo::bans {
namespace {

// How many log lines hold the text.
int countLogged(const MemoryLogSink& log, std::string_view text) {
  int n = 0;
  std::string all = log.text();
  // Each search starts one past the last hit, so the loop moves forward and ends when nothing more
  // is found.
  for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) ++n;
  return n;
}

// The situations where bans used not to hold: a game list too long to read
// whole, a game list without room, an unban the relay fails, a temporary
// ban pushed again. Each runs on fresh fakes.
TEST_F(ManagerTest, BansHoldWhenTheGameOrTheRelayFallShort) {
  // The closures work on the fixture's fields by reference, so each sees the fresh fakes that the
  // loop at the end puts in place just before running it.
  struct Case {
    std::string_view name;
    std::function<void()> run;
  };
  const IP a = ip("10.0.0.1");
  const IP b = ip("10.0.0.2");
  const Case cases[] = {
      {"a listing read in part: records still applied, none taken as lifted, told once",
       [&] {
         for (int i = 0; i < 20; ++i) game_->hold(listed(fmt::format("100.0.0.{}", i)));
         game_->hold(listed("10.0.0.1"));  // past what the listing shows
         game_->shown = 14;
         // Marked `InGame` yet absent from the listing, which with a full listing would mean an
         // admin removed it. A partial one proves nothing about what it leaves out.
         keep(Record{.IP = a, .At = kNow, .InGame = true, .Mods = {"etpub"}});
         keep(Record{.IP = b, .At = kNow});
         manager().Tick(ctx_);
         manager().Tick(ctx_);
         EXPECT_TRUE(records_->Get(a)) << "lifted though not seen";
         EXPECT_TRUE(game_->listed(b));
         EXPECT_TRUE(records_->Get(b)->InGame);
         EXPECT_EQ(countLogged(*log_, "read in part"), 1) << log_->text();
         // An unban of an address the listing cannot show is no 404.
         EXPECT_TRUE(manager().Unban(ctx_, ip("100.0.0.19")));
       }},
      {"no room in the game: refused once a launch, the address kicked on connect",
       [&] {
         game_->room = 0;
         keep(Record{.IP = a, .Reason = "aimbot", .At = kNow});
         manager().Tick(ctx_);
         manager().Tick(ctx_);
         // Two ticks give one attempt: the refusal is kept in the record's `GameRefused`, and the
         // ban isn't sent again in this launch.
         EXPECT_EQ(game_->changes(), std::vector<std::string>{"add 10.0.0.1"});
         EXPECT_EQ(records_->Get(a)->GameRefused, "addip: g_banIPs overflowed");
         EXPECT_EQ(countLogged(*log_, "apply ban to the game"), 1) << log_->text();
         List list = manager().List(ctx_);
         ASSERT_EQ(list.Entries.size(), 1u);
         EXPECT_TRUE(list.Entries[0].Kick);
         EXPECT_FALSE(list.Entries[0].Game);

         // The port is no part of the comparison: slot 3 comes from the banned address and slot 4
         // from one nobody banned.
         manager().Connected(3, "10.0.0.1:27960");
         manager().Connected(4, "10.0.0.9:27960");
         auto [kicks_ctx, stop] = ctx_.withCancel();
         std::jthread kicker([&, c = kicks_ctx] { manager().RunKicks(c); });
         {
           std::unique_lock lock(kicks_mu_);
           kicked_.wait(lock, [&] { return !kicks_.empty(); });
           // The record has no end, hence "permanently", followed by its reason.
           EXPECT_EQ(kicks_, std::vector<std::string>{"3 Banned permanently: aimbot"});
         }
         stop();
         kicker.join();

         // A new launch may have room again.
         launch_ = "5151@1714565000";
         game_->room.reset();
         manager().Tick(ctx_);
         EXPECT_TRUE(records_->Get(a)->InGame);
         EXPECT_EQ(records_->Get(a)->GameRefused, "");
       }},
      {"no room when banning: the ban holds by kicking",
       [&] {
         // Without a relay this full game is the sole target. Other refusals by a lone game fail
         // the call, but lack of room does not, since the manager can enforce the ban by kicking.
         relay_ = nullptr;
         game_->room = 0;
         Result<Entry> placed = manager().Ban(ctx_, Record{.IP = a, .At = kNow});
         ASSERT_TRUE(placed) << placed.error().message();
         EXPECT_TRUE(placed->Kick);
         EXPECT_FALSE(placed->Game);
       }},
      {"an IPv6 ban with an IPv4-only filter: one log line",
       [&] {
         game_->ipv4_only = true;
         keep(Record{.IP = ip("2001:db8::1"), .At = kNow});
         // The filter can't take this address however often it is asked, so the refusal is
         // remembered and three ticks log it once.
         for (int i = 0; i < 3; ++i) manager().Tick(ctx_);
         EXPECT_EQ(countLogged(*log_, "apply ban to the game"), 1) << log_->text();
         EXPECT_EQ(records_->Get(ip("2001:db8::1"))->GameRefused, "IPv4 only");
       }},
      {"a failed relay unban is tried again and never taken back",
       [&] {
         keep(Record{.IP = a, .At = kNow});
         // The relay still holds the address after the failed unban, so a sync would import it as
         // a new record. The pending note has to prevent that, both in the direct sync and in the
         // one a tick makes.
         relay_->hold(RelayBan{.IP = a, .Reason = "", .At = 1, .Until = {}});
         relay_->unban_err = Error("tunsko: DELETE /bans/10.0.0.1: 500 boom");
         EXPECT_TRUE(manager().Unban(ctx_, a));
         manager().SyncRelay(ctx_);
         manager().Tick(ctx_);
         EXPECT_EQ(records_->Get(a), std::nullopt) << "taken back from the relay";
         EXPECT_FALSE(game_->listed(a));
         EXPECT_EQ(records_->RelayUnbans(), std::vector<IP>{a});

         relay_->unban_err.reset();
         // The tick retries the noted unban and clears the note once the relay has dropped the
         // ban.
         manager().Tick(ctx_);
         EXPECT_TRUE(relay_->list().empty());
         EXPECT_TRUE(records_->RelayUnbans().empty());
       }},
      {"a temporary ban is pushed with its end; game copies of records are not pushed",
       [&] {
         keep(Record{.IP = a, .At = kNow, .Until = later(90s), .InGame = true});
         // Expired, not lifted yet: its game copy is no permanent ban.
         keep(Record{.IP = b, .At = kNow, .Until = kNow, .InGame = true});
         game_->hold(listed("10.0.0.1"));
         game_->hold(listed("10.0.0.2"));
         // Called directly because a tick would lift the expired ban first, and its game copy
         // would never be tested. Both copies look permanent in the game's list, so they are
         // recognized by their address in the records.
         manager().SyncRelay(ctx_);
         EXPECT_EQ(relay_->changes(), std::vector<std::string>{"ban 10.0.0.1 2"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before the records it points to are replaced; `c.run()` then builds a new manager on
    // first use.
    manager_.reset();
    records_ = std::make_unique<Records>("");
    game_ = std::make_shared<FakeGame>();
    relay_ = std::make_shared<FakeRelay>();
    log_ = std::make_shared<MemoryLogSink>();
    // One case moves to another launch and leaves kicks behind, so both are put back. Clearing the
    // kicks needs no lock, as that case joins its kicker thread before it ends.
    launch_ = "4242@1714564000";
    kicks_.clear();
    // A failed `ASSERT` inside a case returns from its lambda alone, so the cases after it still
    // run.
    c.run();
  }
}

}  // namespace
}  // namespace zarvo::bans
