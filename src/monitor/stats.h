// The server statistics the API shows: name, map, game type, mod, flags,
// the bot system, player counts and teams, all from one status answer.
//
//   Stats s = statsOf(snapshot_status, updated_at, omnibot_version);
//   nlohmann::ordered_json j = s;   // {"hostname": ..., "players": {...}, ...}
//
// Plain records and pure functions, safe from any thread.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/jsontime.h"
#include "etproto/game.h"
#include "etproto/status.h"

namespace zarvo::monitor {

// The bot system: enabled, and the version its start line announced.
struct Omnibot {
  bool enabled = false;
  std::string version;  // empty until the console announced one

  friend bool operator==(const Omnibot&, const Omnibot&) = default;
};

// Player counts. `humans` and `bots` are known only when the mod reports
// the number of playing bots (`omnibot_playing`).
struct Counts {
  int total = 0;  // players in the status answer, bots included
  std::optional<int> humans;
  std::optional<int> bots;
  int max = 0;              // sv_maxclients, 0 when no integer
  int private_clients = 0;  // sv_privateClients, 0 when no integer

  friend bool operator==(const Counts&, const Counts&) = default;
};

// Occupied slots by team, from the cvar `P`.
struct Teams {
  int axis = 0;
  int allies = 0;
  int spectators = 0;
  int connecting = 0;  // connecting clients and codes outside the table

  friend bool operator==(const Teams&, const Teams&) = default;
};

struct Stats {
  std::string hostname;      // sv_hostname without colour codes
  std::string hostname_raw;  // sv_hostname as the game gives it
  std::string map;
  etproto::Gametype gametype;
  etproto::Mod mod;
  std::string version;
  std::string protocol;
  std::string timelimit;
  bool password = false;    // g_needpass is "1"
  bool punkbuster = false;  // sv_punkbuster is "1"
  Omnibot omnibot;
  Counts players;
  std::optional<Teams> teams;  // absent without a `P` that names a slot
  Time updated_at;

  friend bool operator==(const Stats&, const Stats&) = default;
};

// The statistics of `status`, polled at `updated_at`, with the bot
// system's version learned from the console.
Stats statsOf(const etproto::Status& status, Time updated_at, std::string omnibot_version);

// The team counts of a `P` value, or nullopt when it names no slot.
std::optional<Teams> teamsOf(std::string_view p);

// JSON forms, keys in the order of the fields above: `omnibot.version` and
// `teams` are left out when empty or absent, `humans` and `bots` are null
// when unknown, `updated_at` is a JSON time, `private_clients` is written
// as "private".
void to_json(nlohmann::ordered_json& j, const Omnibot& omnibot);
void to_json(nlohmann::ordered_json& j, const Counts& counts);
void to_json(nlohmann::ordered_json& j, const Teams& teams);
void to_json(nlohmann::ordered_json& j, const Stats& stats);

}  // namespace zarvo::monitor
