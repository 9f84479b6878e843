// Parsers of the game console's answers read over the remote console: the
// "status" table and the "cvarlist" listing, in the forms of both engines.
//
// The engine sends console output in pieces of at most 239 bytes that end
// between its print calls, not at line ends; these parsers take the joined
// text (Client::Rcon joins the pieces).
//
//   Result<RconStatus> st = parseRconStatus(answer, 4);   // etded: 4 columns
//   InfoMap cvars = parseCvars(listing, CvarPattern::kETDed);
//
// Pure functions, safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "etproto/status.h"

namespace zarvo::etproto {

// One row of the console's status table.
struct RconPlayer {
  int slot = 0;
  int score = 0;
  int ping = -1;      // -1 when the ping column holds a state word
  std::string state;  // "CNCT", "ZMBI" or "DEMO" from the ping column, else empty
  std::string name;   // trimmed, colour codes kept
  int last_msg = 0;
  std::string address;  // as printed: "bot", "1.2.3.4:27960", "[::1]:27960"...
  int qport = 0;
  int rate = 0;

  // Whether the row is a bot.
  bool Bot() const { return address == "bot"; }

  friend bool operator==(const RconPlayer&, const RconPlayer&) = default;
};

// The answer to the console command "status".
struct RconStatus {
  std::string map;                  // from the "map" line, trimmed; empty if none
  std::vector<RconPlayer> players;  // in table order

  friend bool operator==(const RconStatus&, const RconStatus&) = default;
};

// The status table with `columns` columns after the player name: 4 for
// etded (lastmsg, address, qport, rate), 5 for etlded (the fifth is read
// past). Lines before the "---" separator give the map ("map: oasis" or
// "map    : oasis"); every non-blank line after it is a row: slot, score and
// ping (or CNCT/ZMBI/DEMO) from the left, the columns from the right, the
// name in between. A stock name of 16 bytes or more runs into a 7-digit
// lastmsg with no blank between; such a row is split 7 digits from the
// right. Errors: "rcon status: no player table"; for the first bad row
// `rcon status line "...": want num score ping`,
// `rcon status line "...": want 4 columns after the name`, or the failed
// number conversions under `rcon status line "..."`.
Result<RconStatus> parseRconStatus(std::string_view text, int columns);

// The patterns that pick cvar lines out of a "cvarlist" listing: group 1 is
// the name, group 2 the value.
enum class CvarPattern {
  kETDed,   // eight flag letters or blanks, name, blank, "value"
  kETLDed,  // thirteen flag characters, name, blanks, "value", - or ^3!, "default"
};
inline constexpr std::string_view kETDedCvarPattern = R"re((?m)^[A-Za-z ]{8}(\w+) "(.*)"\r?$)re";
inline constexpr std::string_view kETLDedCvarPattern =
    R"re((?m)^[^"\r\n]{13}(\w+) +"(.*)" (?:-|\^3!) ".*"\r?$)re";

// The most characters one console print brings over the remote console:
// the rest of a longer one is lost, its line end with it.
inline constexpr std::size_t kConsolePrintCut = 239;

// A "cvarlist" listing read: the cvars, and the lower-case names of those
// whose line was cut (their value may lack its end, and may even be
// complete; read each on its own to be sure).
struct CvarListing {
  InfoMap cvars;
  std::vector<std::string> cut;
};

// Every cvar of a listing, names in lower case; a later line with the same
// name replaces an earlier one, other lines are ignored. A line cut at
// kConsolePrintCut characters after its flag columns runs into the next
// cvar's line: the cut cvar keeps what came of its value and goes into
// `cut`, and the next line is read from where the cut left it. Never fails.
CvarListing parseCvarListing(std::string_view text, CvarPattern pattern);
// parseCvarListing's cvars.
InfoMap parseCvars(std::string_view text, CvarPattern pattern);

// The value in the engine's answer to a cvar's name alone
// ("\"name\" is:\"value^7\" default:\"d^7\"", ET: Legacy with a blank after
// "is:" and ", the default" when the value is the default); nothing when
// the answer is another or was cut before the value's end.
std::optional<std::string> parseCvarPrint(std::string_view text, std::string_view name);

// The engine's echo on its console of a remote-console command sent from
// the address `from` (any port: each exchange has its own): ET: Legacy's
// one line "Rcon from <from>:<port>: <command>" after its time stamp, or
// the stock engine's "Rcon from <from>:<port>:" with the command on the
// next line. Nothing for any other line.
struct RconEcho {
  bool commandOnNextLine = false;
};
std::optional<RconEcho> findRconEcho(std::string_view line, std::string_view from);

}  // namespace zarvo::etproto
