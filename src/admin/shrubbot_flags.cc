// The flag table of shrubbot, as No Quarter grants the flags.
#include <array>
#include <string_view>

#include "admin/shrubbot.h"

namespace zarvo::admin {

namespace {

// One row of the table below. The views point at constant text, so a row owns nothing and the
// whole table is built at compile time.
struct FlagRow {
  std::string_view flag;
  std::string_view kind;
  // shrubbotFlags splits this at single blanks, so two blanks in a row would yield an empty
  // command name. Empty for a flag that stands for no command.
  std::string_view commands;  // blank-separated
  std::string_view description;
};

// Flags are case-sensitive: "c" cancels a vote, "C" shows the time. The row order is the order
// shrubbotFlags returns: letters, digits, then the special characters. The size is written out, so
// a row added without raising 56 does not compile, while a size too large compiles and leaves
// empty rows at the end, which would come out as flags without a character.
constexpr std::array<FlagRow, 56> kFlagRows = {{
    {"a", kKindCommand, "admintest", "display your current admin level"},
    {"A", kKindCommand, "slap", "give a player a specified amount of damage"},
    {"b", kKindCommand, "ban banguid unban",
     "ban a player by IP and GUID, or by GUID, and lift bans"},
    {"B", kKindCommand, "showbans", "display the active bans"},
    {"c", kKindCommand, "cancelvote", "cancel the vote taking place"},
    {"C", kKindCommand, "time", "display the local time"},
    {"d", kKindCommand, "disorient orient", "flip a player's view, and flip it back"},
    {"e", kKindCommand, "give", "give a player something"},
    {"E", kKindCommand, "freeze unfreeze", "freeze players, and let them move again"},
    {"f", kKindCommand, "finger", "give specific information about a player"},
    {"g", kKindCommand, "gib", "instantly gib a player"},
    {"G", kKindCommand, "readconfig", "reload the shrubbot config file and refresh the user flags"},
    {"h", kKindCommand, "help", "display the commands available, or help on one"},
    {"i", kKindCommand, "listplayers", "list the connected players, their slots and admin levels"},
    {"I", kKindCommand, "listteams", "display info about the teams"},
    {"j", kKindCommand, "rocket", "have a rocket shoot from a player"},
    {"J", kKindCommand, "ammopack medpack",
     "spawn an ammo or health pack out of a player with enough charge"},
    {"k", kKindCommand, "kick", "kick a player with an optional reason"},
    {"K", kKindCommand, "lock unlock",
     "lock one or all teams from players joining, and unlock them"},
    {"L", kKindCommand, "fling", "fling a player in a random direction"},
    {"m", kKindCommand, "mute unmute", "mute a player, and unmute them"},
    {"M", kKindCommand, "resetmyxp", "reset your own XP"},
    {"n", kKindCommand, "nextmap", "load the next map"},
    {"N", kKindCommand, "rename", "rename a player"},
    {"o", kKindCommand, "glow", "make players glow"},
    {"p", kKindCommand, "put", "move a player to a team"},
    {"P", kKindCommand, "spec999", "move the 999 pingers to the spectators"},
    {"r", kKindCommand, "reset", "reset the current match"},
    {"R", kKindCommand, "warn", "warn a player with a reason"},
    {"s", kKindCommand, "setlevel", "set the admin level of a player"},
    {"S", kKindCommand, "shuffle", "shuffle the teams to even them"},
    {"t", kKindCommand, "pants", "remove a player's pants"},
    {"T", kKindCommand, "disguise", "give a player the disguise of a class"},
    {"u", kKindCommand, "uptime", "display the server uptime"},
    {"U", kKindCommand, "burn poison", "burn or poison a player, taking some of their health"},
    {"v", kKindCommand, "revive", "revive a dead player"},
    {"V", kKindCommand, "passvote", "pass the vote taking place"},
    {"w", kKindCommand, "swap", "swap the teams"},
    {"W", kKindCommand, "news", "play a map's news reel"},
    {"X", kKindCommand, "resetxp", "reset a player's XP"},
    {"z", kKindCommand, "pip pop", "show sparks around players, pop their helmets"},
    {"Z", kKindCommand, "pause unpause", "pause the game for all players, and resume it"},
    {"0", kKindPrivilege, "", "not kicked nor put spectator for inactivity"},
    {"1", kKindPrivilege, "", "cannot be vote-kicked, vote-muted or complained against"},
    {"2", kKindPrivilege, "", "not auto-censored nor spam protected"},
    {"3", kKindPrivilege, "", "runs commands silently in the console (/!command)"},
    {"4", kKindPrivilege, "", "sees the Axis and Allies team chats as a spectator"},
    {"5", kKindPrivilege, "", "switches teams at any time, whatever the team balance"},
    {"6", kKindPrivilege, "", "kicks or bans without a reason"},
    {"7", kKindPrivilege, "", "calls a vote at any time"},
    {"8", kKindPrivilege, "", "bans without a time limit (permanent)"},
    {"9", kKindPrivilege, "", "runs shrubbot commands from the team and fireteam chats"},
    {"*", kKindSpecial, "", "every flag, except ! and @"},
    {"!", kKindSpecial, "", "immune to every shrubbot command"},
    {"@", kKindSpecial, "", "shown as level 0, without alias, in !listplayers"},
    {"?", kKindSpecial, "", "not allowed to call votes"},
}};

}  // namespace

// Copies the table into records that own their strings, in table order, and splits the commands of
// each row into a list. The result is built anew on each call, so a caller may change it without
// touching the table or another caller's copy.
std::vector<Flag> shrubbotFlags() {
  std::vector<Flag> flags;
  flags.reserve(kFlagRows.size());
  for (const FlagRow& row : kFlagRows) {
    // A std::string is made from a string_view only explicitly, hence the conversions. Commands
    // starts empty and stays so for privileges and special flags, whose rows name no command.
    Flag f{.Flag = std::string(row.flag),
           .Kind = std::string(row.kind),
           .Commands = {},
           .Description = std::string(row.description)};
    std::string_view rest = row.commands;
    // Takes one command off the front per turn. "ban banguid unban" has its first blank at 3,
    // giving "ban"; the rest "banguid unban" has it at 7, giving "banguid"; "unban" has none and
    // ends the loop.
    while (!rest.empty()) {
      size_t blank = rest.find(' ');
      // For the last command blank is npos, and substr(0, npos) takes all that is left.
      f.Commands.emplace_back(rest.substr(0, blank));
      // npos needs its own case: npos + 1 wraps to 0, so substr would hand back the same text and
      // the loop would not end.
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    // f is not used after this, so its strings and command list are moved instead of copied.
    flags.push_back(std::move(f));
  }
  return flags;
}

}  // namespace zarvo::admin
