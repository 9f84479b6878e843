// The flag table of Jaymod, as the mod names its privileges.
#include <array>
#include <string_view>

#include "admin/jaymod.h"

namespace zarvo::admin {

namespace {

// Holds views rather than strings so that the table can be constexpr; the views point to string
// literals, which live as long as the program. Rows are filled by position and the three members
// have the same type, so two swapped columns would still compile.
struct FlagRow {
  // The spelling here is the one Jaymod::Tokens reports: an acl word "c/KICK" is matched ignoring
  // case and comes back as "C/kick". Two rows differing only in case would both match, and the
  // later one would win.
  std::string_view flag;
  // Follows the prefix of the flag: kKindCommand for "C/", kKindPrivilege for "B/" and
  // kKindSpecial for "@". Nothing derives or checks this, so a new row must keep the two in step
  // by hand.
  std::string_view kind;
  std::string_view description;
};

// The size must change with the rows. One row too many does not compile, but one too few does: the
// places left over are filled with empty views, and jaymodFlags would return them as flags without
// a name. The count is made up of 73 command rows, 9 behaviour rows and 3 special ones. Rows stand
// in groups, and their order is the order callers get.
constexpr std::array<FlagRow, 85> kFlagRows = {{
    {"C/about", kKindCommand,
     "Shows information about the version of Jaymod that is currently installed (always granted)"},
    {"C/admintest", kKindCommand, "Displays your current admin level (always granted)"},
    {"C/ban", kKindCommand, "Ban an online player"},
    {"C/baninfo", kKindCommand, "Show ban details"},
    {"C/banlist", kKindCommand, "List banned users"},
    {"C/banuser", kKindCommand, "Ban a user. Useful for banning players which are not connected"},
    {"C/cancelvote", kKindCommand, "Voids the current vote"},
    {"C/chicken", kKindCommand, "Call a player a chicken"},
    {"C/crazygravity", kKindCommand,
     "Change to a new random gravity every 30 seconds. No argument reports status"},
    {"C/crybaby", kKindCommand, "Make a player cry like a baby"},
    {"C/dbload", kKindCommand, "Reload (read & merge) the Admin System database files"},
    {"C/dbsave", kKindCommand, "Save the in-memory Admin System database to disk"},
    {"C/disorient", kKindCommand, "Disorients (flips) a player's view"},
    {"C/finger", kKindCommand, "Get information about a player"},
    {"C/fling", kKindCommand, "Fling a player randomly into the air"},
    {"C/flinga", kKindCommand, "Fling all players randomly into the air"},
    {"C/ftime", kKindCommand, "Shows the current Central Time in a FUN way"},
    {"C/glow", kKindCommand, "All players emit a colored glow. No argument reports status"},
    {"C/help", kKindCommand,
     "Show all Admin System commands you are authorized to use, and gives descriptions (always "
     "granted)"},
    {"C/kick", kKindCommand, "Kick a player off the server"},
    {"C/launch", kKindCommand, "Launch a player straight up"},
    {"C/launcha", kKindCommand, "Launch all players straight up"},
    {"C/levadd", kKindCommand, "Create a new admin level"},
    {"C/levdelete", kKindCommand, "Remove the admin level specified by LEVEL"},
    {"C/levedit", kKindCommand, "Edit an admin level"},
    {"C/levinfo", kKindCommand, "Show admin level details"},
    {"C/levlist", kKindCommand, "List admin levels in database"},
    {"C/listplayers", kKindCommand,
     "Display all players connected, their client numbers and admin levels"},
    {"C/lock", kKindCommand, "Lock a team so players cannot enter it"},
    {"C/lol", kKindCommand, "Rain grenades from the sky"},
    {"C/lsplayers", kKindCommand,
     "Display all players connected, their client numbers and admin levels"},
    {"C/mute", kKindCommand,
     "Mute someone so he/she cannot talk. No voice commands, nor chat, nor admin commands"},
    {"C/news", kKindCommand, "Plays the 'news' for the current or specified map"},
    {"C/nextmap", kKindCommand, "Ends the current map and advances to the next map"},
    {"C/orient", kKindCommand, "Orients a player's view"},
    {"C/page", kKindCommand,
     "Show a page# from the last command which produced long output (always granted)"},
    {"C/pants", kKindCommand, "Strip a player of their pants"},
    {"C/panzerwar", kKindCommand, "A panzerfaust frag-fest. No argument reports status"},
    {"C/pause", kKindCommand, "Pause the game"},
    {"C/pip", kKindCommand, "Make players glitter like a little elf"},
    {"C/pop", kKindCommand, "Let all players pop off their helmets"},
    {"C/putteam", kKindCommand, "Put a specific player on a different team"},
    {"C/rename", kKindCommand, "Change a specific player's name"},
    {"C/reset", kKindCommand,
     "Restart the current map and also reset XP to what it was when map started"},
    {"C/resetmyxp", kKindCommand, "Completely reset your own XP"},
    {"C/resetxp", kKindCommand, "Completely reset a specific player's XP"},
    {"C/restart", kKindCommand,
     "Restart the current map and keep all of the XP gained during the map"},
    {"C/revive", kKindCommand, "Revive yourself, or revive a different player"},
    {"C/seen", kKindCommand, "Find the last time a specific admin was seen on the server"},
    {"C/setlevel", kKindCommand, "Change a specific player's admin level"},
    {"C/shake", kKindCommand,
     "Make players screen shake for a chosen period of time. Default is 1 second"},
    {"C/shuffle", kKindCommand, "Shuffles the teams based on the rate of XP gain"},
    {"C/slap", kKindCommand, "Slap players around"},
    {"C/smite", kKindCommand, "Set players on fire"},
    {"C/sniperwar", kKindCommand, "A sniper shootout. No argument reports status"},
    {"C/spec", kKindCommand,
     "Instantly switch to Spectator team and follow the specified player (always granted)"},
    {"C/spec999", kKindCommand, "Put everyone with 999 ping to Spectator team"},
    {"C/splat", kKindCommand, "Make a specified player go Splat!"},
    {"C/splata", kKindCommand, "M-m-m-monster splat...!"},
    {"C/status", kKindCommand, "Server status"},
    {"C/swap", kKindCommand,
     "Put all Axis on Allies, and all Allies on Axis. Spectators stay Spectator"},
    {"C/throw", kKindCommand, "Throw a specific player straight ahead"},
    {"C/throwa", kKindCommand, "Throw all players straight ahead"},
    {"C/time", kKindCommand, "Shows the current local (server) time (always granted)"},
    {"C/unban", kKindCommand, "Unban a specific player"},
    {"C/unlock", kKindCommand, "Unlock a team so players can enter it again"},
    {"C/unmute", kKindCommand, "Allow a player to talk again"},
    {"C/unpause", kKindCommand, "Unpause the game"},
    {"C/uptime", kKindCommand, "Displays how long the server has been running (always granted)"},
    {"C/userdelete", kKindCommand, "Remove the user specified by USERID"},
    {"C/useredit", kKindCommand, "Edit a user"},
    {"C/userinfo", kKindCommand, "Show user details"},
    {"C/userlist", kKindCommand, "List users in database"},
    {"B/balanceImmunity", kKindPrivilege, "switches to any team, whatever the team balance"},
    {"B/banPermanent", kKindPrivilege, "bans without a duration (permanent)"},
    {"B/censorImmunity", kKindPrivilege, "not censored nor flood protected"},
    {"B/commandChat", kKindPrivilege, "runs commands from the team and fireteam chats"},
    {"B/commandSilent", kKindPrivilege, "runs commands silently from the console (/!command)"},
    {"B/reasonNone", kKindPrivilege, "kicks or bans without a reason"},
    {"B/specChat", kKindPrivilege, "sees every team, fireteam and private chat as a spectator"},
    {"B/voteAny", kKindPrivilege, "calls a vote at any time, even when disabled"},
    {"B/voteImmunity", kKindPrivilege,
     "cannot be kicked, vote-muted, dropped for inactivity or complained against"},
    {"@all", kKindSpecial, "every privilege"},
    {"@behaviors", kKindSpecial, "every behavior privilege (B/...)"},
    {"@commands", kKindSpecial, "every command privilege (C/...)"},
}};

}  // namespace

// Builds a new vector of owned strings at each call, so a caller may change or keep its copy
// without touching the table. Jaymod::Tokens therefore calls it once, ahead of its loop over the
// words, instead of copying 85 rows for each word. The table is constant and the vector local, so
// concurrent calls share nothing that changes.
std::vector<Flag> jaymodFlags() {
  std::vector<Flag> flags;
  // The final size is known, so the vector is allocated once and the strings are not moved while
  // it grows.
  flags.reserve(kFlagRows.size());
  for (const FlagRow& row : kFlagRows) {
    // The explicit std::string is needed because a string_view does not convert to a string by
    // itself. Commands stays empty even for "C/" rows, so a reader of the table takes the command
    // from the flag: "C/kick" stands for "!kick".
    flags.push_back(Flag{.Flag = std::string(row.flag),
                         .Kind = std::string(row.kind),
                         .Commands = {},
                         .Description = std::string(row.description)});
  }
  return flags;
}

}  // namespace zarvo::admin
