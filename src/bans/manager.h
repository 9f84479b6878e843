// The ban manager: keeps the program's own ban records, the running game's
// ban list and the relay front's ban list in step.
//
// A ban is placed everywhere at once and lifted everywhere at once; the
// three lists are merged for display; a periodic tick lifts expired bans,
// applies the records to each new game launch, takes an unban made inside
// the game back into the records, removes lifted bans from the lists of
// mods when they run again, and synchronizes the records with a relay it
// has not synchronized yet. The serve assembly builds one manager and runs
// its tick on a thread of its own; the API bans, unbans and lists from
// request threads; the relay switch asks for a relay sync after a change.
//
//   bans::Manager manager(bans::Config{.Game = current_bans, .Relay = current_relay,
//                                      .Records = records.get(), .Launch = launch_id,
//                                      .Mod = current_mod, .Now = clock, .Logger = log});
//   std::jthread tick([&](std::stop_token st) { manager.Run(ctx.withStopToken(st), 30s); });
//   Result<bans::Entry> placed = manager.Ban(ctx, bans::Record{.IP = ip, .At = now});
//   Status lifted = manager.Unban(ctx, ip);   // ErrNotBanned when nobody held it
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "admin/bans.h"
#include "bans/records.h"
#include "bans/relay_bans.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "base/netaddr.h"

namespace zarvo::bans {

// Ban with neither a game nor a relay to place the ban in.
inline const ErrorKind ErrNoBanTarget{"no game nor relay to ban in"};

struct Config {
  // The ban list of the current mod's game; null (or unset) for none. While
  // the game is not running its operations fail with admin::ErrNotRunning.
  std::function<std::shared_ptr<admin::GameBans>()> Game{};
  // The current relay's ban list; null (or unset) for none.
  std::function<std::shared_ptr<RelayBans>()> Relay{};
  // The program's own records. Required; not owned, must outlive the
  // manager.
  bans::Records* Records = nullptr;
  // Identity of the current game launch ("<pid>@<start unix seconds>"),
  // empty while the game is not running; unset: always empty.
  std::function<std::string()> Launch{};
  // Id of the current mod ("nq", "etpub", ...); unset: always empty.
  std::function<std::string()> Mod{};
  // The wall clock; unset: the system clock.
  std::function<Time()> Now{};
  // Should carry component=bans.
  zarvo::Logger Logger = zarvo::Logger::discard();
};

// One line of the merged list: a ban and where it is in force.
struct Entry {
  bans::Record Record{};  // the ban's details (see Source)
  bool Game = false;      // the game's ban list holds the address
  // Whether the relay holds the address; unset when there is no relay or
  // its list could not be read.
  std::optional<bool> Relay{};
  // Where the details come from: "zarvo" (the records), "game" or "relay".
  std::string Source{};

  bool operator==(const Entry&) const = default;
};

// The merged view of the records, the game's list and the relay's list.
struct List {
  // The records in address order, then the addresses only the game lists
  // (in its order), then those only the relay lists (in its order).
  std::vector<Entry> Entries{};
  bool HasGame = false;      // there was a game ban list to read
  bool HasRelay = false;     // a relay is configured
  std::string GameError{};   // why the game's list could not be read; else empty
  std::string RelayError{};  // likewise for the relay's list

  bool operator==(const List&) const = default;
};

// The result of one relay synchronization.
struct Sync {
  Time At{};          // when it ended; zero: none yet
  int Pushed = 0;     // bans sent to the relay
  int Imported = 0;   // relay bans taken into the records
  std::string Err{};  // the failures, one a line; empty on success

  bool operator==(const Sync&) const = default;
};

// The bans as the API reads and changes them. The manager implements it;
// every operation may be called from many threads at once.
class Bans {
 public:
  virtual ~Bans() = default;
  // The merged list of the records, the game's bans and the relay's.
  virtual bans::List List(const Context& ctx) const = 0;
  // Errors: ErrNoBanTarget, anything else.
  virtual Result<Entry> Ban(const Context& ctx, Record record) = 0;
  // Errors: ErrNotBanned, anything else.
  virtual Status Unban(const Context& ctx, const IP& ip) = 0;
  // The last relay synchronization; zero before the first.
  virtual Sync LastSync() = 0;
};

// Ban, Unban, Tick, SyncRelay and LastSync are serialized by one lock that
// is held across the calls to the game and the relay, so that a tick never
// acts on a game list read before a ban or unban it did not see. List
// takes no lock of the manager's. Run from one thread; the rest from any.
class Manager final : public Bans {
 public:
  explicit Manager(Config cfg);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Places the ban in the game and on the relay, whichever are there, and
  // stores the record: InGame and the current mod in Mods when the game
  // took it. A game that is not running takes it at its next launch (see
  // Tick); a failure of only one of the two is logged ("ban: game", "ban:
  // relay") and the ban succeeds. The entry tells where the ban is in
  // force. A record already kept for the address is replaced, its Mods
  // kept. Errors: ErrNoAddress or ErrNoBanTarget (nothing stored); "keep
  // the ban: <save error>"; the errors of the game and the relay joined
  // when neither took the ban and the game is running (the record stays
  // stored, later ticks apply it).
  [[nodiscard]] Result<Entry> Ban(const Context& ctx, Record record) override;

  // Lifts the ban of `ip` from the game, the records and the relay. The
  // mods of the record whose game lists may still hold the ban (all of them
  // unless the running game removed it) go to the lifted table. Errors:
  // the records' save error; "game: <error>" when the running game failed
  // to remove it, and the relay's error, joined; ErrNotBanned when neither
  // the game's list, the records nor the relay held the address.
  [[nodiscard]] Status Unban(const Context& ctx, const IP& ip) override;

  // The merged view. Never fails: a list that cannot be read is left out
  // and its error given in GameError or RelayError.
  bans::List List(const Context& ctx) const override;

  // One round of upkeep; failures are logged and the round goes on:
  // 1. a new launch identity clears InGame on every record;
  // 2. a relay other than the one last synchronized is synchronized;
  // 3. expired records are lifted ("ban over");
  // 4. against the game's list, when it can be read: lifted bans of the
  //    current mod are removed from it ("lifted ban dropped"), records not
  //    in the game are applied to it ("apply ban to the game"), and records
  //    applied to this launch but gone from its list are lifted ("ban
  //    lifted in the game").
  void Tick(const Context& ctx);

  // Calls Tick every `interval` until `ctx` ends; no tick at the start.
  // Precondition: interval > 0.
  void Run(const Context& ctx, Duration interval);

  // Synchronizes the current relay with the records: pushes the records
  // (still running) and the game's permanent bans it lacks, imports its
  // bans the records lack (By "tunsko"). A failed sync is tried again at
  // every tick until one succeeds. A zero Sync when there is no relay.
  Sync SyncRelay(const Context& ctx);

  // The last relay synchronization; zero before the first.
  Sync LastSync() override;

 private:
  std::shared_ptr<admin::GameBans> game() const;
  std::shared_ptr<RelayBans> relay() const;
  std::string mod() const;
  Time now() const;
  // InGame, and the current mod in Mods.
  void markApplied(Record& record) const;

  // The following require mu_.
  Status lift(const Context& ctx, const IP& ip, bool explicitly);
  struct Pushing;
  Sync sync(const Context& ctx, const std::shared_ptr<RelayBans>& relay);
  void pushRecords(const Context& ctx, Pushing& pushing);
  void pushGameBans(const Context& ctx, Pushing& pushing);
  int importRelayBans(const std::vector<RelayBan>& listed, std::vector<Error>& errors);
  void noteLaunch();
  void liftExpired(const Context& ctx);
  void cleanLifted(const Context& ctx, admin::GameBans& game,
                   const std::vector<admin::Ban>& listed);
  void follow(const Context& ctx, admin::GameBans& game, Record record, bool listed);

  // Set at construction.
  const Config cfg_;
  bans::Records& records_;

  std::mutex mu_;                    // serializes the operations; guards the three below
  std::string launch_;               // guarded by mu_: the last launch identity seen
  std::weak_ptr<RelayBans> synced_;  // guarded by mu_: last relay synced successfully
  Sync last_sync_;                   // guarded by mu_
};

}  // namespace zarvo::bans
