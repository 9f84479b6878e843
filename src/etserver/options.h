// Launch options of the game engine and the engine's argument list.
//
// `Options` says how the game server is launched: where the installation
// lies, which binary and mod run, on which address and port, with which
// memory, bots and extra cvars. It is a plain value: the command line fills
// it, the mod switch replaces it whole, the supervisor's launch hook and the
// install checks read copies of it.
//
//   etserver::Options opts;           // the command line's defaults
//   opts.Mod = "nq";
//   std::vector<std::string> argv = opts.Args();
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zarvo::etserver {

// One cvar assignment, given to the engine as "+set Name Value".
struct Set {
  std::string Name;
  std::string Value;

  bool operator==(const Set&) const = default;
};

// What an engine build runs on: a 32-bit x86 program (the stock engine,
// ET: Legacy's etlded.i386) or a 64-bit x86-64 one (etlded.x86_64). The
// engine loads the mod's server module built for the same machine.
enum class Arch { kI386, kX86_64 };

// The machine's name as the engines spell it in module file names: "i386",
// "x86_64".
std::string_view archName(Arch arch);

// The mod's server module an engine of that machine loads:
// "qagame.mp.i386.so", "qagame.mp.x86_64.so".
std::string moduleName(Arch arch);

// The Omni-bot library an engine of that machine loads from the bot folder:
// "omnibot_et.so", "omnibot_et.x86_64.so".
std::string botModuleName(Arch arch);

struct Options {
  std::string Base = "/usr/lib/et";   // fs_basepath: the binary and etmain
  std::string Home = "/var/lib/et";   // fs_homepath: mods, logs, state files
  std::string Binary;                 // absolute, or relative to Base
  Arch EngineArch = Arch::kI386;      // what the engine binary is built for
  std::string Mod = "legacy";         // fs_game; empty when no mod is installed
  std::string IP;                     // net_ip; empty binds all addresses
  int Port = 27960;                   // net_port (UDP)
  std::string Config = "server.cfg";  // executed at startup
  std::string Kept = "zarvo.cfg";     // executed last; empty disables it
  int HunkMegs = 128;
  int ZoneMegs = 48;
  bool PunkBuster = true;
  bool Heartbeat = false;                            // the engine announces itself to the masters
  std::string OmnibotPath = "/usr/lib/et/omni-bot";  // empty: no bots
  bool OmnibotOptional = false;    // use OmnibotPath only when the bot library is there
  std::vector<Set> Sets;           // after Config: engine defaults, then the user's
  std::vector<std::string> Extra;  // raw extra engine arguments

  // The engine's arguments, in the fixed order the engine relies on: the
  // program's own cvars, Extra, "+exec Config", the no-heartbeat rate cvar,
  // Sets, and "+exec Kept" last so the kept file wins over everything.
  std::vector<std::string> Args() const;
  // Binary when absolute, else Base/Binary.
  std::string BinaryPath() const;
  // The mod's server module file the engine loads: moduleName(EngineArch).
  std::string Module() const { return moduleName(EngineArch); }
  // Home/etmain/Kept, or empty when Kept is empty.
  std::string KeptPath() const;
  // The omni-bot folder to enable, or empty. With OmnibotOptional the folder
  // counts only when it holds botModuleName(EngineArch) (any kind of file).
  std::string Omnibot() const;
  // Where the program queries the engine over UDP: IP, or 127.0.0.1 for an
  // empty IP or 0.0.0.0, brackets around IPv6, then ":" and the port.
  std::string QueryAddr() const;
  // "2" when the engine sends heartbeats itself, else "1".
  std::string dedicated() const;

  bool operator==(const Options&) const = default;
};

// Splits "name=value" at the first "=": the name is trimmed, the value kept
// unchanged (it may be empty). Error "%q: want cvar=value" when there is no
// "=", the name is empty, or it holds a blank, tab or double quote.
Result<Set> ParseSet(std::string_view text);

}  // namespace zarvo::etserver
