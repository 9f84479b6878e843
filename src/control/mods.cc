/*
 * Builds the table of what each mod offers and the common lists, and answers lookups on them.
 * Small helpers fill one Setting each and are nested to add a range, a default or the kept mark.
 * One builder for each mod puts its row together, and modRows holds the finished rows, which the
 * lookups by mod id, by predicate and by cvar walk in order. The tables are function-local
 * statics, built on the first call and then handed out by reference, so callers may hold on to
 * what they get.
 */
#include "control/mods.h"

#include <array>

#include "base/text.h"
#include "control/errors.h"

namespace zarvo::control {
namespace {

// The admin systems' refusal markers: shrubbot writes "kick: ..." or
// "kick usage: ...", Jaymod "kick error: ...".
constexpr std::array<std::string_view, 2> kShrubbotRefusals = {":", " usage:"};
constexpr std::array<std::string_view, 1> kJaymodRefusals = {" error:"};

// The base of the other row helpers. Min, Max, Decimals and bit stay 0, so the whole cvar is the
// switch: zero is off, any other integer is on.
Setting boolRow(std::string id, std::string cvar) {
  Setting row;
  row.ID = std::move(id);
  row.Cvar = std::move(cvar);
  row.Kind = kKindBool;
  return row;
}

// The engine's default of the row's cvar, where a reset goes when the
// server's configuration sets none.
Setting withDefault(Setting row, std::string def) {
  row.def = std::move(def);
  return row;
}

// Both bounds are inclusive. Decimals stays 0, so number() takes only integers for the row unless
// the caller raises it.
Setting numberRow(std::string id, std::string cvar, int min, int max) {
  Setting row = boolRow(std::move(id), std::move(cvar));
  row.Kind = kKindNumber;
  row.Min = min;
  row.Max = max;
  return row;
}

// A setting kept for the next launches, with its default.
Setting keptRow(Setting setting, int bit, std::string def) {
  setting.Kept = true;
  // The bit is a mask, not a position: 1 stands for the lowest bit, and 0 means that the setting
  // is the whole cvar.
  setting.bit = bit;
  setting.def = std::move(def);
  return setting;
}

// The team actions No Quarter and Jaymod share.
std::vector<ActionRow> teamActions() {
  return {
      {"shuffle", "!shuffle"},         {"swap", "!swap"},   {"lock_teams", "!lock all"},
      {"unlock_teams", "!unlock all"}, {"pause", "!pause"}, {"unpause", "!unpause"},
  };
}

ModRow noQuarter() {
  ModRow row;
  row.actions = teamActions();
  row.player = {
      {"put_axis", "!put %d r"},  {"put_allies", "!put %d b"}, {"put_spectator", "!put %d s"},
      {"warn", "!warn %d", true}, {"mute", "!mute %d"},        {"unmute", "!unmute %d"},
      {"slap", "!slap %d"},       {"gib", "!gib %d"},          {"burn", "!burn %d"},
      {"fling", "!fling %d"},     {"freeze", "!freeze %d"},    {"unfreeze", "!unfreeze %d"},
      {"pop", "!pop %d"},         {"rocket", "!rocket %d"},    {"poison", "!poison %d"},
      {"glow", "!glow %d"},       {"pants", "!pants %d"},      {"disorient", "!disorient %d"},
      {"orient", "!orient %d"},   {"revive", "!revive %d"},
  };
  row.war = WarSystem::kNoQuarter;
  Setting height = numberRow("double_jump_height", "g_doubleJumpHeight", 1, 3);
  // Set before the row is copied into the settings below. With two decimals "2.50" is taken as
  // "2.5", while "2.555" is refused although it lies between 1 and 3.
  height.Decimals = 2;
  row.settings = {
      keptRow(boolRow("double_jump", "g_doubleJump"), 0, "0"),
      keptRow(height, 0, "1.4"),
  };
  row.god = true;
  row.chat = "qsay ";
  row.popup = "cpm ";
  row.commands = true;
  // The row stores views, not copies of the text. They stay valid because they point at string
  // literals.
  row.refusals.assign(kShrubbotRefusals.begin(), kShrubbotRefusals.end());
  return row;
}

ModRow jaymod() {
  ModRow row;
  row.actions = teamActions();
  // The ids are shared with No Quarter where the action is the same, and only the command differs:
  // "gib" sends "!splat" here and "!gib" there.
  row.player = {
      {"put_axis", "!putteam %d r"},
      {"put_allies", "!putteam %d b"},
      {"put_spectator", "!putteam %d s"},
      {"mute", "!mute %d"},
      {"unmute", "!unmute %d"},
      {"slap", "!slap %d"},
      {"gib", "!splat %d"},
      {"burn", "!smite %d"},
      {"fling", "!fling %d"},
      {"launch", "!launch %d"},
      {"throw", "!throw %d"},
      {"shake", "!shake %d"},
      {"grenades", "!lol %d"},
      {"pop", "!pop %d"},
      {"glitter", "!pip %d"},
      {"pants", "!pants %d"},
      {"chicken", "!chicken %d"},
      {"crybaby", "!crybaby %d"},
      {"disorient", "!disorient %d"},
      {"orient", "!orient %d"},
      {"revive", "!revive %d"},
  };
  row.war = WarSystem::kJaymod;
  // The setting is the lowest bit of g_misc, so "6" reads as off and turning it on writes "7". The
  // default "0" is a text for the whole cvar, not for the bit.
  row.settings = {keptRow(boolRow("double_jump", "g_misc"), 1, "0")};
  row.chat = "qsay ";
  row.refusals.assign(kJaymodRefusals.begin(), kJaymodRefusals.end());
  return row;
}

}  // namespace

// The entries point at the two rows, so the rows must be static too and come before the array. The
// span returned looks into that static array and never dangles.
std::span<const ModEntry> modRows() {
  static const ModRow nq = noQuarter();
  static const ModRow jay = jaymod();
  static const std::array<ModEntry, 2> rows = {ModEntry{"nq", &nq}, ModEntry{"jaymod", &jay}};
  return rows;
}

// The id is compared exactly, case included, so "NQ" gets the empty row. The result is a reference
// to a static either way.
const ModRow& modRow(std::string_view mod) {
  static const ModRow empty;
  for (const ModEntry& entry : modRows()) {
    if (entry.id == mod) return *entry.row;
  }
  return empty;
}

// The running mod is not known here: an id in its own row would also give ErrNotAvailable. Search
// that mod's lists first and call this only when they lack the id.
Error missing(const std::function<bool(const ModRow&)>& holds) {
  for (const ModEntry& entry : modRows()) {
    if (holds(*entry.row)) return Error(ErrNotAvailable);
  }
  return Error(ErrUnknown);
}

const std::vector<ActionRow>& commonActions() {
  static const std::vector<ActionRow> actions = {
      {"restart", "map_restart 0"},
      {"next", "vstr nextmap"},
  };
  return actions;
}

const std::vector<Setting>& commonSettings() {
  static const std::vector<Setting> settings = {
      withDefault(numberRow("gravity", "g_gravity", 0, 5000), "800"),
      withDefault(numberRow("speed", "g_speed", 0, 2000), "320"),
      withDefault(numberRow("knockback", "g_knockback", 0, 100000), "1000"),
      withDefault(boolRow("friendly_fire", "g_friendlyFire"), "1"),
      withDefault(numberRow("timelimit", "timelimit", 0, 300), "0"),
  };
  return settings;
}

const std::vector<GameTypeRow>& baseGameTypes() {
  static const std::vector<GameTypeRow> types = {
      {"objective", 2},
      {"stopwatch", 3},
      {"campaign", 4},
      {"lms", 5},
  };
  return types;
}

// The answer is about the cvar alone. It does not depend on the running mod, and for a bit setting
// the whole cvar counts, so "g_misc" is kept whichever of its bits is meant.
bool keptSetting(std::string_view cvar) {
  std::string name = toLower(cvar);
  auto keptIn = [&](const std::vector<Setting>& settings) {
    for (const Setting& s : settings) {
      if (s.Kept && toLower(s.Cvar) == name) return true;
    }
    return false;
  };
  if (keptIn(commonSettings())) return true;
  for (const ModEntry& entry : modRows()) {
    if (keptIn(entry.row->settings)) return true;
  }
  return false;
}

}  // namespace zarvo::control
