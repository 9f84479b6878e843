// The history's records: what a poll brings in, and what the reads give
// back with their JSON forms. Plain values, safe from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/jsontime.h"

namespace zarvo::history {

// A human player in a poll.
struct Seen {
  int slot = -1;
  std::string guid;      // empty when unknown
  std::string name_raw;  // with colour codes
  std::string address;   // "ip:port", empty when unknown
  std::string team;      // "axis", "allies", "spectator", ...
  int score = 0;

  bool operator==(const Seen&) const = default;
};

// One poll of the game.
struct Poll {
  Time at;
  bool up = false;
  std::string map;  // empty when down
  int humans = 0;
  int bots = 0;
  // The humans in the game; unset when they could not be told (the game is
  // down), which leaves the sessions as they are.
  std::optional<std::vector<Seen>> players;
};

enum class Range { k24h, k7d, k30d, k90d };
// "24h", "7d", "30d", "90d".
std::optional<Range> parseRange(std::string_view text);
std::chrono::seconds rangeLength(Range range);

// The most points a series has, whatever the range.
inline constexpr int kMaxPoints = 500;

// One point of the server's series: the polls of a step.
struct Point {
  Time at;  // the start of the step
  double humans = 0;
  int humans_min = 0;
  int humans_max = 0;
  double bots = 0;
  double up = 0;    // the share of polls the game answered, 0 to 1
  std::string map;  // the map of the step's last poll
};

// A map's plays in the range.
struct MapPlayed {
  std::string map;
  int64_t plays = 0;
  int64_t minutes = 0;
  double humans = 0;  // average over its polls
};

struct ServerHistory {
  Time from;
  Time to;
  int64_t step = 0;  // seconds a point stands for
  std::vector<Point> points;
  std::vector<MapPlayed> maps;  // most minutes first
  // Average humans by day of the week (0 Monday .. 6 Sunday) and hour, UTC;
  // nullopt where no poll fell.
  std::vector<std::vector<std::optional<double>>> busiest;
};

// The columns the player list can be ordered by.
enum class PlayerColumn { kName, kGuid, kFirstSeen, kLastSeen, kSeconds, kSessions };

struct PlayerOrder {
  PlayerColumn column = PlayerColumn::kLastSeen;
  bool descending = true;
};

struct PlayerQuery {
  // Matches a name (colour codes and case ignored), the start of a GUID or
  // of an address; empty: everyone.
  std::string search;
  std::vector<PlayerOrder> order;  // empty: the last seen first
  int64_t offset = 0;
  int64_t limit = 50;
};

struct PlayerSummary {
  std::string guid;
  std::string name;                // the last name used, without colour codes
  std::string name_raw;            // with them
  std::vector<std::string> names;  // every name used (raw), most used first
  Time first_seen;
  Time last_seen;
  int64_t seconds = 0;  // time played in ended sessions
  int64_t sessions = 0;
};

struct PlayerPage {
  int64_t count = 0;  // the matches in all
  std::vector<PlayerSummary> players;
};

struct NameUsed {
  std::string name;
  std::string name_raw;
  Time first_used;
  Time last_used;
  int64_t seconds = 0;
};

struct AddressUsed {
  std::string ip;
  Time first_seen;
  Time last_seen;
};

struct SessionRecord {
  std::string name_raw;
  std::string address;
  int slot = -1;
  Time joined;
  std::optional<Time> left;  // unset while playing
  std::string team;          // at leave
  std::optional<int> score;  // at leave
  int64_t seconds = 0;
};

// Another GUID seen from one of the player's addresses.
struct Related {
  std::string guid;
  std::string name_raw;  // its last name
  std::string ip;        // the shared address
  Time last_seen;
};

struct Profile {
  std::string guid;
  Time first_seen;
  Time last_seen;
  int64_t seconds = 0;  // ended sessions and the one under way
  int64_t session_count = 0;
  std::vector<NameUsed> names;          // most used first
  std::vector<AddressUsed> addresses;   // last seen first
  std::vector<SessionRecord> sessions;  // the page asked, latest first
  std::vector<Related> related;
};

// What /metrics shows.
struct Counters {
  uint64_t dropped = 0;    // items the full queue (or a failed write) lost
  uint64_t written = 0;    // polls written
  bool paused = false;     // the file cannot be used now
  int64_t file_bytes = 0;  // the database and its journal
};

// The counters as the writer keeps them.
struct Stats {
  std::atomic<uint64_t> dropped{0};
  std::atomic<uint64_t> written{0};
  std::atomic<bool> paused{false};
  std::atomic<int64_t> file_bytes{0};
};

void to_json(nlohmann::ordered_json& j, const Point& p);
void to_json(nlohmann::ordered_json& j, const MapPlayed& m);
void to_json(nlohmann::ordered_json& j, const ServerHistory& h);
void to_json(nlohmann::ordered_json& j, const PlayerSummary& p);
void to_json(nlohmann::ordered_json& j, const NameUsed& n);
void to_json(nlohmann::ordered_json& j, const AddressUsed& a);
void to_json(nlohmann::ordered_json& j, const SessionRecord& s);
void to_json(nlohmann::ordered_json& j, const Related& r);

}  // namespace zarvo::history
