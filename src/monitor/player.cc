/*
 * Builds Player records from the game's answers and writes them as JSON. A status answer alone is
 * matched to slots by position, while a console table is matched by slot number, which also lets
 * the stored GUIDs be joined in. Both paths take names and teams through the same two helpers, and
 * whatever could not be learned stays at the default of its field, which the JSON form relies on
 * to leave keys out.
 */
#include "monitor/player.h"

#include <nlohmann/json.hpp>

#include "etproto/text.h"
#include "monitor/internal.h"

namespace zarvo::monitor {
namespace {

std::vector<etproto::SlotTeam> slotTeamsOf(const etproto::Status& status) {
  return etproto::SlotTeams(internal::lookup(status.cvars, "P"));
}

Player named(std::string_view raw) {
  Player player;
  player.name_raw = raw;
  player.name = etproto::StripColors(raw);
  return player;
}

}  // namespace

std::vector<Player> playersFromStatus(const etproto::Status& status) {
  std::vector<etproto::SlotTeam> slots = slotTeamsOf(status);
  // Status rows carry no slot number, so position is the only link. The check also keeps slots[i]
  // within range in the loop: one slot for two players would otherwise be read past its end.
  bool joined = slots.size() == status.players.size();
  std::vector<Player> players;
  players.reserve(status.players.size());
  for (std::size_t i = 0; i < status.players.size(); ++i) {
    const etproto::StatusPlayer& row = status.players[i];
    Player player = named(row.name);
    player.score = row.score;
    player.ping = row.ping;
    if (joined) {
      player.slot = slots[i].slot;
      player.team = slots[i].team;
    }
    players.push_back(std::move(player));
  }
  return players;
}

std::vector<Player> playersFromTable(const etproto::Status& status,
                                     const etproto::RconStatus& table, const GUIDs& guids) {
  // Keyed by slot because table rows can skip numbers: with "21-0", slot 3 is the third entry, not
  // the fourth.
  std::map<int, etproto::Team> teams;
  for (const etproto::SlotTeam& slot : slotTeamsOf(status)) teams[slot.slot] = slot.team;
  std::vector<Player> players;
  players.reserve(table.players.size());
  for (const etproto::RconPlayer& row : table.players) {
    Player player = named(row.name);
    player.slot = row.slot;
    player.score = row.score;
    player.ping = row.ping;
    player.state = row.state;
    // A slot without a team code keeps kNone, and the row is still listed.
    if (auto team = teams.find(row.slot); team != teams.end()) player.team = team->second;
    // Set for humans too, so that false means a known human and an unset value means nobody could
    // tell.
    player.bot = row.Bot();
    if (!row.Bot()) player.address = row.address;
    if (auto guid = guids.find(row.slot); guid != guids.end()) player.guid = guid->second;
    players.push_back(std::move(player));
  }
  return players;
}

void to_json(nlohmann::ordered_json& j, const Player& player) {
  j = nlohmann::ordered_json::object();
  j["slot"] = player.slot;
  j["name"] = player.name;
  j["name_raw"] = player.name_raw;
  j["score"] = player.score;
  j["ping"] = player.ping;
  if (player.team != etproto::Team::kNone) j["team"] = player.team;
  // Tests whether the value is known, not whether it is true, so a known human is written as
  // "bot":false.
  if (player.bot) j["bot"] = *player.bot;
  if (!player.state.empty()) j["state"] = player.state;
  if (!player.address.empty()) j["address"] = player.address;
  if (!player.guid.empty()) j["guid"] = player.guid;
}

// The match is on the prefix and is case-sensitive: "OMNIBOTA1" passes, "omnibot" does not.
bool isBotGUID(std::string_view guid) { return guid.starts_with("OMNIBOT"); }

bool isBot(const Player& player) { return player.bot.value_or(false) || isBotGUID(player.guid); }

}  // namespace zarvo::monitor
