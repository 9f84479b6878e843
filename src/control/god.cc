// God mode and zarvo's Lua modules: the control's side of zarvo.lua.
#include <fmt/format.h>

#include <algorithm>

#include "admin/errors.h"
#include "base/text.h"
#include "control/console.h"
#include "control/control.h"
#include "control/lua_module.h"
#include "control/text.h"

namespace zarvo::control {
namespace {

// The id of the god-mode module in ModulesOff and the API.
constexpr std::string_view kGodModule = "god";
// The module's console command and its answers.
constexpr std::string_view kUnstuckCommand = "zarvo_unstuck";
constexpr std::string_view kRefusalPrefix = "zarvo_unstuck: ";
constexpr std::string_view kUnstuckDone = "zarvo: unstuck";

// The words of `text` joined by single blanks.
std::string singleSpaced(std::string_view text) {
  std::string out;
  for (std::string_view w : fields(text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& w : list) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

bool holdsIgnoringCase(const std::vector<std::string>& list, std::string_view word) {
  return std::ranges::any_of(list,
                             [&](const std::string& w) { return toLower(w) == toLower(word); });
}

// Whether lua_modules lists the module (any case).
bool listed(const Cvars& cvars) {
  std::string list = cvarOf(cvars, "lua_modules");
  return std::ranges::any_of(fields(list),
                             [](std::string_view w) { return toLower(w) == kLuaModuleFile; });
}

// Whether the module reported running on the current map.
bool running(const Cvars& cvars) {
  std::string loaded = cvarOf(cvars, "zarvo_god_loaded");
  return !loaded.empty() && loaded == cvarOf(cvars, "sv_serverid");
}

// The error of `kind` with a detail: "bad value: 7 gods at most".
Error detailed(const ErrorKind& kind, std::string_view detail) {
  return Error(kind, fmt::format("{}: {}", kind.text(), detail));
}

// A GUID trimmed and in upper case when it is 32 letters and digits.
std::optional<std::string> godGUID(std::string_view guid) {
  std::string g(trimSpace(guid));
  std::ranges::transform(g, g.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  if (g.size() != 32) return std::nullopt;
  for (char c : g) {
    if (!(c >= '0' && c <= '9') && !(c >= 'A' && c <= 'Z')) return std::nullopt;
  }
  return g;
}

}  // namespace

std::string Control::godMissing(const Cvars& cvars) const {
  if (!cfg_.Kept || !mod_.god) return "no god mode with this mod";
  if (!listed(cvars)) {
    return "lua_modules doesn't list zarvo.lua: the god mode's module is turned off (Game page)";
  }
  if (!running(cvars)) {
    return "the game doesn't run zarvo.lua: it takes a No Quarter built with Lua and a map loaded "
           "since the config lists it";
  }
  return "";
}

std::vector<Module> Control::modulesOf(const Cvars& cvars, const control::Kept& record) const {
  if (!cfg_.Kept || !mod_.god) return {};
  return {Module{
      .id = std::string(kGodModule),
      .file = std::string(kLuaModuleFile),
      .enabled = !holdsIgnoringCase(record.ModulesOff, kGodModule),
      .loaded = listed(cvars) && running(cvars),
  }};
}

// The kept file overrides the configuration's Lua lists only where the
// module needs it, so that an administrator's own lists keep working.
void Control::keepModules(control::Kept& record) const {
  record.LuaModules.clear();
  record.LuaAllowed.clear();
  record.LuaKept = false;
  if (!mod_.god) return;
  std::map<std::string, std::string> config = configured();
  bool off = holdsIgnoringCase(record.ModulesOff, kGodModule);
  std::string current = singleSpaced(cvarOf(config, "lua_modules"));
  std::string wanted = lua(current, !off);
  if (wanted != current) {
    record.LuaModules = wanted;
    record.LuaKept = true;
  }
  if (off) return;
  std::string current_allowed = singleSpaced(cvarOf(config, "lua_allowedmodules"));
  std::string wanted_allowed = allowed(current_allowed);
  if (wanted_allowed != current_allowed) record.LuaAllowed = wanted_allowed;
}

Status Control::KeepModules() {
  if (!cfg_.Kept) return {};
  return keep([this](control::Kept& record) { keepModules(record); });
}

Status Control::setList(const Context& ctx, std::string_view name, std::string_view current,
                        std::string_view wanted) {
  // A list holding a quote, a semicolon or a backslash is the
  // administrator's to mend: sent, it would split the command.
  if (wanted == current || !validText(wanted, wanted.size())) return {};
  return send(ctx, setCommand(name, wanted));
}

Status Control::listModules(const Context& ctx, bool on) {
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  if (on) {
    std::string current = singleSpaced(cvarOf(*cvars, "lua_allowedmodules"));
    if (Status s = setList(ctx, "lua_allowedModules", current, allowed(current)); !s) return s;
  }
  std::string current = singleSpaced(cvarOf(*cvars, "lua_modules"));
  return setList(ctx, "lua_modules", current, lua(current, on));
}

Status Control::SyncModules(const Context& ctx) {
  if (!cfg_.Kept || !mod_.god) return {};
  Result<control::Kept> record = kept();
  if (!record) return fail(record.error());
  return listModules(ctx, !holdsIgnoringCase(record->ModulesOff, kGodModule));
}

Status Control::SetModule(const Context& ctx, std::string_view id, bool on) {
  if (id != kGodModule) return fail(ErrUnknown);
  if (!cfg_.Kept || !mod_.god) {
    return fail(detailed(ErrNotAvailable, "no Lua module with this mod"));
  }
  Status kept = keep([&](control::Kept& record) {
    std::erase(record.ModulesOff, id);
    if (!on) record.ModulesOff.emplace_back(id);
    keepModules(record);
  });
  if (!kept) return kept;
  return listModules(ctx, on);
}

Status Control::SetGod(const Context& ctx, std::string_view guid, bool on) {
  std::optional<std::string> g = godGUID(guid);
  if (!g) return fail(detailed(ErrBadValue, "a GUID is 32 letters and digits"));
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  if (std::string missing = godMissing(*cvars); !missing.empty()) {
    return fail(detailed(ErrNotAvailable, missing));
  }
  bool full = false;
  std::vector<std::string> gods;
  Status kept = keep([&](control::Kept& record) {
    std::vector<std::string> after = record.Gods;
    std::erase_if(after, [&](const std::string& w) { return toLower(w) == toLower(*g); });
    if (on && after.size() >= static_cast<size_t>(kMaxGods)) {
      full = true;
    } else {
      if (on) after.push_back(*g);
      record.Gods = std::move(after);
    }
    gods = record.Gods;
  });
  if (!kept) return kept;
  if (full) return fail(detailed(ErrBadValue, fmt::format("{} gods at most", kMaxGods)));
  std::string list = joined(gods);
  // The kept file may have been edited by hand; a list that could split
  // the command is not sent.
  if (!validText(list, list.size())) return fail(detailed(ErrBadValue, "zarvo_gods"));
  return send(ctx, setCommand("zarvo_gods", list));
}

Status Control::Unstuck(const Context& ctx, int slot) {
  if (slot < 0 || slot > kMaxSlot) return fail(ErrBadValue);
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  if (std::string missing = godMissing(*cvars); !missing.empty()) {
    return fail(detailed(ErrNotAvailable, missing));
  }
  Result<std::string> answer = cfg_.Console->Exec(ctx, fmt::format("{} {}", kUnstuckCommand, slot));
  if (!answer) return fail(answer.error());
  for (std::string_view line : splitLines(*answer)) {
    line = trimSpace(line);
    if (line.starts_with(kRefusalPrefix)) {
      return fail(admin::commandError("unstuck", line.substr(kRefusalPrefix.size())));
    }
  }
  if (answer->find(kUnstuckDone) != std::string::npos) return {};
  return fail(detailed(ErrNotAvailable, fmt::format("the game doesn't run {}", kLuaModuleFile)));
}

}  // namespace zarvo::control
