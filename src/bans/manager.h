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
//   std::jthread kicks([&](std::stop_token st) { manager.RunKicks(ctx.withStopToken(st)); });
//   Result<bans::Entry> placed = manager.Ban(ctx, bans::Record{.IP = ip, .At = now});
//   Status lifted = manager.Unban(ctx, ip);   // ErrNotBanned when nobody held it
//   manager.Connected(slot, address);          // a client connecting: kicked when banned
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin/bans.h"
#include "bans/kicks.h"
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
  // Kicks the player of a game slot with a message; unset: banned players
  // who connect are not kicked.
  std::function<Status(const Context&, int slot, std::string_view message)> Kick{};
  // The real address of a player whose address as the game shows it
  // ("10.8.0.1:40001") is a relay's tunnel; nothing when it is not one or
  // the relay does not know it. Asked from RunKicks only; unset: players
  // who come through a relay are checked by the relay's own ban list only.
  std::function<std::optional<IP>(const Context&, std::string_view game_address)> RealAddress{};
  // Told of every change of the ban list made here: "ban", "unban" (also
  // when lifting failed in part), "expired", "lifted" (gone from the game's
  // list) and "imported" (from the relay), with the address. Called on the
  // changing thread, with the address held: it must not call back.
  std::function<void(std::string_view change, const IP& ip)> OnChange{};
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
  // The program kicks a player who connects from the address: a ban of
  // its own records that the game's list does not hold (it could not take
  // it, see Record.GameRefused, or has not got it yet).
  bool Kick = false;

  bool operator==(const Entry&) const = default;
};

// The merged view of the records, the game's list and the relay's list.
struct List {
  // The records in address order, then the addresses only the game lists
  // (in its order), then those only the relay lists (in its order).
  std::vector<Entry> Entries{};
  bool HasGame = false;   // there was a game ban list to read
  bool HasRelay = false;  // a relay is configured
  // Why the game's list could not be read, or that it was read in part
  // (then Game of an address not seen is whether this launch's game took
  // the ban); else empty.
  std::string GameError{};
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

// Concurrency: Ban and Unban of one address wait for each other, and for
// a tick's change of that address (one round trip), never for a whole
// tick. A tick acts on a record only when no ban or unban of its address
// is under way and the record has not changed since before the tick read
// the game's list; the others wait for the next tick. Tick and SyncRelay
// are serialized with each other. List and LastSync never wait for a
// round trip. Run and RunKicks each from one thread; the rest from any.
class Manager final : public Bans {
 public:
  explicit Manager(Config cfg);
  Manager(const Manager&) = delete;
  Manager& operator=(const Manager&) = delete;

  // Places the ban in the game and on the relay, whichever are there, and
  // stores the record: InGame and the current mod in Mods when the game
  // took it; GameRefused when the game cannot hold it (admin::ErrNoRoom,
  // admin::ErrNotPossible: then players who connect from the address are
  // kicked, which counts as the game taking it when Kick is set). A game that is not running takes
  // it at its next launch (see Tick); a failure of only one of the two is logged ("ban: game",
  // "ban: relay") and the ban succeeds. The entry tells where the ban is in force. A record already
  // kept for the address is replaced, its Mods kept. Errors: ErrNoAddress or ErrNoBanTarget
  // (nothing stored); "keep the ban: <save error>"; the errors of the game and the relay joined
  // when neither took the ban and the game is running (the record stays
  // stored, later ticks apply it).
  [[nodiscard]] Result<Entry> Ban(const Context& ctx, Record record) override;

  // Lifts the ban of `ip` from the game, the records and the relay. The
  // mods of the record whose game lists may still hold the ban (all of them
  // unless the running game removed it) go to the lifted table. A relay
  // that fails to lift it is noted in the records and asked again at
  // every tick; until it lets go, the address is never taken back from
  // it. Errors: the records' save error; "game: <error>" when the running
  // game failed to remove a ban the records did not hold (one the records
  // held is lifted, its game's list cleaned at a later round); ErrNotBanned
  // when neither the game's list, the records nor the relay held the
  // address.
  [[nodiscard]] Status Unban(const Context& ctx, const IP& ip) override;

  // The merged view. Never fails: a list that cannot be read is left out
  // and its error given in GameError or RelayError.
  bans::List List(const Context& ctx) const override;

  // One round of upkeep; failures are logged and the round goes on:
  // 1. a new launch identity clears InGame on every record;
  // 2. a relay other than the one last synchronized is synchronized;
  // 3. expired records are lifted ("ban over");
  // 4. against the game's list, as far as it can be read: lifted bans of
  //    the current mod are removed from it ("lifted ban dropped"), records
  //    not in the game are applied to it, all in one change ("apply ban to
  //    the game"; a game that cannot hold one marks it GameRefused, and it
  //    is not tried again in this launch), and records applied to this
  //    launch but gone from a list read whole are lifted ("ban lifted in
  //    the game"). A list read in part or not at all is logged once when
  //    that starts. A list answered by another launch than the one noted
  //    in step 1 (the game crashed and came back while it was asked) is
  //    left for the next round: the launch before may have held bans the
  //    new one has not been given yet.
  // Relay unbans that failed are tried again first. The records file is
  // written once, at the end.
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

  // A client connected in `slot` from `address` as the game shows it (the
  // monitor's connect event): see Kicks::Connected. Never waits for the
  // game or the relay.
  void Connected(int slot, std::string_view address);

  // Kicks the banned players who connect until `ctx` ends: see Kicks::Run.
  void RunKicks(const Context& ctx);

 private:
  std::shared_ptr<admin::GameBans> game() const;
  std::shared_ptr<RelayBans> relay() const;
  std::string mod() const;
  Time now() const;
  void changed(std::string_view change, const IP& ip) const;
  // InGame, and the current mod in Mods.
  void markApplied(Record& record) const;

  // One address at a time: Ban and Unban wait for it, the tick skips an
  // address that is taken.
  class AddressLock;
  void lockAddress(const IP& ip);
  bool tryLockAddress(const IP& ip);
  void unlockAddress(const IP& ip);

  // The caller holds the address.
  Status lift(const Context& ctx, const IP& ip, bool explicitly);
  // The relay lets go of a lifted ban, or the records note that it must.
  void liftOnRelay(const Context& ctx, RelayBans& relay, const IP& ip, bool& held);

  // The following require rounds_mu_.
  struct Pushing;
  Sync sync(const Context& ctx, const std::shared_ptr<RelayBans>& relay);
  void pushRecords(const Context& ctx, Pushing& pushing);
  void pushGameBans(const Context& ctx, Pushing& pushing);
  int importRelayBans(const std::vector<RelayBan>& listed, std::vector<Error>& errors);
  void noteLaunch();
  std::string noted() const;  // the launch identity noteLaunch saw last
  void retryRelayUnbans(const Context& ctx);
  void liftExpired(const Context& ctx);
  void followGame(const Context& ctx, admin::GameBans& game, const std::vector<Record>& before);
  void cleanLifted(const Context& ctx, admin::GameBans& game, const admin::BanListing& listed);
  void applyAll(const Context& ctx, admin::GameBans& game, std::vector<Record> adding);
  void noteListing(const Result<admin::BanListing>& listing);

  // Set at construction.
  const Config cfg_;
  bans::Records& records_;

  std::mutex rounds_mu_;  // serializes Tick and SyncRelay

  mutable std::mutex state_mu_;      // held for no round trip; guards the four below
  std::string launch_;               // the last launch identity seen
  std::weak_ptr<RelayBans> synced_;  // last relay synced successfully
  Sync last_sync_;
  std::string listing_state_;  // how the game's list was last read: "", "part" or "failed"

  std::mutex busy_mu_;  // guards busy_
  std::condition_variable busy_cv_;
  std::set<IP> busy_;  // addresses a ban, unban or tick is changing

  Kicks kicks_;  // has its own lock
};

}  // namespace zarvo::bans
