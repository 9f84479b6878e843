// Mod discovery and the mod chosen in the web interface.
//
// A mod is a folder beside etmain holding the mod's server game library,
// built for 32-bit x86 ("qagame.mp.i386.so"), 64-bit x86-64
// ("qagame.mp.x86_64.so") or both; an engine loads the one of its own
// machine.
// `Discover` lists the installed mods, `Pick` chooses the one to run, and
// `Choice` keeps the web interface's choice in a one-line file so that it
// survives restarts.
//
//   auto installed = mods::Discover(opts.Base, opts.Home);
//   mods::Choice choice{opts.Home + "/mod"};
//   std::string name = mods::Pick(choice.Load().value_or(""), "legacy", installed,
//                                 opts.Module());
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::mods {

// The server library file names, one per machine, in this order.
inline constexpr std::string_view kModules[] = {"qagame.mp.i386.so", "qagame.mp.x86_64.so"};

struct Mod {
  std::string Name;                  // folder name, also the value of fs_game
  std::string Dir;                   // the folder's path
  std::string Description;           // first non-blank line of description.txt, or empty
  std::vector<std::string> Modules;  // which of kModules it holds, in that order

  // Whether it holds that server library.
  bool Has(std::string_view module) const;

  bool operator==(const Mod&) const = default;
};

// The mods of the home folder, then of the base folder (home wins on equal
// names), sorted by name. A mod is a real folder (not a symbolic link), not
// "etmain", holding one of kModules as a regular file (links followed),
// whatever the engine's machine: a mod of the other machine is listed so
// that the install checks can say what to do rather than the mod seeming
// absent. Folders that cannot be read are skipped.
std::vector<Mod> Discover(const std::string& base, const std::string& home);

// The first of chosen, preferred and "legacy" that names a discovered mod;
// else the first discovered mod holding `module` (the engine's server
// library name); else the first discovered mod; else empty.
std::string Pick(std::string_view chosen, std::string_view preferred, const std::vector<Mod>& mods,
                 std::string_view module);

// The mod choice file: the chosen mod's name and a line feed.
struct Choice {
  std::string Path;

  // The chosen name, trimmed; empty without error when the file is missing.
  Result<std::string> Load() const;
  // Replaces the file atomically (".mod-" temporary file, mode 0644); on
  // failure the old file stays as it was.
  Status Save(std::string_view name) const;
};

}  // namespace zarvo::mods
