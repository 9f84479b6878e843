// Mod discovery and the mod chosen in the web interface.
//
// A mod is a folder beside etmain holding the mod's server game library.
// `Discover` lists the installed mods, `Pick` chooses the one to run, and
// `Choice` keeps the web interface's choice in a one-line file so that it
// survives restarts.
//
//   auto installed = mods::Discover(opts.Base, opts.Home);
//   mods::Choice choice{opts.Home + "/mod"};
//   std::string name = mods::Pick(choice.Load().value_or(""), "legacy", installed);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::mods {

struct Mod {
  std::string Name;         // folder name, also the value of fs_game
  std::string Dir;          // the folder's path
  std::string Description;  // first non-blank line of description.txt, or empty

  bool operator==(const Mod&) const = default;
};

// The mods of the home folder, then of the base folder (home wins on equal
// names), sorted by name. A mod is a real folder (not a symbolic link), not
// "etmain", holding "qagame.mp.i386.so" as a regular file (links followed).
// Folders that cannot be read are skipped.
std::vector<Mod> Discover(const std::string& base, const std::string& home);

// The first of chosen, preferred and "legacy" that names a discovered mod;
// else the first discovered mod; else empty.
std::string Pick(std::string_view chosen, std::string_view preferred, const std::vector<Mod>& mods);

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
