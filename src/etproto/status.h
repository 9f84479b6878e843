// Parsers of the game's out-of-band answers: server status, server info and
// the master servers' lists.
//
// The payloads are what the Client hands over: a datagram without its four
// 0xFF bytes, header word in front. They come from any host on the internet,
// so every parser here takes arbitrary bytes in linear time and never fails
// in any other way than with its error value.
//
//   Result<Status> s = ParseStatus("statusResponse\n\\mapname\\oasis\n5 48 \"Wolf\"\n");
//   s->cvars.at("mapname") == "oasis";  s->players[0].name == "Wolf"
//
// Pure functions, safe from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::etproto {

// The keys and values of an info string, in byte order of the keys.
using InfoMap = std::map<std::string, std::string, std::less<>>;

// One player line of a status answer.
struct StatusPlayer {
  int score = 0;
  int ping = 0;
  std::string name;  // colour codes kept

  friend bool operator==(const StatusPlayer&, const StatusPlayer&) = default;
};

// The answer to "getstatus".
struct Status {
  InfoMap cvars;                      // the server's info string
  std::vector<StatusPlayer> players;  // in answer order

  friend bool operator==(const Status&, const Status&) = default;
};

// The keys and values of a backslash-separated info string
// ("\key\value\key\value"): one leading backslash is dropped, the pieces are
// taken in pairs, a last key without a value is dropped and a later key
// replaces an earlier one. Keys keep their case. Never fails.
InfoMap ParseInfoString(std::string_view text);

// A "statusResponse\n" payload: its first line is the info string, every
// further non-blank line one `<score> <ping> "<name>"` player. The text is
// decoded (see decode) first. Errors: "not a statusResponse"; for the first
// bad player line `player line "...": want <score> <ping> "<name>"` or
// `player line "...": ` and the failed number conversions, one per line.
Result<Status> ParseStatus(std::string_view payload);

// An "infoResponse\n" payload: the decoded info string, without trailing
// newlines and NUL bytes. Error: "not an infoResponse".
Result<InfoMap> ParseInfo(std::string_view payload);

// A "getserversResponse" payload: each record, a backslash, four IPv4
// address bytes and a big-endian port, as "a.b.c.d:port", in order. The
// "\EOT" end marker or an incomplete record ends the list. Never fails: a
// payload that is no server list gives an empty list.
std::vector<std::string> ParseServers(std::string_view payload);

}  // namespace zarvo::etproto
