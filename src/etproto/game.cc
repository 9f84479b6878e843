/*
 * Turns the info map a game server reports, and its string of team codes by slot, into named mods,
 * game types and teams. ModOf and GametypeOf look up keys and translate them by constant tables,
 * and a missing or unknown value gets a fallback instead of an error.
 */
#include "etproto/game.h"

#include <fmt/core.h>

#include <array>

#include "base/text.h"
#include "etproto/textutil.h"

namespace zarvo::etproto {
namespace {

constexpr std::array<KnownMod, 9> kMods{{
    {"etmain", "Vanilla ET"},
    {"jaymod", "Jaymod"},
    {"nq", "No Quarter"},
    {"etpro", "ETPro"},
    {"etpub", "ETPub"},
    {"legacy", "ET: Legacy"},
    {"silent", "silEnT"},
    {"nitmod", "N!tmod"},
    {"etnam", "ETNam"},
}};

// The index is the g_gametype number, so 3 is stopwatch and the order must stay.
constexpr std::array<std::string_view, 6> kGametypes{
    "single_player", "coop", "objective", "stopwatch", "campaign", "last_man_standing",
};

std::string_view lookup(const InfoMap& info, std::string_view key) {
  auto it = info.find(key);
  return it == info.end() ? std::string_view() : std::string_view(it->second);
}

Team teamOfCode(char32_t code) {
  switch (code) {
    case '0':
      return Team::kConnecting;
    case '1':
      return Team::kAxis;
    case '2':
      return Team::kAllies;
    case '3':
      return Team::kSpectator;
    default:
      return Team::kNone;
  }
}

}  // namespace

std::string_view TeamName(Team team) {
  switch (team) {
    case Team::kConnecting:
      return "connecting";
    case Team::kAxis:
      return "axis";
    case Team::kAllies:
      return "allies";
    case Team::kSpectator:
      return "spectator";
    case Team::kNone:
      break;
  }
  return "";
}

// The slot is the byte offset: "1-2" gives slot 0 axis and slot 2 allies, as '-' uses up a slot
// without an entry.
std::vector<SlotTeam> SlotTeams(std::string_view p) {
  std::vector<SlotTeam> teams;
  std::size_t offset = 0;
  while (offset < p.size()) {
    DecodedRune r = decodeRune(p.substr(offset));
    if (r.rune != '-') teams.push_back({static_cast<int>(offset), teamOfCode(r.rune)});
    offset += r.size;
  }
  return teams;
}

std::span<const KnownMod> KnownMods() { return kMods; }

Mod ModOf(const InfoMap& info) {
  std::string_view gamename = lookup(info, "gamename");
  Mod mod;
  mod.id = toLower(gamename);
  if (mod.id.empty() || mod.id == "et") mod.id = "etmain";
  mod.name = gamename;
  // Ids are compared in lower case, so those in the table must be too. An unlisted mod keeps its
  // gamename as sent.
  for (const KnownMod& known : kMods) {
    if (known.id == mod.id) mod.name = known.name;
  }
  mod.version = lookup(info, "mod_version");
  mod.url = lookup(info, "mod_url");
  return mod;
}

Gametype GametypeOf(const InfoMap& info) {
  auto it = info.find("g_gametype");
  if (it == info.end()) return {-1, "unknown"};
  Result<int> n = internal::parseInt(it->second);
  if (!n) return {-1, "unknown"};
  // A number outside the table is kept: 7 becomes "gametype_7".
  if (*n >= 0 && *n < static_cast<int>(kGametypes.size())) {
    return {*n, std::string(kGametypes[static_cast<std::size_t>(*n)])};
  }
  return {*n, fmt::format("gametype_{}", *n)};
}

}  // namespace zarvo::etproto
