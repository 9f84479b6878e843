// A simulated crowd that plays weeks of a server into a history file in
// seconds, for the tests, the benchmark and the demo: a regular set of
// players with stable GUIDs, names and addresses, joining and leaving by
// the hour of the day (few at night, most in the evening, more at the
// weekend), a regular who comes whenever slot 0 is free, renames now and
// then, a new map every 20 to 30 minutes and bots filling up the server
// when few humans play. It writes through History itself, as zarvo does,
// one poll at a time with the daily upkeep, and leaves every session
// ended at the end.
//
//   history::CrowdConfig cfg{.End = now, .Days = 30};
//   Result<history::Crowd> c = history::playCrowd(home + "/history.db", cfg);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zarvo::history {

struct CrowdConfig {
  // When the play ends (the last poll) and how many days it lasts.
  std::chrono::system_clock::time_point End;
  int Days = 30;
  // Seconds between two polls.
  int64_t PollEvery = 5;
  int Slots = 24;
  // Distinct players; the first tenth are the regulars, who come most.
  int Players = 300;
  // The map rotation, played in order; empty: eight stock maps.
  std::vector<std::string> Maps;
  // Bots fill the server up to this many when fewer humans play.
  int BotsFill = 8;
  // The share of the slots open to new players by day of the week (0
  // Monday .. 6 Sunday) and hour, UTC, 0 to 1; slot 0 is always open.
  // Unset: the daily rhythm described above.
  std::function<double(int weekday, int hour)> Demand;
  uint64_t Seed = 42;
};

// What the crowd did, to compare with what the history reads back.
struct Crowd {
  int64_t polls = 0;
  int64_t sessions = 0;           // begun, all ended by the last poll
  int64_t renames = 0;            // sessions in which the player renamed
  int64_t map_starts = 0;         // the first map's included
  std::vector<std::string> maps;  // each map started, in order
  // Per player (index as in guidOf): the sessions played.
  std::vector<int64_t> sessions_of;
};

// The crowd's player i: its GUID (32 hex digits), its name and the name
// it renames to (with colour codes), its address.
std::string crowdGuid(int player);
std::string crowdName(int player);
std::string crowdRename(int player);
std::string crowdAddress(int player);

// The daily rhythm: near 0.1 at night, 0.3 in the morning, 0.9 to 1 in the
// evening, the weekend busier.
double crowdDemand(int weekday, int hour);

// Plays the crowd into the history file at `path`, which no other program
// may be writing. A file that already holds later rows gets the crowd's
// rows interleaved with them: meant for a new file. Errors: the file in use
// (its lock held), "history not available" (it could not be used), a bad
// config (days or slots below 1, players below two or below the slots, a
// poll interval below 1 s, an empty map name).
Result<Crowd> playCrowd(const std::string& path, const CrowdConfig& cfg);

}  // namespace zarvo::history
