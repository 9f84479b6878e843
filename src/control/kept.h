// The choices that outlive a launch of the game (the server's name, message
// of the day, download server, players in god mode, zarvo's Lua module
// lists, kept settings and the game type's rotation) and the store that
// keeps them: a configuration file the engine executes at every launch,
// after the server's own.
//
//   Result<Kept> kept = keeper.Load();
//   kept->Settings["g_doublejump"] = "1";
//   Status s = keeper.Save(*kept);
//   console.Exec(ctx, keeper.Exec());     // "exec zarvo.cfg"
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo::control {

// Lines of the message of the day.
inline constexpr size_t kMotdLines = 6;

// Every field has an initializer, so that a designated initializer may
// leave any of them out.
struct Kept {
  std::string Name{};                                         // sv_hostname; empty: not kept
  std::optional<std::array<std::string, kMotdLines>> Motd{};  // absent: not kept
  std::optional<std::string> Download{};  // download base address, empty: off; absent: not kept
  std::vector<std::string> Gods{};        // GUIDs of the players in god mode
  std::map<std::string, std::string> Settings{};  // lower-case cvar -> value
  std::string LuaModules{};                       // the value kept for lua_modules
  bool LuaKept = false;                           // LuaModules is kept, even empty
  std::vector<std::string> ModulesOff{};          // ids of zarvo's Lua modules turned off
  std::string LuaAllowed{};                       // lua_allowedModules; empty: not kept
  std::vector<std::string> Rotation{};            // console lines of the rotation; empty: not kept

  bool operator==(const Kept&) const = default;
};

// The store of the kept record. Implementations are safe for concurrent
// use; a reader never sees half a save.
class Keeper {
 public:
  virtual ~Keeper() = default;

  // The console command that executes the kept file ("exec zarvo.cfg").
  virtual std::string Exec() const = 0;
  // The kept record; an empty one when nothing is kept yet. Errors: the
  // store's read error.
  virtual Result<Kept> Load() const = 0;
  // Replaces the kept record whole. Errors: the store's write error, the
  // old record staying in place.
  virtual Status Save(const Kept& kept) = 0;
};

}  // namespace zarvo::control
