/*
 * Turns one parsed status answer into a Stats record and writes that record as JSON. statsOf reads
 * the cvars by name and leaves the player counts, team counts and bot system to helpers that each
 * decide what counts as known. Numbers that do not parse become 0 or unknown instead of failing
 * the whole record. The JSON writers keep that difference visible, as null or as a missing key.
 */
#include "monitor/stats.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "etproto/text.h"
#include "monitor/internal.h"

namespace zarvo::monitor {
namespace {

using internal::lookup;
using internal::toInt;

Counts countsOf(const etproto::Status& status) {
  Counts counts;
  counts.total = static_cast<int>(status.players.size());
  counts.max = toInt(lookup(status.cvars, "sv_maxclients")).value_or(0);
  counts.private_clients = toInt(lookup(status.cvars, "sv_privateClients")).value_or(0);
  // The bot count is used only when it is an integer of 0 or more. Otherwise humans and bots both
  // stay unset, since a total alone cannot be split.
  std::optional<int> bots = toInt(lookup(status.cvars, "omnibot_playing"));
  if (bots && *bots >= 0) {
    counts.bots = *bots;
    // The reported count can exceed the listed players: 5 players with 7 bots gives 0 humans, not
    // -2.
    counts.humans = std::max(counts.total - *bots, 0);
  }
  return counts;
}

Omnibot omnibotOf(const etproto::InfoMap& cvars, std::string version) {
  Omnibot omnibot;
  // Any text in `omnibot_playing` counts as a sign of the bot system, even "0" or one that is no
  // number, so enabled can be true while the bot count is unknown.
  omnibot.enabled =
      lookup(cvars, "omnibot_enable") == "1" || !lookup(cvars, "omnibot_playing").empty();
  omnibot.version = std::move(version);
  return omnibot;
}

}  // namespace

std::optional<Teams> teamsOf(std::string_view p) {
  std::vector<etproto::SlotTeam> slots = etproto::SlotTeams(p);
  // A value such as "---" names no slot and gives nullopt, which is kept apart from a Teams record
  // full of zeros.
  if (slots.empty()) return std::nullopt;
  Teams teams;
  for (const etproto::SlotTeam& slot : slots) {
    // There is no default case, so a new Team value needs its own case here or its slots are
    // counted nowhere.
    switch (slot.team) {
      case etproto::Team::kAxis:
        ++teams.axis;
        break;
      case etproto::Team::kAllies:
        ++teams.allies;
        break;
      case etproto::Team::kSpectator:
        ++teams.spectators;
        break;
      case etproto::Team::kConnecting:
      // An occupied slot with an unrecognised code still counts, so the four numbers add up to the
      // occupied slots: "0123x3" gives 1, 1, 2 and 2.
      case etproto::Team::kNone:
        ++teams.connecting;
        break;
    }
  }
  return teams;
}

Stats statsOf(const etproto::Status& status, Time updated_at, std::string omnibot_version) {
  const etproto::InfoMap& cvars = status.cvars;
  Stats stats;
  stats.hostname_raw = lookup(cvars, "sv_hostname");
  stats.hostname = etproto::StripColors(stats.hostname_raw);
  stats.map = lookup(cvars, "mapname");
  stats.gametype = etproto::GametypeOf(cvars);
  stats.mod = etproto::ModOf(cvars);
  stats.version = lookup(cvars, "version");
  stats.protocol = lookup(cvars, "protocol");
  // Kept as text, like version and protocol, so a limit of "30.5" reaches the JSON unchanged.
  stats.timelimit = lookup(cvars, "timelimit");
  // An exact comparison: "11", " 1" and a missing cvar all read as false.
  stats.password = lookup(cvars, "g_needpass") == "1";
  stats.punkbuster = lookup(cvars, "sv_punkbuster") == "1";
  stats.omnibot = omnibotOf(cvars, std::move(omnibot_version));
  stats.players = countsOf(status);
  stats.teams = teamsOf(lookup(cvars, "P"));
  stats.updated_at = updated_at;
  return stats;
}

void to_json(nlohmann::ordered_json& j, const Omnibot& omnibot) {
  j = nlohmann::ordered_json::object();
  j["enabled"] = omnibot.enabled;
  if (!omnibot.version.empty()) j["version"] = omnibot.version;
}

void to_json(nlohmann::ordered_json& j, const Counts& counts) {
  // Writes null for an unknown count so that it cannot be taken for a real 0. Both branches build
  // a JSON value because the conditional operator needs one common type.
  auto orNull = [](std::optional<int> n) {
    return n ? nlohmann::ordered_json(*n) : nlohmann::ordered_json(nullptr);
  };
  j = nlohmann::ordered_json::object();
  j["total"] = counts.total;
  j["humans"] = orNull(counts.humans);
  j["bots"] = orNull(counts.bots);
  j["max"] = counts.max;
  j["private"] = counts.private_clients;
}

void to_json(nlohmann::ordered_json& j, const Teams& teams) {
  j = nlohmann::ordered_json::object();
  j["axis"] = teams.axis;
  j["allies"] = teams.allies;
  j["spectators"] = teams.spectators;
  j["connecting"] = teams.connecting;
}

void to_json(nlohmann::ordered_json& j, const Stats& stats) {
  j = nlohmann::ordered_json::object();
  j["hostname"] = stats.hostname;
  j["hostname_raw"] = stats.hostname_raw;
  j["map"] = stats.map;
  j["gametype"] = stats.gametype;
  j["mod"] = stats.mod;
  j["version"] = stats.version;
  j["protocol"] = stats.protocol;
  j["timelimit"] = stats.timelimit;
  j["password"] = stats.password;
  j["punkbuster"] = stats.punkbuster;
  j["omnibot"] = stats.omnibot;
  j["players"] = stats.players;
  // Unwrapped first, so that the Teams overload above writes it.
  if (stats.teams) j["teams"] = *stats.teams;
  j["updated_at"] = stats.updated_at;
}

}  // namespace zarvo::monitor
