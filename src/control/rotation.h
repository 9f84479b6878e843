// The game's map rotation as console scripts: the chain of cvars that each
// load a map and point "nextmap" at the next script with "vstr". Game
// control reads the chain to tell the next map and the maps of the
// rotation, and writes a chain of its own when the game type is set.
//
//   nextMap(cvars);                             // "radar" when nextmap is "vstr d3"
//   followRotation(cvars, "d1");                // {"oasis", "battery", ...}
//   rotation("objective", 2, {"oasis", "battery"});
//     // set d1 "set g_gametype 2 ; map oasis ; set nextmap vstr d2", ..., "vstr d1"
//
// Pure functions, safe from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/console.h"

namespace zarvo::control {

// The maps of the stock game, always installed, and the rotation used when
// neither the game nor its configuration defines one.
const std::vector<std::string>& stockMaps();
const std::vector<std::string>& defaultRotation();
// The campaigns of the campaign game type, in order.
const std::vector<std::string>& campaigns();

// Whether `name` may go into a map command: one or more of A-Z, a-z, 0-9,
// "_", ".", "+" and "-".
bool validMapName(std::string_view name);

// The map that the "nextmap" cvar's script loads: the second word of the
// script's first ";"-piece that is exactly "map <name>". Empty when
// "nextmap" is no "vstr <script>" or the script loads no map; a "vstr"
// inside the script is not followed.
std::string nextMap(const Cvars& cvars);

// The maps loaded along the chain of scripts that starts at the script
// `start`: each script's "map <name>" pieces (valid names, each map once,
// case ignored) and its last "set nextmap vstr <script>". Stops at a
// missing or already visited script, and after 256 scripts.
std::vector<std::string> followRotation(const Cvars& cvars, std::string_view start);

// The console lines of a rotation for the game type `id` whose g_gametype
// is `value`: the "set" lines of the scripts d1, d2, ... then the line that
// starts the chain. Stopwatch restarts each map once before the next;
// campaign goes through the two campaigns and ignores `maps`. Precondition:
// every map is a valid name; `maps` is not empty unless `id` is campaign.
std::vector<std::string> rotation(std::string_view id, int value,
                                  std::span<const std::string> maps);

}  // namespace zarvo::control
