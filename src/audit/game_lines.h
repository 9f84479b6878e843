// The kicks and bans the mod's admins make in the game, read from the
// game's console: a player's chat line that is an admin command of
// shrubbot (No Quarter, etpub, silEnT) or Jaymod,
//
//   say: ^1Big ^2Wolf: !ban 3 camping
//
// gives the entry {source "game", who "Big Wolf", from "game", what "!ban",
// params "3 camping"}. The console shows the command, not whether the mod
// allowed it: the entry has no status.
#pragma once

#include <optional>
#include <string_view>

#include "audit/trail.h"

namespace zarvo::audit {

// The admin commands recorded.
inline constexpr std::string_view kGameCommands[] = {"kick", "ban", "unban", "tempban"};

// The entry of a console line (without the engine's time prefix) that is a
// player's chat ("say: ", "sayteam: ", "saybuddy: ") holding one of the
// commands, when the running mod has an admin system; nothing for any other
// line, and nothing at all when `admin_system` is false.
std::optional<Entry> gameEntry(std::string_view line, Time at, bool admin_system);

}  // namespace zarvo::audit
