#include "bans/manager.h"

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

// How long the relay keeps the ban: 0 (for ever) without an end, else the
// minutes left, rounded up and at least 1.
int64_t relayMinutes(const Record& r, Time now) {
  if (r.Until.isZero()) return 0;
  auto left = std::chrono::ceil<std::chrono::minutes>(r.Until.timePoint() - now.timePoint());
  return std::max<int64_t>(left.count(), 1);
}

bool holds(const std::vector<admin::Ban>& listed, const IP& ip) {
  return std::any_of(listed.begin(), listed.end(), [&](const admin::Ban& b) { return b.IP == ip; });
}

}  // namespace

Manager::Manager(Config cfg) : cfg_(std::move(cfg)), records_(*cfg_.Records) {
  assert(cfg_.Records != nullptr);
}

std::shared_ptr<admin::GameBans> Manager::game() const { return cfg_.Game ? cfg_.Game() : nullptr; }

std::shared_ptr<RelayBans> Manager::relay() const { return cfg_.Relay ? cfg_.Relay() : nullptr; }

std::string Manager::mod() const { return cfg_.Mod ? cfg_.Mod() : std::string(); }

Time Manager::now() const { return cfg_.Now ? cfg_.Now() : Time(Time::Clock::now()); }

void Manager::markApplied(Record& record) const {
  record.InGame = true;
  std::string current = mod();
  if (!current.empty() &&
      std::find(record.Mods.begin(), record.Mods.end(), current) == record.Mods.end()) {
    record.Mods.push_back(std::move(current));
  }
}

// A game that is not running is no refusal: the record is kept and the next
// launch gets it. Only when nothing took the ban for another reason does the
// caller hear of it. A new ban of an address banned already keeps the mods
// of the old record: their game lists still hold the address.
Result<Entry> Manager::Ban(const Context& ctx, Record record) {
  if (!record.IP.valid()) return fail(ErrNoAddress);
  std::lock_guard lock(mu_);
  std::shared_ptr<admin::GameBans> game_bans = game();
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (!game_bans && !relay_bans) return fail(ErrNoBanTarget);
  if (std::optional<Record> old = records_.Get(record.IP)) record.Mods = std::move(old->Mods);

  Entry entry{.Record = {}, .Game = false, .Relay = std::nullopt, .Source = "zarvo"};
  Status game_status;
  if (game_bans) {
    game_status = game_bans->AddBan(ctx, gameBan(record));
    entry.Game = game_status.has_value();
    if (game_status) markApplied(record);
  }
  Status relay_status;
  if (relay_bans) {
    Result<RelayBan> placed =
        relay_bans->Ban(ctx, record.IP, record.Reason, relayMinutes(record, now()));
    if (!placed) relay_status = fail(placed.error());
    entry.Relay = relay_status.has_value();
  }
  entry.Record = record;
  if (Status kept = records_.Put(std::move(record)); !kept) {
    return fail(wrap(kept.error(), "keep the ban"));
  }

  bool game_stopped = !game_status && is(game_status.error(), admin::ErrNotRunning);
  bool game_took = game_bans && game_status;
  bool relay_took = relay_bans && relay_status;
  if (!game_took && !relay_took && !game_stopped) {
    std::vector<Error> errors;
    if (!game_status) errors.push_back(game_status.error());
    if (!relay_status) errors.push_back(relay_status.error());
    return fail(join(errors));
  }
  std::string ip = ipString(entry.Record.IP);
  if (!game_status && !game_stopped) {
    cfg_.Logger.warn("ban: game", {{"ip", ip}, {"err", game_status.error()}});
  }
  if (!relay_status) cfg_.Logger.warn("ban: relay", {{"ip", ip}, {"err", relay_status.error()}});
  return entry;
}

Status Manager::Unban(const Context& ctx, const IP& ip) {
  std::lock_guard lock(mu_);
  return lift(ctx, ip, true);
}

// The record goes whatever the game and the relay answer: a lift that
// failed there is reported, and the mods whose game kept the ban stay in
// the lifted table until each of them runs again.
Status Manager::lift(const Context& ctx, const IP& ip, bool explicitly) {
  std::vector<Error> errors;
  bool held = false;
  std::string cleaned_mod;
  if (std::shared_ptr<admin::GameBans> game_bans = game()) {
    Result<std::vector<admin::Ban>> listed = game_bans->Bans(ctx);
    held = listed && holds(*listed, ip);
    if (Status removed = game_bans->RemoveBan(ctx, ip); removed) {
      cleaned_mod = mod();
    } else if (!is(removed.error(), admin::ErrNotRunning)) {
      errors.push_back(wrap(removed.error(), "game"));
    }
  }
  LiftResult lifted = records_.Lift(ip, cleaned_mod);
  if (!lifted.saved) return fail(lifted.saved.error());
  held = held || lifted.existed;
  if (std::shared_ptr<RelayBans> relay_bans = relay()) {
    if (Status unbanned = relay_bans->Unban(ctx, ip); unbanned) {
      held = true;
    } else if (!is(unbanned.error(), ErrNotBanned)) {
      errors.push_back(unbanned.error());
    }
  }
  if (!errors.empty()) return fail(join(errors));
  if (explicitly && !held) return fail(ErrNotBanned);
  return {};
}

bans::List Manager::List(const Context& ctx) const {
  bans::List out;
  std::map<IP, size_t> index;  // address -> its entry in out.Entries
  auto entryOf = [&](const IP& ip) -> Entry& {
    auto [it, added] = index.try_emplace(ip, out.Entries.size());
    if (added) {
      out.Entries.push_back(
          Entry{.Record = Record{.IP = ip}, .Game = false, .Relay = std::nullopt, .Source = ""});
    }
    return out.Entries[it->second];
  };
  for (Record& record : records_.All()) {
    Entry& entry = entryOf(record.IP);
    entry.Record = std::move(record);
    entry.Source = "zarvo";
  }

  if (std::shared_ptr<admin::GameBans> game_bans = game()) {
    out.HasGame = true;
    Result<std::vector<admin::Ban>> listed = game_bans->Bans(ctx);
    if (!listed) out.GameError = listed.error().message();
    for (const admin::Ban& ban : listed.value_or(std::vector<admin::Ban>{})) {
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
  std::lock_guard lock(mu_);
  noteLaunch();
  if (std::shared_ptr<RelayBans> relay_bans = relay()) {
    std::shared_ptr<RelayBans> synced = synced_.lock();
    if (synced != relay_bans) sync(ctx, relay_bans);
  }
  liftExpired(ctx);

  std::shared_ptr<admin::GameBans> game_bans = game();
  if (!game_bans) return;
  Result<std::vector<admin::Ban>> listed = game_bans->Bans(ctx);
  if (!listed) return;
  cleanLifted(ctx, *game_bans, *listed);
  for (Record& record : records_.All()) {
    bool in_list = holds(*listed, record.IP);
    follow(ctx, *game_bans, std::move(record), in_list);
  }
}

// Each launch starts from the ban list it was launched with, which after a
// mod switch or a reinstall may lack the program's bans.
void Manager::noteLaunch() {
  std::string launch = cfg_.Launch ? cfg_.Launch() : std::string();
  if (launch == launch_) return;
  launch_ = std::move(launch);
  if (Status saved = records_.Update([](Record& r) { r.InGame = false; }); !saved) {
    cfg_.Logger.warn("bans", {{"err", saved.error()}});
  }
}

void Manager::liftExpired(const Context& ctx) {
  Time at = now();
  for (const Record& record : records_.All()) {
    if (!record.Expired(at)) continue;
    std::string ip = ipString(record.IP);
    if (Status lifted = lift(ctx, record.IP, false); lifted) {
      cfg_.Logger.info("ban over", {{"ip", ip}});
    } else {
      cfg_.Logger.warn("ban over, lift", {{"ip", ip}, {"err", lifted.error()}});
    }
  }
}

// An address banned again since it was lifted is left in the game: its
// record now wants it there, and will carry the mod again once applied.
void Manager::cleanLifted(const Context& ctx, admin::GameBans& game_bans,
                          const std::vector<admin::Ban>& listed) {
  std::string current = mod();
  if (current.empty()) return;
  for (const IP& address : records_.LiftedIn(current)) {
    std::string ip = ipString(address);
    if (holds(listed, address) && !records_.Get(address)) {
      if (Status removed = game_bans.RemoveBan(ctx, address); !removed) {
        cfg_.Logger.warn("drop a lifted ban",
                         {{"ip", ip}, {"mod", current}, {"err", removed.error()}});
        continue;
      }
      cfg_.Logger.info("lifted ban dropped", {{"ip", ip}, {"mod", current}});
    }
    if (Status saved = records_.Cleaned(address, current); !saved) {
      cfg_.Logger.warn("bans", {{"err", saved.error()}});
    }
  }
}

// One record against the game's list, read in this tick: InGame tells
// whether this launch's game had the ban, the list whether it still has it.
void Manager::follow(const Context& ctx, admin::GameBans& game_bans, Record record, bool listed) {
  std::string ip = ipString(record.IP);
  if (listed && record.InGame) return;
  if (!listed && record.InGame) {
    if (Status lifted = lift(ctx, record.IP, false); lifted) {
      cfg_.Logger.info("ban lifted in the game", {{"ip", ip}});
    } else {
      cfg_.Logger.warn("ban lifted in the game", {{"ip", ip}, {"err", lifted.error()}});
    }
    return;
  }
  if (!listed) {
    if (Status added = game_bans.AddBan(ctx, gameBan(record)); !added) {
      cfg_.Logger.warn("apply ban to the game", {{"ip", ip}, {"err", added.error()}});
      return;
    }
  }
  markApplied(record);
  if (Status saved = records_.Put(std::move(record)); !saved) {
    cfg_.Logger.warn("bans", {{"err", saved.error()}});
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
  std::lock_guard lock(mu_);
  std::shared_ptr<RelayBans> relay_bans = relay();
  if (!relay_bans) return Sync{};
  return sync(ctx, relay_bans);
}

Sync Manager::LastSync() {
  std::lock_guard lock(mu_);
  return last_sync_;
}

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

// Both ways: the relay gets the records and the game's permanent bans it
// lacks; the records get the relay's bans they lack. Every failure is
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

void Manager::pushRecords(const Context& ctx, Pushing& pushing) {
  Time at = now();
  for (const Record& record : records_.All()) {
    if (!record.Expired(at)) pushing.push(ctx, record.IP, record.Reason, relayMinutes(record, at));
  }
}

// Temporary game bans are the game's own business and end there. Bans
// lifted while this mod was not running are still in its list until the
// tick drops them; they must not reach the relay again.
void Manager::pushGameBans(const Context& ctx, Pushing& pushing) {
  std::shared_ptr<admin::GameBans> game_bans = game();
  if (!game_bans) return;
  Result<std::vector<admin::Ban>> listed = game_bans->Bans(ctx);
  if (!listed) return;
  std::string current = mod();
  std::vector<IP> lifted;
  if (!current.empty()) lifted = records_.LiftedIn(current);
  for (const admin::Ban& ban : *listed) {
    if (ban.Temporary || std::find(lifted.begin(), lifted.end(), ban.IP) != lifted.end()) continue;
    pushing.push(ctx, ban.IP, ban.Reason, 0);
  }
}

int Manager::importRelayBans(const std::vector<RelayBan>& listed, std::vector<Error>& errors) {
  int imported = 0;
  for (const RelayBan& ban : listed) {
    if (records_.Get(ban.IP)) continue;
    Record record{.IP = ban.IP,
                  .GUID = "",
                  .Name = "",
                  .Reason = ban.Reason,
                  .By = kRelayAuthor,
                  .At = fromUnix(ban.At),
                  .Until = ban.Until ? fromUnix(*ban.Until) : Time(),
                  .InGame = false,
                  .Mods = {}};
    if (Status kept = records_.Put(std::move(record)); !kept) {
      errors.push_back(kept.error());
      continue;
    }
    ++imported;
  }
  return imported;
}

}  // namespace zarvo::bans
