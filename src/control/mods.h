// What each mod offers game control, as data: the team actions and player
// actions with the console commands they send, the settings, the war
// system, the chat and pop-up prefixes, the custom commands flag and how
// the mod's admin system words a refusal. The common tables come first in
// every mod's lists; No Quarter ("nq") and Jaymod ("jaymod") have rows of
// their own, every other mod id gets the empty row.
//
//   const ModRow& nq = modRow("nq");
//   for (const ActionRow& a : commonActions()) ...   // restart, next
//   if (keptSetting("g_doublejump")) ...             // a kept line
//
// Constant tables, safe to read from any thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "control/setting.h"

namespace zarvo::control {

// A team action: an id and the console command it sends.
struct ActionRow {
  std::string id{};
  std::string command{};
};

// An action on one player: `command` holds one "%d" for the slot; with
// `reason`, a reason text is appended after a blank.
struct PlayerActionRow {
  std::string id{};
  std::string command{};
  bool reason = false;
};

// A game type: its id and its value of g_gametype.
struct GameTypeRow {
  std::string id{};
  int value = 0;
};

// The war system of a mod: none, No Quarter's bits of nq_war, or Jaymod's
// exclusive panzer and sniper wars.
enum class WarSystem { kNone, kNoQuarter, kJaymod };

// One row of the mod table.
struct ModRow {
  std::vector<ActionRow> actions{};  // after the common actions
  std::vector<PlayerActionRow> player{};
  WarSystem war = WarSystem::kNone;
  std::vector<GameTypeRow> types{};  // after the base game types
  std::vector<Setting> settings{};   // after the common settings
  bool god = false;                  // runs zarvo's god-mode Lua module
  std::string chat{};                // console prefix of a chat message; empty: "say "
  std::string popup{};               // console prefix of a pop-up message; empty: none
  bool commands = false;             // the admin system's custom commands are offered
  // What follows a command's name at the start of an answer line that
  // refuses it; none: nothing is ever refused.
  std::vector<std::string_view> refusals{};
};

// The row of a mod id, or the empty row for an id without one.
const ModRow& modRow(std::string_view mod);

// A mod id and its row.
struct ModEntry {
  std::string_view id{};
  const ModRow* row = nullptr;
};
// Every row of the mod table, for the rule that tells an id of another mod
// from an unknown one.
std::span<const ModEntry> modRows();

// The error of an id that the running mod's lists lack: ErrNotAvailable
// when `holds` is true of some row of the mod table (the id belongs to
// another mod), else ErrUnknown. The common lists are not searched.
Error missing(const std::function<bool(const ModRow&)>& holds);

// The lists that come first in every mod's: restart and next; gravity,
// speed, knockback, friendly_fire and timelimit; objective, stopwatch,
// campaign and lms.
const std::vector<ActionRow>& commonActions();
const std::vector<Setting>& commonSettings();
const std::vector<GameTypeRow>& baseGameTypes();

// Whether `cvar` equals, ignoring case, the cvar of a kept setting of the
// common settings or of any mod's settings.
bool keptSetting(std::string_view cvar);

}  // namespace zarvo::control
