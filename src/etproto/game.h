// The game's codes and their names: teams, mods and game types.
//
// A server's status info string says which mod runs (`gamename`,
// `mod_version`, `mod_url`), which game type (`g_gametype`) and the team of
// each client slot (`P`, one character a slot). The monitor, the masters
// checker and the API turn those into the records below.
//
//   Mod mod = ModOf(status.cvars);            // {"legacy", "ET: Legacy", "2.85", ...}
//   Gametype gt = GametypeOf(status.cvars);   // {2, "objective"}
//   for (SlotTeam st : SlotTeams(status.cvars["P"])) ...
//
// Pure functions and constant tables, safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "etproto/status.h"

namespace zarvo::etproto {

// A client's team. Written in JSON as its name (TeamName).
enum class Team { kNone, kConnecting, kAxis, kAllies, kSpectator };

// "axis", "allies", "spectator", "connecting", or "" for kNone.
std::string_view TeamName(Team team);

// A client slot and its team.
struct SlotTeam {
  int slot = 0;
  Team team = Team::kNone;
  friend bool operator==(const SlotTeam&, const SlotTeam&) = default;
};

// The teams of the cvar `P`: one entry for each character that is not "-",
// with its byte offset as the slot; "0" connecting, "1" axis, "2" allies,
// "3" spectator, any other character kNone. A multi-byte character is one
// entry.
std::vector<SlotTeam> SlotTeams(std::string_view p);

// A mod, as the API shows it: {"id", "name", "version", "url"}, the last two
// left out when empty.
struct Mod {
  std::string id;
  std::string name;
  std::string version;
  std::string url;
  friend bool operator==(const Mod&, const Mod&) = default;
};

// One row of the table of known mods.
struct KnownMod {
  std::string_view id;
  std::string_view name;
};

// The mods known by id, in a fixed order: etmain "Vanilla ET", jaymod, nq
// "No Quarter", etpro, etpub, legacy "ET: Legacy", silent, nitmod, etnam.
std::span<const KnownMod> KnownMods();

// The mod of a status info string: the id is `gamename` in lower case
// ("etmain" when that is empty or "et"); the name is the table's, or
// `gamename` as written for an unknown id; version and url come from
// `mod_version` and `mod_url`.
Mod ModOf(const InfoMap& info);

// A game type: {"id", "name"}.
struct Gametype {
  int id = -1;
  std::string name;
  friend bool operator==(const Gametype&, const Gametype&) = default;
};

// The game type of `g_gametype`: 0 "single_player", 1 "coop",
// 2 "objective", 3 "stopwatch", 4 "campaign", 5 "last_man_standing",
// another number n "gametype_<n>", and {-1, "unknown"} when the cvar is
// missing or no integer.
Gametype GametypeOf(const InfoMap& info);

// JSON forms, for nlohmann::json and nlohmann::ordered_json alike.
template <typename Json>
void to_json(Json& j, Team team) {
  j = std::string(TeamName(team));
}

template <typename Json>
void to_json(Json& j, const Mod& mod) {
  j = Json::object();
  j["id"] = mod.id;
  j["name"] = mod.name;
  if (!mod.version.empty()) j["version"] = mod.version;
  if (!mod.url.empty()) j["url"] = mod.url;
}

template <typename Json>
void to_json(Json& j, const Gametype& gametype) {
  j = Json::object();
  j["id"] = gametype.id;
  j["name"] = gametype.name;
}

}  // namespace zarvo::etproto
