// The game control's state as the API shows it: what the mod offers, the
// server's texts, the game type and map, the settings with their live
// values, the war modes, the bots, god mode and zarvo's Lua modules.
//
//   Result<State> state = control.State(ctx);
//   nlohmann::ordered_json j = *state;   // {"features": {...}, "map": {...}, ...}
//
// Plain values, safe to copy between threads.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "control/kept.h"
#include "control/setting.h"

namespace zarvo::control {

// Every field of these records has an initializer, so that a designated
// initializer may leave any of them out.

// What the running mod offers.
struct Features {
  bool war = false;                           // the mod has a war system
  bool teams = false;                         // the mod has team actions of its own
  bool commands = false;                      // the admin system's custom commands are offered
  bool popup = false;                         // the mod has a pop-up message
  std::vector<std::string> actions{};         // common action ids, then the mod's
  std::vector<std::string> player_actions{};  // the mod's player action ids

  bool operator==(const Features&) const = default;
};

// The server's name.
struct Name {
  std::string value{};  // current sv_hostname
  bool kept = false;
  int max = 80;

  bool operator==(const Name&) const = default;
};

// The message of the day.
struct Motd {
  std::array<std::string, kMotdLines> lines{};
  bool kept = false;
  int max = 80;  // characters a line

  bool operator==(const Motd&) const = default;
};

// The download server.
struct Download {
  std::string url{};  // empty when downloads are off
  bool kept = false;
  int max = 200;

  bool operator==(const Download&) const = default;
};

// The game type.
struct GameType {
  std::string current{};  // empty when no game type matches
  std::vector<std::string> available{};
  bool kept = false;  // the kept record holds a rotation

  bool operator==(const GameType&) const = default;
};

// The map.
struct MapState {
  std::string current{};
  std::string next{};  // empty when not known
  std::vector<std::string> installed{};

  bool operator==(const MapState&) const = default;
};

// The war modes.
struct War {
  std::vector<std::string> modes{};  // the modes on
  std::vector<std::string> available{};
  bool exclusive = false;  // at most one mode at a time

  bool operator==(const War&) const = default;
};

// One Omni-bot setting.
struct BotSetting {
  std::string id{};
  std::string kind{};
  int min = 0;
  int max = 0;
  std::string value{};

  bool operator==(const BotSetting&) const = default;
};

struct Bots {
  std::vector<BotSetting> settings{};

  bool operator==(const Bots&) const = default;
};

// God mode.
struct God {
  std::vector<std::string> players{};  // GUIDs
  int max = 7;

  bool operator==(const God&) const = default;
};

// One of zarvo's Lua modules.
struct Module {
  std::string id{};
  std::string file{};
  bool enabled = false;  // not turned off by the administrator
  bool loaded = false;   // the game runs it on the current map

  bool operator==(const Module&) const = default;
};

struct State {
  Features features{};
  std::optional<Name> name{};  // present when a kept file is configured
  std::optional<Motd> motd{};
  std::optional<Download> download{};
  std::optional<GameType> type{};
  MapState map{};
  std::vector<Setting> settings{};
  std::optional<War> war{};
  std::optional<Bots> bots{};
  std::optional<God> god{};
  std::vector<Module> modules{};

  bool operator==(const State&) const = default;
};

// JSON forms, keys in the order of the fields and as the fields are named
// (State: "features", "name", "motd", "download", "type", "map",
// "settings", "war", "bots", "god", "modules"); absent optional members
// are left out, and so are: MapState "next" when empty, Setting "min",
// "max" and "decimals" when 0 and "kept" when false, State "modules" when
// empty. A Setting is {"id", "cvar", "kind", "min", "max", "decimals",
// "value", "initial", "kept"}; its bit and default are not shown.
void to_json(nlohmann::ordered_json& j, const Features& features);
void to_json(nlohmann::ordered_json& j, const Name& name);
void to_json(nlohmann::ordered_json& j, const Motd& motd);
void to_json(nlohmann::ordered_json& j, const Download& download);
void to_json(nlohmann::ordered_json& j, const GameType& type);
void to_json(nlohmann::ordered_json& j, const MapState& map);
void to_json(nlohmann::ordered_json& j, const Setting& setting);
void to_json(nlohmann::ordered_json& j, const War& war);
void to_json(nlohmann::ordered_json& j, const BotSetting& setting);
void to_json(nlohmann::ordered_json& j, const Bots& bots);
void to_json(nlohmann::ordered_json& j, const God& god);
void to_json(nlohmann::ordered_json& j, const Module& module);
void to_json(nlohmann::ordered_json& j, const State& state);

}  // namespace zarvo::control
