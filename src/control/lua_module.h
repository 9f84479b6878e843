// zarvo's Lua module for No Quarter, "zarvo.lua", which gives god mode: its
// bytes as built into the program, the signature the game checks it
// against, the lists of the game's Lua cvars with the module in them, and
// the writing of the module into the mod's folder. The mod switch writes
// the module; game control (control.h) lists it and drives it.
//
//   if (modRow(mod).god) Status s = WriteLuaModule(home + "/" + mod);
//   std::string listed = lua("a.lua zarvo.lua b.lua", false);   // "a.lua b.lua"
//   std::string accepted = allowed("A1B2...");   // the list and the module's signature
//
// Pure functions over constant data, safe from any thread; WriteLuaModule
// touches the file system.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::control {

// The module's file name, in the mod's folder and in lua_modules.
inline constexpr std::string_view kLuaModuleFile = "zarvo.lua";

// The module's bytes, exactly as written into the mod's folder.
std::string_view LuaModule();

// The SHA-1 digest of `bytes` as 40 upper-case hexadecimal digits: the
// form of the game's lua_allowedModules.
std::string signature(std::string_view bytes);
// The signature of LuaModule().
const std::string& moduleSignature();

// The words of the lua_modules value `list` without those that are exactly
// "zarvo.lua", then "zarvo.lua" when `add`, joined by single blanks.
std::string lua(std::string_view list, bool add);

// The words of the lua_allowedModules value `list` joined by single
// blanks, followed by the module's signature when the list is not empty
// (an empty list accepts every module), lacks the signature (compared
// ignoring case) and stays under 256 characters with it; otherwise the
// words as they are.
std::string allowed(std::string_view list);

// Makes `folder` (made with mode 0755 when missing, its parent must exist)
// hold the module as "zarvo.lua" byte for byte: the file is replaced
// (mode 0644, atomically) only when its content differs or it cannot be
// read. Errors: the folder's creation error, the write error.
[[nodiscard]] Status WriteLuaModule(const std::string& folder);

}  // namespace zarvo::control
