// The records of the masters checker: the registration report, the public
// server list and one server's details, with their JSON forms.
//
// The API serves them as they are:
//
//   masters::List list = checker.List();
//   nlohmann::ordered_json meta = list.Meta;      // {"checked_at", "masters", ...}
//   for (const masters::Server& s : list.Data) ...
//
// Plain values, safe to copy between threads.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/jsontime.h"
#include "etproto/game.h"
#include "etproto/status.h"

namespace zarvo::masters {

// One master server as the last check saw it.
struct MasterState {
  std::string Master;      // "host:port" as configured
  bool Reachable = false;  // its list arrived
  int Servers = 0;         // addresses it listed, duplicates counted
  bool Listed = false;     // the resolved public address is among them
  std::string Error;       // why its list did not arrive; empty when it did

  bool operator==(const MasterState&) const = default;
};

// The registration check.
struct Report {
  bool Enabled = false;              // a public address is known
  std::string Public;                // the public address as given; empty without one
  std::string Resolved;              // the public address resolved to "a.b.c.d:port"
  bool Listed = false;               // listed on at least one master
  std::vector<MasterState> Masters;  // one a master, in configuration order
  Time CheckedAt;
  std::string Error;  // why the check could not be made, or empty

  bool operator==(const Report&) const = default;
};

// One public game server.
struct Server {
  std::string Address;               // "a.b.c.d:port"
  std::vector<std::string> Masters;  // the masters listing it, in master order
  bool Self = false;                 // the address is our resolved public address
  bool Online = false;               // it answered the info query
  std::string Name;                  // colour codes removed, trimmed
  std::string Map;
  std::string Mod;  // "etmain" when the server tells none
  int Players = 0;
  std::optional<int> Humans;  // only when the server tells it
  int MaxPlayers = 0;
  bool Password = false;

  bool operator==(const Server&) const = default;
};

// The summary of the public list.
struct Meta {
  Time CheckedAt;
  std::string Public;          // the public address as given, or empty
  std::optional<bool> Listed;  // only when the registration check is enabled
  std::vector<MasterState> Masters;
  int Online = 0;   // servers that answered
  int Players = 0;  // players on the servers that answered

  bool operator==(const Meta&) const = default;
};

// The public list: online servers first, more players first, then by name
// (ignoring case), then by address.
struct List {
  masters::Meta Meta;
  std::vector<Server> Data;

  bool operator==(const List&) const = default;
};

// One player of a server's details.
struct Player {
  std::string Name;     // colour codes removed
  std::string NameRaw;  // as the server sent it
  int Score = 0;
  int Ping = 0;
  etproto::Team Team = etproto::Team::kNone;

  bool operator==(const Player&) const = default;
};

// One server's full status.
struct Details {
  masters::Server Server;
  std::vector<Player> Players;  // in the server's order
  etproto::InfoMap Cvars;       // the server's status info string
  Time QueriedAt;

  bool operator==(const Details&) const = default;
};

// JSON forms, keys in this order ("left out" means the key is absent):
// MasterState {"master", "reachable", "servers", "listed", "error" (left out
// when empty)}; Report {"enabled", "public", "resolved" (each left out when
// empty), "listed", "masters" (left out when empty), "checked_at" (left out
// when zero), "error" (left out when empty)}; Server {"address", "masters",
// "self" (left out when false), "online", "name", "map", "mod" (each left
// out when empty), "players", "humans" (left out when unknown),
// "max_players", "password"}; Meta {"checked_at", "public" (left out when
// empty), "listed" (left out when unset), "masters", "online", "players"};
// List {"meta", "data"}; Player {"name", "name_raw", "score", "ping", "team"
// (left out when none)}; Details {"server", "players", "cvars" (keys in byte
// order), "queried_at"}.
void to_json(nlohmann::ordered_json& j, const MasterState& state);
void to_json(nlohmann::ordered_json& j, const Report& report);
void to_json(nlohmann::ordered_json& j, const Server& server);
void to_json(nlohmann::ordered_json& j, const Meta& meta);
void to_json(nlohmann::ordered_json& j, const List& list);
void to_json(nlohmann::ordered_json& j, const Player& player);
void to_json(nlohmann::ordered_json& j, const Details& details);

}  // namespace zarvo::masters
