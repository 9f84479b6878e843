#include "history/schema.h"

#include <array>
#include <string_view>

namespace zarvo::history {

namespace {

// Times are Unix seconds. A player is its GUID; sessions, names and
// addresses belong to a player and go with it.
constexpr std::string_view kHistoryV1 = R"sql(
CREATE TABLE players(
  id INTEGER PRIMARY KEY,
  guid TEXT NOT NULL UNIQUE COLLATE NOCASE,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  seconds INTEGER NOT NULL DEFAULT 0,
  sessions INTEGER NOT NULL DEFAULT 0);
CREATE TABLE sessions(
  id INTEGER PRIMARY KEY,
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  name_raw TEXT NOT NULL,
  address TEXT NOT NULL,
  slot INTEGER NOT NULL,
  joined INTEGER NOT NULL,
  left_at INTEGER,
  team TEXT,
  score INTEGER);
CREATE INDEX sessions_player ON sessions(player_id, joined);
CREATE INDEX sessions_left ON sessions(left_at);
CREATE TABLE names(
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  name_raw TEXT NOT NULL,
  name TEXT NOT NULL,
  first_used INTEGER NOT NULL,
  last_used INTEGER NOT NULL,
  seconds INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY(player_id, name_raw)) WITHOUT ROWID;
CREATE TABLE addresses(
  player_id INTEGER NOT NULL REFERENCES players(id) ON DELETE CASCADE,
  ip TEXT NOT NULL,
  first_seen INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  PRIMARY KEY(player_id, ip)) WITHOUT ROWID;
CREATE TABLE samples(
  at INTEGER PRIMARY KEY,
  up INTEGER NOT NULL,
  humans INTEGER NOT NULL,
  bots INTEGER NOT NULL,
  map TEXT NOT NULL);
CREATE TABLE map_plays(
  id INTEGER PRIMARY KEY,
  map TEXT NOT NULL,
  started INTEGER NOT NULL,
  ended INTEGER,
  peak INTEGER NOT NULL DEFAULT 0,
  humans_sum INTEGER NOT NULL DEFAULT 0,
  samples INTEGER NOT NULL DEFAULT 0);
CREATE INDEX map_plays_started ON map_plays(started);
)sql";

// Samples older than a week are kept as one row an hour; the week's are
// also summed by the minute, which the series and the busiest hours read
// (a tenth of the rows of a poll every 5 s). Addresses are looked up by
// address for the other GUIDs of a player.
constexpr std::string_view kHistoryV2 = R"sql(
CREATE TABLE samples_minute(
  minute INTEGER PRIMARY KEY,
  samples INTEGER NOT NULL,
  up INTEGER NOT NULL,
  humans_min INTEGER NOT NULL,
  humans_sum INTEGER NOT NULL,
  humans_max INTEGER NOT NULL,
  bots_sum INTEGER NOT NULL,
  map TEXT NOT NULL);
CREATE TABLE samples_hourly(
  hour INTEGER PRIMARY KEY,
  samples INTEGER NOT NULL,
  up INTEGER NOT NULL,
  humans_min INTEGER NOT NULL,
  humans_avg REAL NOT NULL,
  humans_max INTEGER NOT NULL,
  bots_avg REAL NOT NULL,
  map TEXT NOT NULL);
CREATE INDEX addresses_ip ON addresses(ip);
)sql";

constexpr std::array<std::string_view, kSchemaVersion> kMigrations = {kHistoryV1, kHistoryV2};

}  // namespace

Status migrate(const Db& db, int target) {
  Result<int64_t> version = db.integer("PRAGMA user_version");
  if (!version) return fail(wrap(version.error(), "read the schema version"));
  if (*version > kSchemaVersion) {
    return fail(
        Error(ErrNewerSchema, fmt::format("{}: version {}, this zarvo knows {}",
                                          ErrNewerSchema.text(), *version, kSchemaVersion)));
  }
  for (int64_t v = *version; v < target; ++v) {
    // PRAGMA takes no parameters; the version is our own number.
    std::string sql = fmt::format("BEGIN IMMEDIATE;\n{}\nPRAGMA user_version = {};\nCOMMIT;",
                                  kMigrations[static_cast<size_t>(v)], v + 1);
    if (Status s = db.exec(sql); !s) {
      (void)db.exec("ROLLBACK");
      return fail(wrap(s.error(), "migrate the history file to version {}", v + 1));
    }
  }
  return {};
}

}  // namespace zarvo::history
