#include "bans/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include "admin/errors.h"

namespace zarvo::bans {

namespace {

using Steady = std::chrono::steady_clock;

// The author of the bans taken over from the relay.
constexpr char kRelayAuthor[] = "tunsko";

Time fromUnix(int64_t seconds) {
  return Time(Time::Clock::time_point(std::chrono::seconds(seconds)));
}

// The ban as the game gets it: no banner and never temporary, since the
// manager itself lifts bans when they end.
admin::Ban gameBan(const Record& r) {
  return admin::Ban{.IP = r.IP,
                    .GUID = r.GUID,
                    .Name = r.Name,
                    .Reason = r.Reason,
                    .At = r.At,
                    .Banner = "",
                    .Temporary = false};
}

bool holds(const std::vector<admin::Ban>& listed, const IP& ip) {
  return std::any_of(listed.begin(), listed.end(), [&](const admin::Ban& b) { return b.IP == ip; });
}

// The game cannot hold the ban; the program kicks instead.
bool refusedForGood(const Error& err) {
  return is(err, admin::ErrNoRoom) || is(err, admin::ErrNotPossible);
}

}  // namespace

// Holds one address for the life of the object.
class Manager::AddressLock {
 public:
  AddressLock(Manager& m, const IP& ip) : m_(m), ip_(ip) { m_.lockAddress(ip_); }
  ~AddressLock() { m_.unlockAddress(ip_); }
  AddressLock(const AddressLock&) = delete;
  AddressLock& operator=(const AddressLock&) = delete;

 private:
  Manager& m_;
  IP ip_;
};

Manager::Manager(Config cfg)
    : cfg_(std::move(cfg)),
      records_(*cfg_.Records),
      kicks_(KicksConfig{.Records = cfg_.Records,
                         .Now = cfg_.Now,
                         .Kick = cfg_.Kick,
                         .RealAddress = cfg_.RealAddress,
                         .Logger = cfg_.Logger}) {
  assert(cfg_.Records != nullptr);
}

std::shared_ptr<admin::GameBans> Manager::game() const { return cfg_.Game ? cfg_.Game() : nullptr; }

std::shared_ptr<RelayBans> Manager::relay() const { return cfg_.Relay ? cfg_.Relay() : nullptr; }

std::string Manager::mod() const { return cfg_.Mod ? cfg_.Mod() : std::string(); }

void Manager::changed(std::string_view change, const IP& ip) const {
  if (cfg_.OnChange) cfg_.OnChange(change, ip);
}

Time Manager::now() const { return cfg_.Now ? cfg_.Now() : Time(Time::Clock::now()); }

void Manager::markApplied(Record& record) const {
  record.InGame = true;
  record.GameRefused.clear();
  std::string current = mod();
  if (!current.empty() &&
      std::find(record.Mods.begin(), record.Mods.end(), current) == record.Mods.end()) {
    record.Mods.push_back(std::move(current));
  }
}

void Manager::lockAddress(const IP& ip) {
  std::unique_lock lock(busy_mu_);
  busy_cv_.wait(lock, [&] { return !busy_.contains(ip); });
  busy_.insert(ip);
}

bool Manager::tryLockAddress(const IP& ip) {
  std::lock_guard lock(busy_mu_);
  return busy_.insert(ip).second;
}

void Manager::unlockAddress(const IP& ip) {
  {
    std::lock_guard lock(busy_mu_);
    busy_.erase(ip);
  }
  busy_cv_.notify_all();
}

// A game that is not running is no refusal: the record is kept and the next
// launch gets it. A game whose list cannot hold the ban is none either: the
// program kicks the address when it connects. Only when nothing took the
// ban for another reason does the caller hear of it. A new ban of an
// address banned already keeps the mods of the old record: their game
// lists still hold the address.
Result<Entry> Manager::Ban(const Context& ctx, Record record) {
  if (!record.IP.valid()) return fail(ErrNoAddress);
  std::shared_ptr<admin::GameBans> game_bans = game();
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (!game_bans && !relay_bans) return fail(ErrNoBanTarget);
  AddressLock hold(*this, record.IP);
  if (std::optional<Record> old = records_.Get(record.IP)) record.Mods = std::move(old->Mods);
  record.InGame = false;
  record.GameRefused.clear();

  Entry entry{.Record = {}, .Game = false, .Relay = std::nullopt, .Source = "zarvo", .Kick = false};
  Status game_status;
  bool game_kicks = false;
  if (game_bans) {
    game_status = game_bans->AddBan(ctx, gameBan(record));
    entry.Game = game_status.has_value();
    if (game_status) {
      markApplied(record);
    } else if (refusedForGood(game_status.error())) {
      record.GameRefused = game_status.error().message();
      game_kicks = static_cast<bool>(cfg_.Kick);
    }
  }
  entry.Kick = !entry.Game && static_cast<bool>(cfg_.Kick);
  Status relay_status;
  if (relay_bans) {
    Result<RelayBan> placed =
        relay_bans->Ban(ctx, record.IP, record.Reason, record.MinutesLeft(now()));
    if (!placed) relay_status = fail(placed.error());
    entry.Relay = relay_status.has_value();
  }
  entry.Record = record;
  if (Status kept = records_.Put(std::move(record)); !kept) {
    return fail(wrap(kept.error(), "keep the ban"));
  }
  // Banned again: the relay is to keep it after all.
  if (Status kept = records_.SetRelayUnban(entry.Record.IP, false); !kept) {
    return fail(wrap(kept.error(), "keep the ban"));
  }

  bool game_stopped = !game_status && is(game_status.error(), admin::ErrNotRunning);
  bool game_took = game_bans && (game_status || game_kicks);
  bool relay_took = relay_bans && relay_status;
  if (!game_took && !relay_took && !game_stopped) {
    std::vector<Error> errors;
    if (!game_status) errors.push_back(game_status.error());
    if (!relay_status) errors.push_back(relay_status.error());
    return fail(join(errors));
  }
  std::string ip = ipString(entry.Record.IP);
  if (!game_status && !game_stopped) {
    cfg_.Logger.warn("ban: game", {{"ip", ip}, {"err", game_status.error()}, {"kick", game_kicks}});
  }
  if (!relay_status) cfg_.Logger.warn("ban: relay", {{"ip", ip}, {"err", relay_status.error()}});
  changed("ban", entry.Record.IP);
  return entry;
}

Status Manager::Unban(const Context& ctx, const IP& ip) {
  AddressLock hold(*this, ip);
  Status lifted = lift(ctx, ip, true);
  if (lifted || !is(lifted.error(), ErrNotBanned)) changed("unban", ip);
  return lifted;
}

// The record goes whatever the game and the relay answer. The mods whose
// game kept the ban stay in the lifted table until each of them runs
// again, and a relay that failed is asked again at every tick: a lift of a
// record is done once it is saved. A game that fails to lift a ban the
// records did not hold is reported: nothing else would take it out.
Status Manager::lift(const Context& ctx, const IP& ip, bool explicitly) {
  std::vector<Error> errors;
  bool held = false;
  std::string cleaned_mod;
  if (std::shared_ptr<admin::GameBans> game_bans = game()) {
    if (Result<bool> removed = game_bans->Remove(ctx, ip); removed) {
      held = *removed;
      cleaned_mod = mod();
    } else if (!is(removed.error(), admin::ErrNotRunning)) {
      errors.push_back(wrap(removed.error(), "game"));
    }
  }
  LiftResult lifted = records_.Lift(ip, cleaned_mod);
  if (!lifted.saved) return fail(lifted.saved.error());
  held = held || lifted.existed;
  if (std::shared_ptr<RelayBans> relay_bans = relay()) liftOnRelay(ctx, *relay_bans, ip, held);
  if (!errors.empty()) {
    if (!lifted.existed) return fail(join(errors));
    cfg_.Logger.warn("lift: the game failed, its list is cleaned at the next round",
                     {{"ip", ipString(ip)}, {"err", join(errors)}});
  }
  if (explicitly && !held) return fail(ErrNotBanned);
  return {};
}

// The address is noted first, so that a relay sync running meanwhile does
// not take the relay's copy back as a ban of its own.
void Manager::liftOnRelay(const Context& ctx, RelayBans& relay_bans, const IP& ip, bool& held) {
  std::string text = ipString(ip);
  if (Status noted = records_.SetRelayUnban(ip, true); !noted) {
    cfg_.Logger.warn("bans", {{"err", noted.error()}});
  }
  Status unbanned = relay_bans.Unban(ctx, ip);
  if (!unbanned && !is(unbanned.error(), ErrNotBanned)) {
    // Whether it held the address is not known: it may.
    held = true;
    cfg_.Logger.warn("unban: relay, tried again at every tick",
                     {{"ip", text}, {"err", unbanned.error()}});
    return;
  }
  if (unbanned) held = true;
  if (Status noted = records_.SetRelayUnban(ip, false); !noted) {
    cfg_.Logger.warn("bans", {{"err", noted.error()}});
  }
}

bans::List Manager::List(const Context& ctx) const {
  bans::List out;
  std::map<IP, size_t> index;  // address -> its entry in out.Entries
  auto entryOf = [&](const IP& ip) -> Entry& {
    auto [it, added] = index.try_emplace(ip, out.Entries.size());
    if (added) {
      out.Entries.push_back(Entry{.Record = Record{.IP = ip},
                                  .Game = false,
                                  .Relay = std::nullopt,
                                  .Source = "",
                                  .Kick = false});
    }
    return out.Entries[it->second];
  };
  for (Record& record : records_.All()) {
    Entry& entry = entryOf(record.IP);
    entry.Record = std::move(record);
    entry.Source = "zarvo";
  }
  size_t records = out.Entries.size();

  if (std::shared_ptr<admin::GameBans> game_bans = game()) {
    out.HasGame = true;
    Result<admin::BanListing> listed = game_bans->Listing(ctx);
    if (!listed) {
      out.GameError = listed.error().message();
    } else if (!listed->Whole) {
      out.GameError =
          fmt::format("the game's ban list was read in part ({} bans)", listed->Bans.size());
      // Those not seen: as far as the program knows.
      for (size_t i = 0; i < records; ++i) out.Entries[i].Game = out.Entries[i].Record.InGame;
    }
    static const std::vector<admin::Ban> kNone;
    for (const admin::Ban& ban : listed ? listed->Bans : kNone) {
      Entry& entry = entryOf(ban.IP);
      entry.Game = true;
      if (!entry.Source.empty()) continue;
      entry.Source = "game";
      entry.Record.GUID = ban.GUID;
      entry.Record.Name = ban.Name;
      entry.Record.Reason = ban.Reason;
      entry.Record.At = ban.At;
      entry.Record.By = ban.Banner;
    }
  }
  if (cfg_.Kick) {
    for (size_t i = 0; i < records; ++i) out.Entries[i].Kick = !out.Entries[i].Game;
  }

  if (std::shared_ptr<RelayBans> relay_bans = relay()) {
    out.HasRelay = true;
    Result<std::vector<RelayBan>> listed = relay_bans->Bans(ctx);
    if (!listed) {
      out.RelayError = listed.error().message();
      return out;
    }
    std::set<IP> on_relay;
    for (const RelayBan& ban : *listed) {
      on_relay.insert(ban.IP);
      Entry& entry = entryOf(ban.IP);
      if (!entry.Source.empty()) continue;
      entry.Source = "relay";
      entry.Record.Reason = ban.Reason;
      entry.Record.At = fromUnix(ban.At);
      entry.Record.Until = ban.Until ? fromUnix(*ban.Until) : Time();
    }
    for (Entry& entry : out.Entries) entry.Relay = on_relay.contains(entry.Record.IP);
  }
  return out;
}

void Manager::Tick(const Context& ctx) {
  std::lock_guard rounds(rounds_mu_);
  records_.Hold();
  noteLaunch();
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (relay_bans) {
    retryRelayUnbans(ctx);
    std::shared_ptr<RelayBans> synced;
    {
      std::lock_guard lock(state_mu_);
      synced = synced_.lock();
    }
    if (synced != relay_bans) sync(ctx, relay_bans);
  }
  liftExpired(ctx);
  if (std::shared_ptr<admin::GameBans> game_bans = game()) {
    followGame(ctx, *game_bans, records_.All());
  }
  if (Status saved = records_.Release(); !saved) cfg_.Logger.warn("bans", {{"err", saved.error()}});
}

// Each launch starts from the ban list it was launched with, which after a
// mod switch or a reinstall may lack the program's bans, and may have room
// for those the last one could not hold.
void Manager::noteLaunch() {
  std::string launch = cfg_.Launch ? cfg_.Launch() : std::string();
  {
    std::lock_guard lock(state_mu_);
    if (launch == launch_) return;
    launch_ = std::move(launch);
  }
  Status saved = records_.Update([](Record& r) {
    r.InGame = false;
    r.GameRefused.clear();
  });
  if (!saved) cfg_.Logger.warn("bans", {{"err", saved.error()}});
}

std::string Manager::noted() const {
  std::lock_guard lock(state_mu_);
  return launch_;
}

void Manager::retryRelayUnbans(const Context& ctx) {
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (!relay_bans) return;
  for (const IP& address : records_.RelayUnbans()) {
    if (!tryLockAddress(address)) continue;
    std::string ip = ipString(address);
    Status unbanned = relay_bans->Unban(ctx, address);
    if (unbanned || is(unbanned.error(), ErrNotBanned)) {
      if (Status noted = records_.SetRelayUnban(address, false); !noted) {
        cfg_.Logger.warn("bans", {{"err", noted.error()}});
      }
      cfg_.Logger.info("relay unban done", {{"ip", ip}});
    } else {
      cfg_.Logger.debug("relay unban", {{"ip", ip}, {"err", unbanned.error()}});
    }
    unlockAddress(address);
  }
}

void Manager::liftExpired(const Context& ctx) {
  Time at = now();
  for (const Record& record : records_.All()) {
    if (!record.Expired(at) || !tryLockAddress(record.IP)) continue;
    std::string ip = ipString(record.IP);
    std::optional<Record> still = records_.Get(record.IP);
    if (still && still->Expired(at)) {
      if (Status lifted = lift(ctx, record.IP, false); lifted) {
        cfg_.Logger.info("ban over", {{"ip", ip}});
        changed("expired", record.IP);
      } else {
        cfg_.Logger.warn("ban over, lift", {{"ip", ip}, {"err", lifted.error()}});
      }
    }
    unlockAddress(record.IP);
  }
}

// A list read in part or not at all is told once, when that starts, and
// once when it is read whole again.
void Manager::noteListing(const Result<admin::BanListing>& listing) {
  std::string state = !listing ? "failed" : listing->Whole ? "" : "part";
  {
    std::lock_guard lock(state_mu_);
    if (state == listing_state_) return;
    listing_state_ = state;
  }
  if (!listing) {
    if (!is(listing.error(), admin::ErrNotRunning)) {
      cfg_.Logger.warn("read the game's bans", {{"err", listing.error()}});
    }
  } else if (!listing->Whole) {
    cfg_.Logger.warn(
        "the game's ban list is read in part: bans not seen there are applied, "
        "none is taken as lifted in the game",
        {{"read", static_cast<int64_t>(listing->Bans.size())}});
  } else {
    cfg_.Logger.info("the game's ban list is read whole again");
  }
}

// The records against the game's list. `before` was read before the list:
// a record that changed since, or whose address a ban or unban is
// changing, waits for the next tick, so that a list read before a ban
// never takes that ban for one removed inside the game.
void Manager::followGame(const Context& ctx, admin::GameBans& game_bans,
                         const std::vector<Record>& before) {
  Result<admin::BanListing> listing = game_bans.Listing(ctx);
  noteListing(listing);
  if (!listing) return;
  if (std::string launch = cfg_.Launch ? cfg_.Launch() : std::string(); launch != noted()) {
    cfg_.Logger.debug("the game's ban list came from a new launch: read again next round",
                      {{"launch", launch}});
    return;
  }
  cleanLifted(ctx, game_bans, *listing);

  std::vector<Record> adding;
  for (const Record& record : before) {
    if (!tryLockAddress(record.IP)) continue;
    std::optional<Record> now_record = records_.Get(record.IP);
    if (!now_record || *now_record != record) {
      unlockAddress(record.IP);
      continue;
    }
    std::string ip = ipString(record.IP);
    bool listed = holds(listing->Bans, record.IP);
    if (listed && !record.InGame) {
      // The game has it already.
      Record applied = record;
      markApplied(applied);
      if (Status saved = records_.Put(std::move(applied)); !saved) {
        cfg_.Logger.warn("bans", {{"err", saved.error()}});
      }
    } else if (!listed && record.InGame && listing->Whole) {
      if (Status lifted = lift(ctx, record.IP, false); lifted) {
        cfg_.Logger.info("ban lifted in the game", {{"ip", ip}});
        changed("lifted", record.IP);
      } else {
        cfg_.Logger.warn("ban lifted in the game", {{"ip", ip}, {"err", lifted.error()}});
      }
    } else if (!listed && !record.InGame && record.GameRefused.empty()) {
      adding.push_back(record);  // the address stays held until applied
      continue;
    }
    unlockAddress(record.IP);
  }
  applyAll(ctx, game_bans, std::move(adding));
}

// One change of the game's list for all of them (one file write and one
// reload for a list kept in a file). The caller holds their addresses;
// they are let go here.
void Manager::applyAll(const Context& ctx, admin::GameBans& game_bans, std::vector<Record> adding) {
  if (adding.empty()) return;
  std::vector<admin::Ban> bans;
  bans.reserve(adding.size());
  for (const Record& r : adding) bans.push_back(gameBan(r));
  std::vector<Status> added = game_bans.AddBans(ctx, bans);
  for (size_t i = 0; i < adding.size(); ++i) {
    Record& record = adding[i];
    std::string ip = ipString(record.IP);
    Status s = i < added.size() ? added[i] : Status(fail(Error("no answer from the game")));
    bool changed = true;
    if (s) {
      markApplied(record);
    } else if (refusedForGood(s.error())) {
      record.GameRefused = s.error().message();
      cfg_.Logger.warn(
          "apply ban to the game: the game can't hold it, players from the address "
          "are kicked",
          {{"ip", ip}, {"err", s.error()}});
    } else {
      changed = false;
      if (!is(s.error(), admin::ErrNotRunning)) {
        cfg_.Logger.warn("apply ban to the game", {{"ip", ip}, {"err", s.error()}});
      }
    }
    if (changed) {
      if (Status saved = records_.Put(record); !saved) {
        cfg_.Logger.warn("bans", {{"err", saved.error()}});
      }
    }
    unlockAddress(record.IP);
  }
}

// An address banned again since it was lifted is left in the game: its
// record now wants it there, and will carry the mod again once applied.
// An address a list read in part does not show may still be there. The
// lifted bans still in the game go out in one change of its list.
void Manager::cleanLifted(const Context& ctx, admin::GameBans& game_bans,
                          const admin::BanListing& listed) {
  std::string current = mod();
  if (current.empty()) return;
  std::vector<IP> cleaned;   // held; nothing to take out of the game
  std::vector<IP> removing;  // held; to take out of the game
  for (const IP& address : records_.LiftedIn(current)) {
    if (!tryLockAddress(address)) continue;
    bool in_game = holds(listed.Bans, address) || !listed.Whole;
    (in_game && !records_.Get(address) ? removing : cleaned).push_back(address);
  }
  std::vector<Status> removed =
      removing.empty() ? std::vector<Status>{} : game_bans.RemoveBans(ctx, removing);
  for (size_t i = 0; i < removing.size(); ++i) {
    const IP& address = removing[i];
    std::string ip = ipString(address);
    Status s = i < removed.size() ? removed[i] : Status(fail(Error("no answer from the game")));
    if (s) {
      cfg_.Logger.info("lifted ban dropped", {{"ip", ip}, {"mod", current}});
      cleaned.push_back(address);
    } else {
      cfg_.Logger.warn("drop a lifted ban", {{"ip", ip}, {"mod", current}, {"err", s.error()}});
      unlockAddress(address);
    }
  }
  for (const IP& address : cleaned) {
    if (Status saved = records_.Cleaned(address, current); !saved) {
      cfg_.Logger.warn("bans", {{"err", saved.error()}});
    }
    unlockAddress(address);
  }
}

void Manager::Run(const Context& ctx, Duration interval) {
  assert(interval > Duration::zero());
  Steady::time_point next = Steady::now() + interval;
  while (ctx.sleepFor(next - Steady::now())) {
    Tick(ctx);
    // Ticks missed while a slow one ran are dropped, not made up.
    Steady::time_point at = Steady::now();
    while (next <= at) next += interval;
  }
}

Sync Manager::SyncRelay(const Context& ctx) {
  std::lock_guard rounds(rounds_mu_);
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (!relay_bans) return Sync{};
  records_.Hold();
  Sync result = sync(ctx, relay_bans);
  if (Status saved = records_.Release(); !saved) cfg_.Logger.warn("bans", {{"err", saved.error()}});
  return result;
}

Sync Manager::LastSync() {
  std::lock_guard lock(state_mu_);
  return last_sync_;
}

void Manager::Connected(int slot, std::string_view address) { kicks_.Connected(slot, address); }

void Manager::RunKicks(const Context& ctx) { kicks_.Run(ctx); }

// What one synchronization has sent to the relay, and its failures.
struct Manager::Pushing {
  RelayBans& relay;
  std::set<IP> on_relay;  // the relay's bans, and those sent since
  int pushed = 0;
  std::vector<Error> errors;

  // Sends the ban unless the relay has the address already.
  void push(const Context& ctx, const IP& ip, std::string_view reason, int64_t minutes) {
    if (on_relay.contains(ip)) return;
    Result<RelayBan> placed = relay.Ban(ctx, ip, reason, minutes);
    if (!placed) {
      errors.push_back(placed.error());
      return;
    }
    on_relay.insert(ip);
    ++pushed;
  }
};

// Both ways: the relay gets the records and the game's own permanent bans
// it lacks; the records get the relay's bans they lack. Every failure is
// collected and the rest goes on; a sync with any failure is tried again
// at the next tick.
Sync Manager::sync(const Context& ctx, const std::shared_ptr<RelayBans>& relay_bans) {
  Pushing pushing{.relay = *relay_bans, .on_relay = {}, .pushed = 0, .errors = {}};
  int imported = 0;
  Result<std::vector<RelayBan>> listed = relay_bans->Bans(ctx);
  if (!listed) {
    pushing.errors.push_back(listed.error());
  } else {
    for (const RelayBan& ban : *listed) pushing.on_relay.insert(ban.IP);
    pushRecords(ctx, pushing);
    pushGameBans(ctx, pushing);
    imported = importRelayBans(*listed, pushing.errors);
  }

  Sync result{.At = now(), .Pushed = pushing.pushed, .Imported = imported, .Err = ""};
  std::lock_guard lock(state_mu_);
  if (!pushing.errors.empty()) {
    Error err = join(pushing.errors);
    result.Err = err.message();
    synced_.reset();
    cfg_.Logger.warn("relay sync",
                     {{"pushed", result.Pushed}, {"imported", result.Imported}, {"err", err}});
  } else {
    synced_ = relay_bans;
    cfg_.Logger.info("relay synced", {{"pushed", result.Pushed}, {"imported", result.Imported}});
  }
  last_sync_ = result;
  return result;
}

// Each with its own end: a temporary ban stays temporary on the relay.
void Manager::pushRecords(const Context& ctx, Pushing& pushing) {
  Time at = now();
  for (const Record& record : records_.All()) {
    if (!record.Expired(at)) pushing.push(ctx, record.IP, record.Reason, record.MinutesLeft(at));
  }
}

// Only the game's own bans: a game copy of a record (expired or not) is
// the record's business, temporary game bans end in the game, and bans
// lifted while this mod was not running, or whose relay unban is pending,
// are still in its list until the tick drops them; none of them may reach
// the relay as a ban of its own.
void Manager::pushGameBans(const Context& ctx, Pushing& pushing) {
  std::shared_ptr<admin::GameBans> game_bans = game();
  if (!game_bans) return;
  Result<admin::BanListing> listed = game_bans->Listing(ctx);
  if (!listed) return;
  std::string current = mod();
  std::vector<IP> lifted;
  if (!current.empty()) lifted = records_.LiftedIn(current);
  for (const admin::Ban& ban : listed->Bans) {
    if (ban.Temporary || std::find(lifted.begin(), lifted.end(), ban.IP) != lifted.end() ||
        records_.Get(ban.IP) || records_.RelayUnbanPending(ban.IP)) {
      continue;
    }
    pushing.push(ctx, ban.IP, ban.Reason, 0);
  }
}

// An address whose relay unban is pending is the relay's leftover, not a
// ban to take back; one that a ban or unban is changing waits.
int Manager::importRelayBans(const std::vector<RelayBan>& listed, std::vector<Error>& errors) {
  int imported = 0;
  for (const RelayBan& ban : listed) {
    if (records_.Get(ban.IP) || records_.RelayUnbanPending(ban.IP)) continue;
    if (!tryLockAddress(ban.IP)) continue;
    if (!records_.Get(ban.IP) && !records_.RelayUnbanPending(ban.IP)) {
      Record record{.IP = ban.IP,
                    .GUID = "",
                    .Name = "",
                    .Reason = ban.Reason,
                    .By = kRelayAuthor,
                    .At = fromUnix(ban.At),
                    .Until = ban.Until ? fromUnix(*ban.Until) : Time(),
                    .InGame = false,
                    .Mods = {},
                    .GameRefused = ""};
      if (Status kept = records_.Put(std::move(record)); !kept) {
        errors.push_back(kept.error());
      } else {
        ++imported;
        changed("imported", ban.IP);
      }
    }
    unlockAddress(ban.IP);
  }
  return imported;
}

}  // namespace zarvo::bans
