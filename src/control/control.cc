/*
 * Reads, changes and restores the game's cvars for one mod, remembering enough to put them back or
 * send them again. Set and Reset go through apply to change, which reads the cvar, records its
 * first value and sends the new one; apply then notes the result in applied_ and, for a kept row,
 * in the kept record. Reapply compares both stores with the live game and sends what differs. The
 * lock mu_ guards what belongs to the current launch and keeping_ the kept record; neither is held
 * during the console calls made here.
 */
#include "control/control.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>

#include "admin/shared.h"
#include "base/text.h"
#include "control/rotation.h"
#include "control/text.h"

namespace zarvo::control {
namespace {

// The same text, or the same number written two ways ("1.4", "1.400000").
bool sameValue(std::string_view live, std::string_view wanted) {
  Setting number{.Kind = std::string(kKindNumber), .Decimals = 6};
  return live == wanted || read(number, live) == read(number, wanted);
}

}  // namespace

Control::Control(Config config)
    : cfg_(std::move(config)),
      mod_(modRow(cfg_.Mod)),
      keeping_(cfg_.KeptLock ? cfg_.KeptLock : std::make_shared<std::mutex>()) {
  assert(cfg_.Console != nullptr);
}

// A console failure is returned as it is; an answer that arrived is then checked for a refusal.
// For "!warn 3 camping" the name checked is "warn".
Result<std::string> Control::run(const Context& ctx, std::string_view command) {
  Result<std::string> answer = cfg_.Console->Exec(ctx, command);
  if (!answer) return answer;
  std::vector<std::string_view> words = fields(command);
  std::string_view name = words.empty() ? std::string_view() : words.front();
  if (name.starts_with('!')) name.remove_prefix(1);
  if (Status refused = admin::commandError(name, *answer, mod_.refusals); !refused) {
    return fail(refused.error());
  }
  return answer;
}

Result<std::string> Control::change(const Context& ctx, std::string_view name,
                                    const std::function<std::string(std::string_view)>& change_of,
                                    bool* pending) {
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  auto current = cvars->find(toLower(name));
  if (current == cvars->end()) return fail(wrap(Error(ErrUnknown), "{}", name));
  // Must come before the send, after which the old value could no longer be read, and before
  // change_of, because a reset may ask initialValue for it.
  remember(name, current->second);
  std::string value = change_of(current->second);
  // The values sent are checked numbers or texts the game or the server's
  // configuration held; none may end the quoted value or the command.
  if (!validText(value, value.size())) return fail(wrap(Error(ErrBadValue), "{}", name));
  Status sent = cfg_.Console->Set(ctx, name, value);
  if (!sent && pending != nullptr && is(sent.error(), ErrPending)) {
    *pending = true;
    // Returned as a success so that apply can still record the value; a caller that passed no flag
    // gets ErrPending as an error below.
    return value;
  }
  if (!sent) return fail(sent.error());
  return value;
}

Status Control::setCvar(const Context& ctx, std::string_view name, std::string_view value) {
  Result<std::string> sent =
      change(ctx, name, [&](std::string_view) { return std::string(value); });
  if (!sent) return fail(sent.error());
  return {};
}

void Control::remember(std::string_view cvar, std::string_view value) {
  std::optional<Time> launch = launchTime();
  std::lock_guard lock(mu_);
  forgetOldLaunch(launch);
  // Leaves an existing entry alone: if a cvar goes from 800 to 400 to 200, the stored value stays
  // 800.
  initial_.try_emplace(toLower(cvar), value);
}

std::string Control::initialValue(std::string_view cvar, std::string_view fallback) {
  std::optional<Time> launch = launchTime();
  std::lock_guard lock(mu_);
  forgetOldLaunch(launch);
  auto stored = initial_.find(toLower(cvar));
  return stored == initial_.end() ? std::string(fallback) : stored->second;
}

std::optional<Time> Control::launchTime() const {
  if (!cfg_.Launch) return std::nullopt;
  return cfg_.Launch();
}

void Control::forgetOldLaunch(std::optional<Time> launch) {
  // Without a known launch nothing is dropped. Otherwise both maps go together, so a new game
  // process gets only kept settings from Reapply, not those merely applied to the old one.
  if (!launch || *launch == launched_) return;
  launched_ = *launch;
  initial_.clear();
  applied_.clear();
}

Result<size_t> Control::Reapply(const Context& ctx) {
  std::map<std::string, std::string> wanted;
  if (cfg_.Kept) {
    Result<control::Kept> record = cfg_.Kept->Load();
    if (!record) return fail(wrap(record.error(), "read what is kept"));
    wanted = std::move(record->Settings);
  }
  {
    std::optional<Time> launch = launchTime();
    std::lock_guard lock(mu_);
    forgetOldLaunch(launch);
    // Overwrites the kept value for the same cvar, so the latest change of this launch wins.
    // Copying under the lock lets the sends below run without it.
    for (const auto& [cvar, value] : applied_) wanted.insert_or_assign(cvar, value);
  }
  if (wanted.empty()) return 0;
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  std::vector<Error> errors;
  size_t sent_again = 0;
  for (const auto& [cvar, value] : wanted) {
    auto live = cvars->find(cvar);
    // A cvar the game lacks is skipped, not reported as an error.
    if (live == cvars->end() || sameValue(live->second, value)) continue;
    if (!validText(value, value.size())) continue;
    Status sent = cfg_.Console->Set(ctx, cvar, value);
    // Not read yet is not lost: the game takes it when it reads.
    if (!sent && !is(sent.error(), ErrPending)) {
      // One failure does not stop the rest, but any failure makes the result an error and the
      // count is not returned.
      errors.push_back(wrap(sent.error(), "{}", cvar));
    } else {
      ++sent_again;
    }
  }
  if (errors.empty()) return sent_again;
  return fail(join(errors));
}

Result<Kept> Control::kept() const {
  if (!cfg_.Kept) return control::Kept{};
  return cfg_.Kept->Load();
}

Status Control::keep(const std::function<void(control::Kept&)>& change_of) {
  assert(cfg_.Kept != nullptr);
  // Held from load to save, so two changes cannot both start from the same record and lose one.
  // change_of runs under this lock and must not call keep again.
  std::lock_guard lock(*keeping_);
  Result<control::Kept> record = cfg_.Kept->Load();
  if (!record) return fail(wrap(record.error(), "read what is kept"));
  change_of(*record);
  if (Status saved = cfg_.Kept->Save(*record); !saved) {
    return fail(wrap(saved.error(), "keep it for the next launches"));
  }
  return {};
}

std::map<std::string, std::string> Control::configured() const {
  if (!cfg_.Configured) return {};
  return cfg_.Configured();
}

std::vector<Setting> Control::settings() const {
  std::vector<Setting> rows = commonSettings();
  rows.insert(rows.end(), mod_.settings.begin(), mod_.settings.end());
  // With nowhere to store them, no row may claim to be kept; apply relies on this flag before it
  // calls keep, which needs a Keeper.
  if (!cfg_.Kept) {
    for (Setting& row : rows) row.Kept = false;
  }
  return rows;
}

Result<Setting> Control::setting(std::string_view id) const {
  for (Setting& row : settings()) {
    if (row.ID == id) return std::move(row);
  }
  return fail(missing([&](const ModRow& mod) {
    return std::ranges::any_of(mod.settings, [&](const Setting& s) { return s.ID == id; });
  }));
}

// The engine may have brought back a value of an earlier launch from its
// own saved cvars, so the first value seen in a launch is no guide: the
// server's configuration is, then the cvar's default.
std::string Control::back(const Setting& row, std::string_view current) {
  std::map<std::string, std::string> config = configured();
  auto value = config.find(toLower(row.Cvar));
  // A configured empty text still counts as set and is returned.
  if (value != config.end()) return value->second;
  if (!row.def.empty()) return row.def;
  return initialValue(row.Cvar, current);
}

Status Control::apply(const Context& ctx,
                      const std::function<std::string(std::string_view)>& change_of, bool store,
                      const Setting& row) {
  // A change the game has not read yet is on its way: it is remembered and
  // kept as one done, and the caller learns it is pending.
  bool pending = false;
  Result<std::string> value = change(ctx, row.Cvar, change_of, &pending);
  // A failed send leaves applied_ and the kept record as they were.
  if (!value) return fail(value.error());
  std::string key = toLower(row.Cvar);
  {
    std::optional<Time> launch = launchTime();
    std::lock_guard lock(mu_);
    forgetOldLaunch(launch);
    if (store) {
      applied_.insert_or_assign(key, *value);
    } else {
      // Taken out so that Reapply does not undo the reset by sending the old choice again.
      applied_.erase(key);
    }
  }
  if (row.Kept) {
    Status kept = keep([&](control::Kept& record) {
      if (store) {
        record.Settings.insert_or_assign(key, *value);
      } else {
        record.Settings.erase(key);
      }
    });
    // The game already has the new value at this point; only the storing failed.
    if (!kept) return kept;
  }
  // Reported last, once the value has been recorded in both places.
  if (pending) return fail(Error(ErrPending));
  return {};
}

Status Control::Set(const Context& ctx, std::string_view id, std::string_view value) {
  Result<Setting> row = setting(id);
  if (!row) return fail(row.error());
  std::string checked;
  if (row->Kind == kKindBool) {
    if (value != "0" && value != "1") return fail(ErrBadValue);
    checked = value;
  } else {
    std::optional<std::string> n = number(*row, value);
    if (!n) return fail(ErrBadValue);
    checked = std::move(*n);
  }
  // The value is built inside the callback because write also needs the cvar's current text, which
  // change reads first.
  return apply(
      ctx, [&](std::string_view current) { return write(*row, current, checked); }, true, *row);
}

Status Control::Reset(const Context& ctx, std::string_view id) {
  Result<Setting> row = setting(id);
  if (!row) return fail(row.error());
  // For a row with no configured value and no default, a cvar first seen at 800 and then set to
  // 400 goes back from 800, the value remember stored.
  return apply(
      ctx, [&](std::string_view current) { return restore(*row, current, back(*row, current)); },
      false, *row);
}

std::vector<Setting> Control::liveSettings(const Cvars& cvars) {
  std::vector<Setting> rows = settings();
  for (Setting& row : rows) {
    auto raw = cvars.find(toLower(row.Cvar));
    std::string value = raw == cvars.end() ? std::string() : raw->second;
    row.Value = read(row, value);
    // When nothing is configured, defaulted or remembered, back returns the live text, so the
    // initial value equals the live one.
    row.Initial = read(row, back(row, value));
  }
  return rows;
}

Result<State> Control::State(const Context& ctx) {
  control::State state;
  state.features = Features();
  state.map.installed = installed();
  // One listing serves every cvar read below, so the parts of the state describe the same moment
  // of the game.
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  Result<control::Kept> record = kept();
  if (!record) return fail(record.error());
  // Looks the name up as given, so callers must pass it in lower case.
  auto cvar = [&](const std::string& name) {
    auto found = cvars->find(name);
    return found == cvars->end() ? std::string() : found->second;
  };
  if (cfg_.Kept) {
    state.name.emplace();
    state.name->value = cvar("sv_hostname");
    state.name->kept = !record->Name.empty();
  }
  state.motd = motdOf(*cvars, *record);
  state.download = downloadOf(*cvars, *record);
  state.type = gameTypeOf(*cvars, *record);
  if (godMissing(*cvars).empty()) state.god = God{.players = record->Gods, .max = kMaxGods};
  state.modules = modulesOf(*cvars, *record);
  // Gives the installed spelling of a map name, ignoring case; a map that is not installed keeps
  // the name the game reported.
  auto spelled = [&](const std::string& map) {
    for (const std::string& name : state.map.installed) {
      if (toLower(name) == toLower(map)) return name;
    }
    return map;
  };
  state.map.current = spelled(cvar("mapname"));
  state.map.next = spelled(nextMap(*cvars));
  state.settings = liveSettings(*cvars);
  state.war = warOf(*cvars);
  state.bots = botsOf(*cvars);
  return state;
}

}  // namespace zarvo::control
