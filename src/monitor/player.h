// The player list the API shows, built from a status answer alone or from
// the console's status table joined with it.
//
//   std::vector<Player> list = playersFromTable(status, table, guids);
//   nlohmann::ordered_json j = list[0];   // {"slot": 3, "name": "Wolf", ...}
//
// Plain records and pure functions, safe from any thread.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "etproto/console.h"
#include "etproto/game.h"
#include "etproto/status.h"

namespace zarvo::monitor {

struct Player {
  int slot = -1;         // -1 when it cannot be told
  std::string name;      // without colour codes
  std::string name_raw;  // as the game gives it
  int score = 0;
  int ping = 0;  // -1 for a connecting client or a zombie
  etproto::Team team = etproto::Team::kNone;
  std::optional<bool> bot;  // known only from the console table
  std::string state;        // "CNCT", "ZMBI" or empty
  std::string address;      // address with port; empty for bots and when unknown
  std::string guid;         // empty when unknown

  friend bool operator==(const Player&, const Player&) = default;
};

// Whether the player is a bot: the console table says so, or the GUID is
// the bot system's ("OMNIBOT...").
bool isBot(const Player& player);
// Whether a GUID is the bot system's.
bool isBotGUID(std::string_view guid);

// The client slot -> GUID map learned from the console.
using GUIDs = std::map<int, std::string>;

// One player per status player, in answer order, with name, score and
// ping. The slots and teams come from the cvar `P` when it names exactly as
// many slots as there are players (the i-th player takes the i-th slot);
// otherwise every slot is -1 and every team empty.
std::vector<Player> playersFromStatus(const etproto::Status& status);

// One player per row of the console table, in table order: slot, score,
// ping, state and name from the row, team from the status cvar `P` by slot,
// the bot mark, the address (not for bots) and the GUID stored for the slot.
std::vector<Player> playersFromTable(const etproto::Status& status,
                                     const etproto::RconStatus& table, const GUIDs& guids);

// JSON form, keys in the order of the fields above: `team`, `state`,
// `address` and `guid` are left out when empty, `bot` when unknown.
void to_json(nlohmann::ordered_json& j, const Player& player);

}  // namespace zarvo::monitor
