// Install checks: whether the game server can start, without starting it.
//
// The checker looks at the engine binary (a program for the engine's
// machine, 32-bit x86 or 64-bit x86-64, and that machine's loader), the
// mod's server module of that machine, the game's base data, a writable
// home folder, the server configuration, the heartbeat masters, the bots
// module, the libraries these need, and the game's UDP port. It
// returns one named result per check with a status and a detail for people.
// The `check` command prints the report, `serve` refuses to launch when a
// check fails, and the mod switch checks the mod it is about to run.
//
//   preflight::Checker checker;      // the program's loader, folders, port test
//   preflight::Report report = checker.Run({}, options);
//   if (Status s = report.Err(); !s) ...  // one line per failed check
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "etserver/options.h"

namespace zarvo::preflight {

// Health status words of a result.
inline constexpr std::string_view kOk = "ok";
inline constexpr std::string_view kInfo = "info";
inline constexpr std::string_view kWarn = "warn";
inline constexpr std::string_view kFail = "fail";

// One check's outcome. Written to JSON as {"name", "status", "detail"}.
struct CheckResult {
  std::string name;    // which check: "binary", "mod", "etmain", ...
  std::string status;  // kOk, kInfo, kWarn or kFail
  std::string detail;  // one line for people

  bool operator==(const CheckResult&) const = default;
};

// The results in the order the checks ran. Written to JSON as {"results"}.
struct Report {
  std::vector<CheckResult> results;

  // No error when nothing failed; else one error "<name>: <detail>" per
  // failed result, joined one per line.
  Status Err() const;
  // Whether some result has the status "fail".
  bool Failed() const;
};

// Settings of one run.
struct Options {
  bool SkipPort = false;  // leave out the port check (the game holds the port)
};

// The program's 32-bit loader and library folders.
inline constexpr std::string_view kDefaultLoader = "/lib/ld-linux.so.2";
std::vector<std::string> DefaultLibDirs();
// The program's 64-bit loader and library folders.
inline constexpr std::string_view kDefaultLoader64 = "/lib64/ld-linux-x86-64.so.2";
std::vector<std::string> DefaultLibDirs64();

// Whether an IPv4 UDP socket can bind the address (empty: all addresses)
// and port; the bind error ("listen udp4 127.0.0.1:27960: address already in
// use") otherwise. The socket is closed at once.
Status PortFreeUDP(std::string_view ip, int port);

// The checker. A plain value; Run may be called from several threads when
// PortFree may.
struct Checker {
  // Whose presence shows that 32-bit programs can run.
  std::string Loader = std::string(kDefaultLoader);
  // Searched, after the game's base folder, for the 32-bit libraries the
  // engine and its modules need.
  std::vector<std::string> LibDirs = DefaultLibDirs();
  // The same two for a 64-bit engine.
  std::string Loader64 = std::string(kDefaultLoader64);
  std::vector<std::string> LibDirs64 = DefaultLibDirs64();
  // Tells whether the game's UDP port can be bound.
  std::function<Status(std::string_view ip, int port)> PortFree = PortFreeUDP;

  // Runs every check on the launch options, in this order: "binary", "mod",
  // "etmain", "home", "config", "heartbeat" (only after a configuration was
  // read), "omnibot", "libraries" (plus one "libraries" warning before it
  // for each file whose needed list cannot be read), "port" (unless
  // skipped). Never fails: every problem is a result.
  Report Run(const Options& options, const etserver::Options& launch) const;
};

void to_json(nlohmann::ordered_json& json, const CheckResult& result);
void to_json(nlohmann::ordered_json& json, const Report& report);

}  // namespace zarvo::preflight
