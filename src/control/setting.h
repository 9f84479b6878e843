// A setting of the game: one row of the settings tables (a cvar, or one bit
// of an integer cvar, that the API shows and changes) and the rules that
// read the game's value, check a new value and write it back.
//
//   const Setting& row = ...;                        // double_jump on Jaymod
//   read(row, "7") == "1";                           // bit 1 of g_misc
//   write(row, "6", "1") == "7";
//   number(height, "2.50") == "2.5";                 // two decimals at most
//
// Plain values and pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvo::control {

// The kinds of setting.
inline constexpr std::string_view kKindBool = "bool";
inline constexpr std::string_view kKindNumber = "number";

struct Setting {
  std::string ID{};
  std::string Cvar{};  // as the game spells it
  std::string Kind{};  // kKindBool or kKindNumber
  int Min = 0;
  int Max = 0;
  int Decimals = 0;       // digits a number may have after the point; 0: integers
  std::string Value{};    // the game's value as read; empty in the tables
  std::string Initial{};  // where a reset goes, as read; empty in the tables
  bool Kept = false;      // kept for the next launches
  int bit = 0;            // when non-zero, the setting is this bit of an integer cvar
  std::string def{};      // the cvar's default: where a reset goes when the config sets nothing

  bool operator==(const Setting&) const = default;
};

// The setting's value in the game's raw cvar text. A bool is "1" when the
// raw text, read as a decimal integer (0 when not one), is non-zero (with a
// bit: has the bit set), else "0". A number with decimals is written in its
// shortest plain decimal form ("1.400000" gives "1.4", "2" stays "2") when
// the raw text is a floating-point number; otherwise it is the raw text.
std::string read(const Setting& setting, std::string_view raw);

// A new value of a number setting, checked: with decimals, a floating-point
// number within [Min, Max] with at most Decimals digits after the point in
// its shortest form, which is returned ("1.50" gives "1.5"); without, a
// decimal integer (optional sign, no blanks) within [Min, Max], returned
// unchanged. nullopt when refused.
std::optional<std::string> number(const Setting& setting, std::string_view text);

// The cvar text that sets the setting to `value` given the cvar's current
// text: the value itself, or for a bit setting the current integer (0 when
// not one) with the bit set (value "1") or cleared (anything else).
std::string write(const Setting& setting, std::string_view current, std::string_view value);

// The cvar text that puts back `value`, a whole earlier cvar text: the value
// itself, or for a bit setting the current text with only the bit changed to
// the bit of `value`.
std::string restore(const Setting& setting, std::string_view current, std::string_view value);

}  // namespace zarvo::control
