// Answers to "cvarlist" in the forms of both engines, for game control's
// tests.
//
//   console.answer("cvarlist", cvarlist(etproto::CvarPattern::kETLDed,
//                                       {{"g_gravity", "800"}}));
#pragma once

#include <map>
#include <string>

#include "etproto/console.h"

namespace zarvo::control::testing {

// The listing of `cvars` (names as the game spells them) in the form of the
// engine that `engine` reads: the stock engine's seven flag columns and
// `name "value"`, or ET: Legacy's twelve flag columns, the name padded to
// 35, the value, "-" or "^3!" and the default (here the value itself); then
// each engine's count lines.
std::string cvarlist(etproto::CvarPattern engine, const std::map<std::string, std::string>& cvars);

}  // namespace zarvo::control::testing
