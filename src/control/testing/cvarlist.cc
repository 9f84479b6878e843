/*
 * Writes a line for each cvar and then the count lines, in the stock layout for kETDed and in ET:
 * Legacy's for any other pattern; std::map makes the lines come out sorted by name.
 */
#include "control/testing/cvarlist.h"

#include <fmt/format.h>

namespace zarvo::control::testing {

std::string cvarlist(etproto::CvarPattern engine, const std::map<std::string, std::string>& cvars) {
  std::string out;
  for (const auto& [name, value] : cvars) {
    if (engine == etproto::CvarPattern::kETDed) {
      out += fmt::format("S   A   {} \"{}\"\n", name, value);
    } else {
      // A name longer than 35 characters is not cut; it pushes the value to the right.
      out += fmt::format("S    A       {:<35} \"{}\" - \"{}\"\n", name, value, value);
    }
  }
  if (engine == etproto::CvarPattern::kETDed) {
    out += fmt::format("\n{} total cvars\n{} cvar indexes\n", cvars.size(), cvars.size());
  } else {
    out += fmt::format("\n{} total cvars, {} selected cvars\n{} cvar indexes\n", cvars.size(),
                       cvars.size(), cvars.size());
  }
  return out;
}

}  // namespace zarvo::control::testing
