/*
 * Turns fetched master lists and server answers into the checker's records, without queries or
 * shared state. masterStates and gatherAddresses read the same lists, one giving a state per
 * master and the other a merged entry per address. Each entry becomes a Server through
 * serverFromInfo, and sortServers and countOnline work on the resulting list. detailsFromStatus
 * later lays a status answer over one such Server.
 */
#include "masters/pass.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "base/number.h"
#include "base/text.h"
#include "etproto/game.h"
#include "etproto/text.h"

namespace zarvo::masters::internal {
namespace {

// Trims after stripping, because a colour code can hide a blank: "^1 Red" becomes " Red" and then
// "Red".
std::string cleanName(std::string_view raw) {
  return std::string(trimSpace(etproto::StripColors(raw)));
}

// A missing key and an empty value look the same to callers. The view points into info, which has
// to outlive it.
std::string_view value(const etproto::InfoMap& info, std::string_view key) {
  auto it = info.find(key);
  return it == info.end() ? std::string_view() : std::string_view(it->second);
}

}  // namespace

std::optional<int> integer(std::string_view text) { return parseInteger<int>(text); }

std::vector<MasterState> masterStates(const std::vector<Fetched>& lists,
                                      std::string_view resolved) {
  std::vector<MasterState> states;
  states.reserve(lists.size());
  for (const Fetched& f : lists) {
    MasterState& state = states.emplace_back();
    state.Master = f.Master;
    if (!f.Servers) {
      state.Error = f.Servers.error().message();
      continue;
    }
    state.Reachable = true;
    // Counts addresses as sent, repeats included.
    state.Servers = static_cast<int>(f.Servers->size());
    // With no resolved address no master counts as listing the server.
    state.Listed = !resolved.empty() &&
                   std::find(f.Servers->begin(), f.Servers->end(), resolved) != f.Servers->end();
  }
  return states;
}

bool anyListed(const std::vector<MasterState>& states) {
  return std::any_of(states.begin(), states.end(), [](const MasterState& s) { return s.Listed; });
}

// Keeps the order of first appearance. If A sends x, y, x and B sends y, the result is x with A,
// then y with A and B.
std::vector<Listing> gatherAddresses(const std::vector<Fetched>& lists) {
  std::vector<Listing> listings;
  std::unordered_map<std::string_view, size_t> index;  // views into `lists`
  for (const Fetched& f : lists) {
    if (!f.Servers) continue;
    for (const std::string& address : *f.Servers) {
      // The size before the push is the new entry's position. Positions stay valid when listings
      // grows, where pointers would not.
      auto [it, added] = index.try_emplace(address, listings.size());
      if (added) listings.push_back({address, {}});
      std::vector<std::string>& masters = listings[it->second].Masters;
      // A master that repeats an address still counts once.
      if (masters.empty() || masters.back() != f.Master) masters.push_back(f.Master);
    }
  }
  return listings;
}

Server serverFromInfo(Listing listing, const Result<etproto::InfoMap>& info,
                      std::string_view resolved) {
  Server s;
  s.Address = std::move(listing.Address);
  s.Masters = std::move(listing.Masters);
  s.Self = s.Address == resolved;
  // Without an answer the server stays offline, with address, masters and Self alone filled in.
  if (!info) return s;
  const etproto::InfoMap& m = *info;
  s.Online = true;
  s.Name = cleanName(value(m, "hostname"));
  s.Map = value(m, "mapname");
  s.Players = integer(value(m, "clients")).value_or(0);
  s.MaxPlayers = integer(value(m, "sv_maxclients")).value_or(0);
  s.Password = value(m, "needpass") == "1";
  s.Mod = value(m, "game");
  if (s.Mod.empty()) s.Mod = "etmain";
  // Stays absent when missing or not a number, unlike the counts above, which become 0.
  s.Humans = integer(value(m, "humans"));
  return s;
}

void sortServers(std::vector<Server>& servers) {
  std::vector<std::string> names;  // lower-case names, by position
  names.reserve(servers.size());
  for (Server& s : servers) names.push_back(toLower(s.Name));
  // Sorts positions and not servers, so names[a] keeps belonging to servers[a] and each name is
  // lowered once.
  std::vector<size_t> order(servers.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Server& x = servers[a];
    const Server& y = servers[b];
    if (x.Online != y.Online) return x.Online;
    if (x.Players != y.Players) return x.Players > y.Players;
    if (names[a] != names[b]) return names[a] < names[b];
    return x.Address < y.Address;
  });
  std::vector<Server> sorted;
  sorted.reserve(servers.size());
  for (size_t i : order) sorted.push_back(std::move(servers[i]));
  servers = std::move(sorted);
}

void countOnline(const std::vector<Server>& servers, Meta& meta) {
  // Reset first, so that counting again doesn't add to old totals.
  meta.Online = 0;
  meta.Players = 0;
  for (const Server& s : servers) {
    if (!s.Online) continue;
    ++meta.Online;
    meta.Players += s.Players;
  }
}

// Starts from the listed server, so fields the status doesn't replace, such as Mod, Humans and
// Password, keep their getinfo values.
Details detailsFromStatus(const Server& listed, const etproto::Status& status, Time now) {
  Details d;
  d.Server = listed;
  d.Server.Online = true;
  d.Server.Players = static_cast<int>(status.players.size());
  if (std::string name = cleanName(value(status.cvars, "sv_hostname")); !name.empty()) {
    d.Server.Name = std::move(name);
  }
  if (std::string_view map = value(status.cvars, "mapname"); !map.empty()) d.Server.Map = map;
  // A missing or unreadable limit keeps the listed one.
  if (std::optional<int> max = integer(value(status.cvars, "sv_maxclients"))) {
    d.Server.MaxPlayers = *max;
  }
  // The teams join the players by position only when they match one to one.
  std::vector<etproto::SlotTeam> teams = etproto::SlotTeams(value(status.cvars, "P"));
  // With 3 teams for 2 players, for example, both players get kNone, since a shifted position
  // would give wrong teams.
  bool with_teams = teams.size() == status.players.size();
  d.Players.reserve(status.players.size());
  for (size_t i = 0; i < status.players.size(); ++i) {
    const etproto::StatusPlayer& p = status.players[i];
    d.Players.push_back({etproto::StripColors(p.name), p.name, p.score, p.ping,
                         with_teams ? teams[i].team : etproto::Team::kNone});
  }
  d.Cvars = status.cvars;
  d.QueriedAt = now;
  return d;
}

}  // namespace zarvo::masters::internal
