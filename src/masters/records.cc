/*
 * Turns the checker's records into ordered JSON objects. The library finds these overloads by
 * argument-dependent lookup, so assigning a nested record, or a vector of them, runs the matching
 * function here. Some keys are left out when empty, unset or false, while counts are written even
 * at zero.
 */
#include "masters/records.h"

#include <nlohmann/json.hpp>

namespace zarvo::masters {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const MasterState& state) {
  // An ordered object keeps its keys in insertion order, so moving an assignment changes the
  // output.
  j = Json::object();
  j["master"] = state.Master;
  j["reachable"] = state.Reachable;
  j["servers"] = state.Servers;
  j["listed"] = state.Listed;
  if (!state.Error.empty()) j["error"] = state.Error;
}

void to_json(Json& j, const Report& report) {
  j = Json::object();
  j["enabled"] = report.Enabled;
  if (!report.Public.empty()) j["public"] = report.Public;
  if (!report.Resolved.empty()) j["resolved"] = report.Resolved;
  j["listed"] = report.Listed;
  if (!report.Masters.empty()) j["masters"] = report.Masters;
  if (!report.CheckedAt.isZero()) j["checked_at"] = report.CheckedAt;
  if (!report.Error.empty()) j["error"] = report.Error;
}

void to_json(Json& j, const Server& server) {
  j = Json::object();
  j["address"] = server.Address;
  j["masters"] = server.Masters;
  if (server.Self) j["self"] = true;
  j["online"] = server.Online;
  if (!server.Name.empty()) j["name"] = server.Name;
  if (!server.Map.empty()) j["map"] = server.Map;
  if (!server.Mod.empty()) j["mod"] = server.Mod;
  j["players"] = server.Players;
  // Tests whether a value is present, so a known 0 is written.
  if (server.Humans) j["humans"] = *server.Humans;
  j["max_players"] = server.MaxPlayers;
  j["password"] = server.Password;
}

void to_json(Json& j, const Meta& meta) {
  j = Json::object();
  // Written even when zero, which comes out as null; Report leaves the key out instead.
  j["checked_at"] = meta.CheckedAt;
  if (!meta.Public.empty()) j["public"] = meta.Public;
  // The condition is on the optional, not its bool: a known false still gives "listed": false.
  if (meta.Listed) j["listed"] = *meta.Listed;
  j["masters"] = meta.Masters;
  j["online"] = meta.Online;
  j["players"] = meta.Players;
}

void to_json(Json& j, const List& list) {
  j = Json::object();
  j["meta"] = list.Meta;
  j["data"] = list.Data;
}

void to_json(Json& j, const Player& player) {
  j = Json::object();
  j["name"] = player.Name;
  j["name_raw"] = player.NameRaw;
  j["score"] = player.Score;
  j["ping"] = player.Ping;
  if (player.Team != etproto::Team::kNone) j["team"] = player.Team;
}

void to_json(Json& j, const Details& details) {
  j = Json::object();
  j["server"] = details.Server;
  j["players"] = details.Players;
  // Made before the loop so that a server without cvars still gets an empty object.
  j["cvars"] = Json::object();
  for (const auto& [key, value] : details.Cvars) j["cvars"][key] = value;
  j["queried_at"] = details.QueriedAt;
}

}  // namespace zarvo::masters
