/*
 * Turns the state records into JSON. The library finds these to_json overloads by argument type,
 * so converting a State converts the records, lists and settings inside it through the functions
 * above it. An ordered_json keeps keys in the order of insertion, so the order of the statements
 * is the order of the output, and moving one changes what the API shows.
 */
#include "control/state.h"

#include <nlohmann/json.hpp>

namespace zarvo::control {

using nlohmann::ordered_json;

void to_json(ordered_json& j, const Features& features) {
  j = ordered_json{{"war", features.war},           {"teams", features.teams},
                   {"commands", features.commands}, {"popup", features.popup},
                   {"actions", features.actions},   {"player_actions", features.player_actions}};
}

void to_json(ordered_json& j, const Name& name) {
  j = ordered_json{{"value", name.value}, {"kept", name.kept}, {"max", name.max}};
}

// The lines are a fixed-size array, so the list has kMotdLines entries each time, with "" for an
// empty line.
void to_json(ordered_json& j, const Motd& motd) {
  j = ordered_json{{"lines", motd.lines}, {"kept", motd.kept}, {"max", motd.max}};
}

void to_json(ordered_json& j, const Download& download) {
  j = ordered_json{{"url", download.url}, {"kept", download.kept}, {"max", download.max}};
}

void to_json(ordered_json& j, const GameType& type) {
  j = ordered_json{{"current", type.current}, {"available", type.available}, {"kept", type.kept}};
}

// Built in steps, so that the optional "next" lands between "current" and "installed".
void to_json(ordered_json& j, const MapState& map) {
  j = ordered_json{{"current", map.current}};
  if (!map.next.empty()) j["next"] = map.next;
  j["installed"] = map.installed;
}

void to_json(ordered_json& j, const Setting& setting) {
  j = ordered_json{{"id", setting.ID}, {"cvar", setting.Cvar}, {"kind", setting.Kind}};
  // A bound of 0 is left out even when it is a real limit: gravity, with its range 0 to 5000,
  // shows "max" but no "min". A reader has to take a missing bound of a number as 0.
  if (setting.Min != 0) j["min"] = setting.Min;
  if (setting.Max != 0) j["max"] = setting.Max;
  if (setting.Decimals != 0) j["decimals"] = setting.Decimals;
  j["value"] = setting.Value;
  j["initial"] = setting.Initial;
  if (setting.Kept) j["kept"] = true;
}

void to_json(ordered_json& j, const War& war) {
  j = ordered_json{
      {"modes", war.modes}, {"available", war.available}, {"exclusive", war.exclusive}};
}

// Unlike a Setting, a bot setting shows "min" and "max" even when they are 0.
void to_json(ordered_json& j, const BotSetting& setting) {
  j = ordered_json{{"id", setting.id},
                   {"kind", setting.kind},
                   {"min", setting.min},
                   {"max", setting.max},
                   {"value", setting.value}};
}

void to_json(ordered_json& j, const Bots& bots) { j = ordered_json{{"settings", bots.settings}}; }

void to_json(ordered_json& j, const God& god) {
  j = ordered_json{{"players", god.players}, {"max", god.max}};
}

void to_json(ordered_json& j, const Module& module) {
  j = ordered_json{{"id", module.id},
                   {"file", module.file},
                   {"enabled", module.enabled},
                   {"loaded", module.loaded}};
}

// Features, map and settings are written in every case, with an empty settings list as []. An
// optional part that is not set leaves its key out instead of showing null, so each is tested
// before it is dereferenced.
void to_json(ordered_json& j, const State& state) {
  j = ordered_json{{"features", state.features}};
  if (state.name) j["name"] = *state.name;
  if (state.motd) j["motd"] = *state.motd;
  if (state.download) j["download"] = *state.download;
  if (state.type) j["type"] = *state.type;
  j["map"] = state.map;
  j["settings"] = state.settings;
  if (state.war) j["war"] = *state.war;
  if (state.bots) j["bots"] = *state.bots;
  if (state.god) j["god"] = *state.god;
  if (!state.modules.empty()) j["modules"] = state.modules;
}

}  // namespace zarvo::control
