// Omni-bot's own configuration file, "omni-bot.cfg" in et/user under the
// bot program's folder: an INI text whose values game control shows as the
// bot settings.
//
//   BotSections file = readBots(cvars["omnibot_path"]);
//   file["ServerManager"]["minbots"];   // "2"
//
// Pure functions over the file system, safe from any thread.
#pragma once

#include <map>
#include <string>

#include "control/console.h"

namespace zarvo::control {

// Section name (as written) -> lower-case key -> value; lines before any
// section belong to the section "".
using BotSections = std::map<std::string, std::map<std::string, std::string>>;

// The sections of "<folder>/et/user/omni-bot.cfg"; none when it cannot be
// read. Lines are trimmed; "[name]" starts a section (the final "]" may be
// missing); "key = value" belongs to the current one; other lines are
// ignored.
BotSections readBots(const std::string& folder);

// How many bots the server can hold: sv_maxclients minus one, or 64 when
// it is no number or below 2.
int botSlots(const Cvars& cvars);

}  // namespace zarvo::control
