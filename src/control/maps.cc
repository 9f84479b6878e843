// The maps the game can load, the map rotation and the game types.
#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "control/console.h"
#include "control/control.h"
#include "control/rotation.h"

namespace zarvo::control {
namespace {

// A rotation that loops back on itself or runs on without end stops here.
constexpr size_t kMaxScripts = 256;

// The pieces of a script, cut at every ";".
std::vector<std::string_view> pieces(std::string_view script) {
  // Empty pieces are kept and quotes do not protect a ";", so "a;;b" gives "a", "" and "b". The
  // pieces point into the script, whose text must outlive them.
  std::vector<std::string_view> out;
  while (true) {
    size_t at = script.find(';');
    out.push_back(script.substr(0, at));
    if (at == std::string_view::npos) return out;
    script.remove_prefix(at + 1);
  }
}

bool sameIgnoringCase(std::string_view a, std::string_view b) { return toLower(a) == toLower(b); }

// The text goes between the quotes unescaped, so it must hold no quote of its own; ChangeMap tests
// for that before it calls this.
std::string script(std::string_view name, std::string_view text) {
  return fmt::format("set {} \"{}\"", name, text);
}

}  // namespace

const std::vector<std::string>& stockMaps() {
  static const std::vector<std::string> maps = {"battery", "fueldump", "goldrush",
                                                "oasis",   "radar",    "railgun"};
  return maps;
}

const std::vector<std::string>& defaultRotation() {
  static const std::vector<std::string> maps = {"oasis", "battery", "goldrush",
                                                "radar", "railgun", "fueldump"};
  return maps;
}

const std::vector<std::string>& campaigns() {
  static const std::vector<std::string> names = {"cmpgn_northafrica", "cmpgn_centraleurope"};
  return names;
}

bool validMapName(std::string_view name) {
  if (name.empty()) return false;
  // Blanks, quotes, ";" and the backslash are outside this set, so a name that passes stays one
  // word of one command.
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '+' || c == '-';
  });
}

// Looks one step ahead: nextmap "vstr d3" leads to the cvar d3 and to the first two-word map
// command in it. A nextmap of another form, or a script that just points to a further vstr, gives
// an empty name.
std::string nextMap(const Cvars& cvars) {
  std::string_view next = trimSpace(cvarOf(cvars, "nextmap"));
  if (!next.starts_with("vstr ")) return "";
  std::string name = toLower(trimSpace(next.substr(5)));
  for (std::string_view piece : pieces(cvarOf(cvars, name))) {
    std::vector<std::string_view> words = fields(piece);
    if (words.size() == 2 && sameIgnoringCase(words[0], "map")) return std::string(words[1]);
  }
  return "";
}

std::vector<std::string> followRotation(const Cvars& cvars, std::string_view start) {
  std::vector<std::string> maps;
  std::set<std::string> visited;
  std::string name = toLower(trimSpace(start));
  // The walk ends at a script already visited, after 256 scripts, or when a script names no next
  // one. Names are lower-cased, so "D1" and "d1" count as the same script.
  while (!name.empty() && !visited.contains(name) && visited.size() < kMaxScripts) {
    visited.insert(name);
    std::string next;
    for (std::string_view piece : pieces(cvarOf(cvars, name))) {
      std::string unquoted(piece);
      // A quote becomes a blank: map "Battery" still has two words, while map a"b falls into three
      // and is passed over.
      std::ranges::replace(unquoted, '"', ' ');
      std::vector<std::string_view> words = fields(unquoted);
      if (words.size() == 2 && sameIgnoringCase(words[0], "map") && validMapName(words[1]) &&
          std::ranges::none_of(
              maps, [&](const std::string& m) { return sameIgnoringCase(m, words[1]); })) {
        maps.emplace_back(words[1]);
      } else if (words.size() == 4 && sameIgnoringCase(words[0], "set") &&
                 sameIgnoringCase(words[1], "nextmap") && sameIgnoringCase(words[2], "vstr")) {
        next = toLower(words[3]);
      }
    }
    name = std::move(next);
  }
  return maps;
}

// Outside a campaign, i % n + 1 closes the ring: with three maps, d3 points back to d1. There,
// maps must not be empty, or the last line would run a d1 that no line sets; rotationMaps ensures
// this by falling back to the built-in list.
std::vector<std::string> rotation(std::string_view id, int value,
                                  std::span<const std::string> maps) {
  std::vector<std::string> lines;
  if (id == "campaign") {
    const std::vector<std::string>& names = campaigns();
    for (size_t i = 1; i <= names.size(); ++i) {
      // The 2 matches the two names in campaigns(): d1 leads to d2, and d2 to d1.
      lines.push_back(
          script(fmt::format("d{}", i),
                 fmt::format("campaign {} ; set nextcampaign vstr d{}", names[i - 1], i % 2 + 1)));
    }
    // This script stays outside the ring and runs once. It sets the game type, which d1 and d2 do
    // not.
    lines.push_back(
        script("d_initial", fmt::format("set g_gametype {} ; map {} ; set nextcampaign vstr d2",
                                        value, defaultRotation().front())));
    lines.emplace_back("vstr d_initial");
    return lines;
  }
  const size_t n = maps.size();
  for (size_t i = 1; i <= n; ++i) {
    const std::string& map = maps[i - 1];
    if (id == "stopwatch") {
      // Stopwatch runs a map twice: d1 loads it and points to d1r, which restarts it and points to
      // d2.
      lines.push_back(
          script(fmt::format("d{}", i),
                 fmt::format("set g_gametype {} ; map {} ; set nextmap vstr d{}r", value, map, i)));
      lines.push_back(script(fmt::format("d{}r", i),
                             fmt::format("map_restart 0 ; set nextmap vstr d{}", i % n + 1)));
    } else {
      lines.push_back(script(
          fmt::format("d{}", i),
          fmt::format("set g_gametype {} ; map {} ; set nextmap vstr d{}", value, map, i % n + 1)));
    }
  }
  lines.emplace_back("vstr d1");
  return lines;
}

std::vector<std::string> Control::installed() const {
  std::vector<std::string> maps = stockMaps();
  std::vector<std::string> lower = maps;
  if (cfg_.Maps) {
    for (std::string& map : cfg_.Maps()) {
      // A map package may name a map anything; only a plain name can go
      // into a map command without changing what it does.
      if (!validMapName(map)) continue;
      // Stock maps are in the list first, so a package's "OASIS" gives way to "oasis". The key is
      // made before the map is moved from.
      std::string key = toLower(map);
      if (std::ranges::find(lower, key) != lower.end()) continue;
      lower.push_back(std::move(key));
      maps.push_back(std::move(map));
    }
  }
  std::ranges::sort(
      maps, [](const std::string& a, const std::string& b) { return toLower(a) < toLower(b); });
  return maps;
}

std::string Control::installedSpelling(std::string_view name) const {
  for (const std::string& map : installed()) {
    if (sameIgnoringCase(map, name)) return map;
  }
  return "";
}

Status Control::ChangeMap(const Context& ctx, std::string_view name) {
  // The command is built from the spelling in the installed list, not from the caller's text, so a
  // name such as "a b;quit" never reaches the console.
  std::string map = installedSpelling(name);
  if (map.empty()) return fail(ErrUnknown);
  // This has to come before the map command, while nextmap still says where the rotation goes.
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  const std::string& next = cvarOf(*cvars, "nextmap");
  Result<std::string> sent = cfg_.Console->Exec(ctx, "map " + map);
  if (!sent) return fail(sent.error());
  // The map command starts the new map afresh; put back where the rotation
  // was going so that it goes on from there.
  if (next.empty() || next.find_first_of("\"\\") != std::string::npos || hasControl(next) ||
      next.starts_with("map_restart")) {
    return {};
  }
  // The map command has already been sent by now, so an error here means that the map may have
  // changed without its rotation.
  sent = cfg_.Console->Exec(ctx, script("nextmap", next));
  if (!sent) return fail(sent.error());
  return {};
}

// Tries three sources in turn: the chain that nextmap points to in the running game, the
// configuration's chain from d1, and the built-in list. The result is therefore never empty.
std::vector<std::string> Control::rotationMaps(const Cvars& cvars) const {
  std::string_view start = trimSpace(cvarOf(cvars, "nextmap"));
  if (start.starts_with("vstr ")) start.remove_prefix(5);
  std::vector<std::string> maps = followRotation(cvars, start);
  if (maps.empty()) maps = followRotation(configured(), "d1");
  if (maps.empty()) maps = defaultRotation();
  const std::string& current = cvarOf(cvars, "mapname");
  auto first = std::ranges::find_if(
      maps, [&](const std::string& map) { return sameIgnoringCase(map, current); });
  // The current map moves to the front and the cycle stays the same. When it is not in the list,
  // first is the end and the order does not change.
  std::rotate(maps.begin(), first, maps.end());
  return maps;
}

std::vector<GameTypeRow> Control::gameTypes() const {
  std::vector<GameTypeRow> types = baseGameTypes();
  types.insert(types.end(), mod_.types.begin(), mod_.types.end());
  return types;
}

std::optional<GameType> Control::gameTypeOf(const Cvars& cvars, const control::Kept& record) const {
  if (!cfg_.Kept) return std::nullopt;
  GameType type;
  const std::string& value = cvarOf(cvars, "g_gametype");
  for (const GameTypeRow& row : gameTypes()) {
    type.available.push_back(row.id);
    // The values are compared as text and the first match wins. A g_gametype that no row has
    // leaves current empty, while available is still filled.
    if (type.current.empty() && std::to_string(row.value) == value) type.current = row.id;
  }
  type.kept = !record.Rotation.empty();
  return type;
}

Status Control::SetGameType(const Context& ctx, std::string_view id) {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  std::vector<GameTypeRow> types = gameTypes();
  auto row = std::ranges::find_if(types, [&](const GameTypeRow& t) { return t.id == id; });
  if (row == types.end()) {
    return fail(missing([&](const ModRow& mod) {
      return std::ranges::any_of(mod.types, [&](const GameTypeRow& t) { return t.id == id; });
    }));
  }
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  // The maps begin with the current one where the rotation has it, so the new chain starts by
  // loading it again under the new type.
  std::vector<std::string> lines = rotation(row->id, row->value, rotationMaps(*cvars));
  // The record is saved before the game is told, because the exec below runs what is in the file.
  // If the exec fails, the new rotation stays kept.
  if (Status kept = keep([&](control::Kept& record) { record.Rotation = lines; }); !kept) {
    return kept;
  }
  // Executing the whole kept file defines the scripts, and its last line
  // starts the chain under the new game type.
  Result<std::string> sent = cfg_.Console->Exec(ctx, cfg_.Kept->Exec());
  if (!sent) return fail(sent.error());
  return {};
}

Status Control::ResetGameType() {
  if (!cfg_.Kept) return fail(ErrNotAvailable);
  // Just the record changes; no console command is sent from here, so the scripts set in the
  // running game stay as they are.
  return keep([](control::Kept& record) { record.Rotation.clear(); });
}

}  // namespace zarvo::control
