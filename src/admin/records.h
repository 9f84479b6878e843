// The records the admin systems show: admin levels, the players who hold
// them, the flags a level grants and how a level's flags text reads, and
// the custom commands of the shrubbot file. The API writes them as JSON:
//
//   nlohmann::ordered_json j = system.Flags();   // [{"flag": "a", ...}, ...]
//
// Plain values, safe to copy between threads.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

namespace zarvo::admin {

// An admin level.
struct Level {
  int Level = 0;
  std::string Name;
  std::string Flags;  // the level's flags as the system writes them

  bool operator==(const struct Level&) const = default;
};

// A player (by GUID) who holds an admin level.
struct User {
  std::string GUID;
  std::string Name;
  int Level = 0;

  bool operator==(const User&) const = default;
};

// One item of a level's flags text.
struct Token {
  std::string Text;     // the item as written
  std::string Flag;     // the table flag it names; empty when none
  bool Denied = false;  // the item takes the flag away

  bool operator==(const Token&) const = default;
};

// The kinds of flag.
inline constexpr std::string_view kKindCommand = "command";
inline constexpr std::string_view kKindPrivilege = "privilege";
inline constexpr std::string_view kKindSpecial = "special";

// One row of a system's flag table.
struct Flag {
  std::string Flag;
  std::string Kind;                   // kKindCommand, kKindPrivilege or kKindSpecial
  std::vector<std::string> Commands;  // the admin commands it grants
  std::string Description;

  bool operator==(const struct Flag&) const = default;
};

// A custom command of the shrubbot file, offered to game control.
struct Command {
  std::string Name;
  std::string Description;
  int Params = 0;  // number of arguments

  bool operator==(const Command&) const = default;
};

// JSON forms, keys in the order of the fields: Level {"level", "name",
// "flags"}; User {"guid", "name", "level"}; Token {"text", "flag",
// "denied"}, "flag" left out when empty and "denied" when false; Flag
// {"flag", "kind", "commands", "description"}, "commands" left out when
// empty; Command {"name", "description", "params"}.
void to_json(nlohmann::ordered_json& j, const Level& level);
void to_json(nlohmann::ordered_json& j, const User& user);
void to_json(nlohmann::ordered_json& j, const Token& token);
void to_json(nlohmann::ordered_json& j, const Flag& flag);
void to_json(nlohmann::ordered_json& j, const Command& command);

}  // namespace zarvo::admin
