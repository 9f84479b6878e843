// The game server's configuration, read the way the engine reads it.
//
// Finds a configuration file along the engine's search path, runs its
// commands with the engine's rules (commands.h), follows nested `exec`s and
// records every `set`-family assignment with the file it came from. It never
// talks to the engine and never writes a file. Used for the lock password,
// the shrubbot file name, the download address, the control's configured
// values and the install checks.
//
//   Result<Config> cfg = Load("/usr/lib/et", "/var/lib/et", "legacy", "server.cfg");
//   if (cfg) std::optional<std::string> pw = Get(*cfg, "g_password");
//
// All functions are safe to call from several threads at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "etserver/options.h"

namespace zarvo::etcfg {

// Nested `exec`s deeper than this fail the load (an exec loop ends here).
inline constexpr int kMaxDepth = 16;
// Limits of one load, far above any real configuration, so that a hostile
// set of files (an exec fan-out, huge files) ends with an error instead of
// running for hours: the number of files executed and their bytes in all.
inline constexpr int kMaxFiles = 1024;
inline constexpr size_t kMaxBytes = size_t{64} << 20;

struct Cvar {
  std::string Value;
  std::string File;  // path of the file whose assignment set it last

  bool operator==(const Cvar&) const = default;
};

struct Config {
  std::map<std::string, Cvar> Cvars;  // by lower-case name
  std::vector<std::string> Files;     // paths read, in order, the first first
  // Files named by an `exec` and found in no folder, with the ".cfg" that
  // was added, in order of appearance.
  std::vector<std::string> Missing;
};

// Where the engine looks for configuration files.
struct SearchPath {
  std::string Base;  // fs_basepath
  std::string Home;  // fs_homepath
  std::string Mod;   // fs_game; empty or "etmain" for none
};

// The folders searched, in order: home/mod and base/mod for a mod other
// than etmain, then home/etmain and base/etmain.
std::vector<std::string> Dirs(const SearchPath& search);

// The path of the first folder of Dirs holding `name` as a regular file
// (symbolic links followed), or nullopt.
std::optional<std::string> Find(const SearchPath& search, std::string_view name);

// Reads `name` and every file it executes. Errors:
//   - "<name>: file does not exist in <dirs>" (zarvo::ErrNotExist) when the
//     file is in no folder of Dirs;
//   - a nested file's read error ("open <path>: ...", "read <path>: ...");
//   - "<path>: exec nested more than 16 levels";
//   - "<path>: more than 1024 files executed" (kMaxFiles);
//   - "<path>: configuration text over 67108864 bytes in all" (kMaxBytes).
// Nested files found in no folder are listed in Config::Missing instead.
Result<Config> Load(std::string_view base, std::string_view home, std::string_view mod,
                    std::string_view name);

// The value of a cvar by name (compared in lower case), or nullopt.
std::optional<std::string> Get(const Config& config, std::string_view name);

// The cvars the server will run with: the configuration file's values (left
// out without a message when it cannot be loaded), overridden by the
// options' own Sets, all under lower-case names. Never fails.
std::map<std::string, std::string> configCvars(const etserver::Options& options);

}  // namespace zarvo::etcfg
