// The operations every mod's admin system offers the API: its flag table,
// its levels and users, level changes by GUID or by slot, and the kick.
// The mod switch builds the system of the running mod (Shrubbot for No
// Quarter, Jaymod for Jaymod) and the API asks it for the current one:
//
//   Result<std::vector<User>> users = system.Users(ctx);
//   Status s = system.SetGUIDLevel(ctx, guid, 5);
//   if (!s && is(s.error(), ErrUnknownLevel)) ...   // 400
//
// Implementations are safe for concurrent use.
#pragma once

#include <map>
#include <string_view>
#include <vector>

#include "admin/errors.h"
#include "admin/records.h"
#include "base/context.h"
#include "base/error.h"

namespace zarvo::admin {

class System {
 public:
  virtual ~System() = default;

  // The system's flag table, in its fixed order.
  virtual std::vector<Flag> Flags() const = 0;
  // Kicks the player in `slot` (0 to 63, else ErrBadSlot) with a reason
  // (cleaned; may be empty). Errors: the console's (ErrNotRunning with the
  // game down) or a CommandError when the game refuses.
  virtual Status Kick(const Context& ctx, int slot, std::string_view reason) = 0;
  // The admin levels, in the system's order.
  virtual Result<std::vector<Level>> Levels() = 0;
  // Gives the player with `guid` (32 letters or digits, else ErrBadGUID)
  // the admin level `level` (a level of Levels, else ErrUnknownLevel; 0
  // takes the admin level away).
  virtual Status SetGUIDLevel(const Context& ctx, std::string_view guid, int level) = 0;
  // Gives the player in `slot` (ErrBadSlot) the admin level `level`
  // (ErrUnknownLevel). A refusal of the game is a CommandError.
  virtual Status SetSlotLevel(const Context& ctx, int slot, int level) = 0;
  // The admin level of each connected player, by slot.
  virtual Result<std::map<int, int>> SlotLevels(const Context& ctx) = 0;
  // How a level's flags text reads, item by item.
  virtual std::vector<Token> Tokens(std::string_view flags) const = 0;
  // The players who hold an admin level, in the system's order.
  virtual Result<std::vector<User>> Users(const Context& ctx) = 0;
};

}  // namespace zarvo::admin
