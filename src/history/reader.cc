/*
 * Answers three questions from one SQLite file: the server's series over a range, a searched page
 * of players, and one player's profile. A public read takes the mutex, gets the shared connection
 * from db() and hands it to its Locked counterpart, which steps the statements and fills plain
 * records. A failed read closes the connection, so the next one opens and checks the file anew.
 * Times are whole Unix seconds inside the queries and become Time values only in the records.
 */
#include "history/reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "etproto/text.h"
#include "history/history.h"
#include "history/schema.h"

namespace zarvo::history {

namespace {

Time timeOfSeconds(int64_t seconds) {
  return Time(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

// The cast drops the fraction of a second, so the bounds and differences below are in whole
// seconds.
int64_t secondsOfTime(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The text for LIKE with its wildcards and the escape taken literally.
std::string likeEscaped(std::string_view text) {
  // "50%_a" comes out as "50\%\_a". This works only together with the ESCAPE clause that
  // kPlayerMatch puts on each LIKE; without the pair, a search for "_" would match any character.
  std::string out;
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// Our own SQL for each column the player list is ordered by.
std::string_view orderColumnSql(PlayerColumn column) {
  // "name" is the alias playersLocked gives its subselect for the last name used, so the two must
  // be changed together. The others are columns of players p.
  switch (column) {
    case PlayerColumn::kName:
      return "name COLLATE NOCASE";
    case PlayerColumn::kGuid:
      return "p.guid";
    case PlayerColumn::kFirstSeen:
      return "p.first_seen";
    case PlayerColumn::kLastSeen:
      return "p.last_seen";
    case PlayerColumn::kSeconds:
      return "p.seconds";
    case PlayerColumn::kSessions:
      return "p.sessions";
  }
  // Reached only with a value outside the enum, which then sorts by the list's default column.
  return "p.last_seen";
}

// A bucket of the server's series, or one hour of the week.
struct SeriesBucket {
  // The sum of the rows' samples, not a count of rows. Zero marks a bucket that nothing fell in;
  // otherwise it is the divisor for up, humans and bots.
  int64_t polls = 0;
  double up = 0;
  double humans = 0;  // the sum over the polls
  int humans_min = 0;
  int humans_max = 0;
  double bots = 0;
  // Lower than a row's time, so the first row added to a bucket sets its map.
  int64_t last_at = -1;
  std::string map;
};

// ?1 is the plain search, ?2 the same as a prefix and ?3 as a substring; an empty ?1 lets everyone
// through. EXISTS, unlike a join, keeps a player with several matching names to one row, so the
// count and the paging hold. The page query goes on numbering at ?4.
constexpr std::string_view kPlayerMatch =
    "(?1 = '' OR p.guid LIKE ?2 ESCAPE '\\' "
    " OR EXISTS (SELECT 1 FROM names n WHERE n.player_id = p.id AND n.name LIKE ?3 ESCAPE '\\') "
    " OR EXISTS (SELECT 1 FROM addresses a WHERE a.player_id = p.id AND a.ip LIKE ?2 ESCAPE "
    "'\\'))";

}  // namespace

// The caller must hold mu_, and may use the pointer only while holding it, since close() and
// failed reads shut the same db_. The work is done on a local connection, moved into db_ after the
// last check: a failure on the way leaves db_ closed and the next read tries again.
Result<const Db*> Reader::db() {
  if (db_.isOpen()) return &db_;
  struct stat info {};
  // Looked for before the open, so that a file not there yet gets its own message instead of an
  // SQLite error.
  if (::stat(path_.c_str(), &info) != 0) return fail(Error(ErrUnavailable, "no history file yet"));
  Result<Db> db = Db::open(path_, Db::kReadOnly, 5000);
  if (!db) return fail(withCause(ErrUnavailable, db.error()));
  Result<int64_t> version = db->integer("PRAGMA user_version");
  if (!version) return fail(withCause(ErrUnavailable, version.error()));
  // As the writer's: 1 MiB of pages at most.
  if (Status s = db->exec("PRAGMA cache_size = -1024"); !s) {
    return fail(withCause(ErrUnavailable, s.error()));
  }
  // The queries below are written for one layout of the tables, so a file of an older or a newer
  // schema is refused alike.
  if (*version != kSchemaVersion) {
    return fail(Error(ErrUnavailable, "history file not ready"));
  }
  db_ = std::move(*db);
  return &db_;
}

void Reader::close() {
  // Waits for a read under way, so the connection is not closed beneath its statements.
  std::lock_guard lock(mu_);
  db_.close();
}

Result<ServerHistory> Reader::server(Range range, std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  Result<const Db*> db = this->db();
  if (!db) return fail(db.error());
  Result<ServerHistory> h = serverLocked(**db, range, secondsOfTime(now));
  // The statements were locals of serverLocked and are gone by now, so none is left on the
  // connection being closed.
  if (!h) db_.close();
  return h;
}

Result<PlayerPage> Reader::players(const PlayerQuery& query) {
  std::lock_guard lock(mu_);
  Result<const Db*> db = this->db();
  if (!db) return fail(db.error());
  Result<PlayerPage> page = playersLocked(**db, query);
  if (!page) db_.close();
  return page;
}

Result<std::optional<Profile>> Reader::player(std::string_view guid, int64_t offset, int64_t limit,
                                              std::chrono::system_clock::time_point now) {
  std::lock_guard lock(mu_);
  Result<const Db*> db = this->db();
  if (!db) return fail(db.error());
  Result<std::optional<Profile>> profile =
      playerLocked(**db, guid, offset, limit, secondsOfTime(now));
  // Tests the Result, not the optional inside it: an unknown GUID is a successful read and keeps
  // the connection.
  if (!profile) db_.close();
  return profile;
}

// The minute rows of the last week and the hourly rows before it, read in
// one pass: each adds to its step of the series (a whole number of
// minutes) and to its hour of the week, weighted by the polls it stands
// for.
Result<ServerHistory> Reader::serverLocked(const Db& db, Range range, int64_t now) {
  int64_t length = rangeLength(range).count();
  // Rounded up, then up again to a whole minute: for 24 hours 86400 / 500 is 172.8, so 173 s, then
  // 180 s, which makes 480 steps. Rounding down could give more than kMaxPoints.
  int64_t step = (length + kMaxPoints - 1) / kMaxPoints;
  step = (step + 59) / 60 * 60;
  int64_t from = now - length;
  ServerHistory h;
  h.from = timeOfSeconds(from);
  h.to = timeOfSeconds(now);
  h.step = step;
  // humans_avg * samples turns an hour's average back into a sum, so both kinds of row can be
  // added alike. The bounds are divided as whole numbers, so the row that contains from is
  // included although it may start earlier. UNION ALL promises no order by time.
  Result<Stmt> st = db.prepare(
      "SELECT minute * 60, samples, up, humans_min, humans_sum, humans_max, bots_sum, map "
      " FROM samples_minute WHERE minute >= ?1 / 60 AND minute <= ?2 / 60 "
      "UNION ALL "
      "SELECT hour * 3600, samples, up, humans_min, humans_avg * samples, humans_max, "
      " bots_avg * samples, map FROM samples_hourly WHERE hour >= ?1 / 3600 AND hour <= ?2 / 3600");
  if (!st) return fail(st.error());
  st->bind(1, from).bind(2, now);
  // The extra bucket takes a row at exactly now, and the remainder where step does not divide the
  // range: 30 days at 5220 s are 496 whole steps and a part.
  std::vector<SeriesBucket> buckets(static_cast<size_t>(length / step + 1));
  std::array<std::array<SeriesBucket, 24>, 7> week{};
  for (;;) {
    Result<bool> row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    int64_t at = st->integer(0);
    int64_t polls = st->integer(1);
    auto add = [&](SeriesBucket& b) {
      // The zeros of a fresh bucket are not a real minimum: without this, humans_min would stay 0
      // however many played.
      if (b.polls == 0) {
        b.humans_min = static_cast<int>(st->integer(3));
        b.humans_max = b.humans_min;
      }
      b.polls += polls;
      b.up += static_cast<double>(st->integer(2));
      b.humans += st->real(4);  // a sum: the polls' humans
      b.humans_min = std::min(b.humans_min, static_cast<int>(st->integer(3)));
      b.humans_max = std::max(b.humans_max, static_cast<int>(st->integer(5)));
      b.bots += st->real(6);
    };
    // A row that starts before from has a negative offset, up to 3599 s for an hourly one, and
    // would index before the vector at a short step. The clamp puts it in the first bucket.
    SeriesBucket& b = buckets[static_cast<size_t>(
        std::clamp<int64_t>((at - from) / step, 0, static_cast<int64_t>(buckets.size()) - 1))];
    add(b);
    // Rows may come in any order, so the latest time decides the map, not the last row read. On
    // equal times the row read later wins.
    if (at >= b.last_at) {
      b.last_at = at;
      b.map = st->text(7);
    }
    // 1970-01-01 was a Thursday: day 3 counting from Monday.
    int64_t days = at / 86400;
    // For at = 1799971200, days is 20833 and (20833 + 3) % 7 is 4, a Friday; the remainder of the
    // day is 0, so the hour is 0.
    add(week[static_cast<size_t>((days + 3) % 7)][static_cast<size_t>(at % 86400 / 3600)]);
  }
  for (size_t i = 0; i < buckets.size(); ++i) {
    const SeriesBucket& b = buckets[i];
    // A step without polls gives no point, so a gap in the series is a missing point and not a
    // zero.
    if (b.polls == 0) continue;
    // Sums become averages over the polls. Counts keep two decimals and up keeps three: 2 answers
    // in 3 polls give 0.667.
    double n = static_cast<double>(b.polls);
    h.points.push_back(Point{.at = timeOfSeconds(from + static_cast<int64_t>(i) * step),
                             .humans = std::round(b.humans / n * 100) / 100,
                             .humans_min = b.humans_min,
                             .humans_max = b.humans_max,
                             .bots = std::round(b.bots / n * 100) / 100,
                             .up = std::round(b.up / n * 1000) / 1000,
                             .map = b.map});
  }
  for (const auto& day : week) {
    std::vector<std::optional<double>> hours;
    for (const SeriesBucket& b : day) {
      // The cell is kept but unset, so a day still has 24 entries and an hour without polls
      // differs from an hour without humans.
      if (b.polls == 0) {
        hours.emplace_back();
      } else {
        hours.emplace_back(std::round(b.humans / static_cast<double>(b.polls) * 100) / 100);
      }
    }
    h.busiest.push_back(std::move(hours));
  }
  // A play's time is its overlap with the range: one begun 100 s before from and ended 500 s after
  // it adds 500 s. A play without an end runs to ?2, which is now. ORDER BY 3 sorts by that sum.
  Result<Stmt> maps = db.prepare(
      "SELECT map, COUNT(*), "
      " SUM(MIN(COALESCE(ended, ?2), ?2) - MAX(started, ?1)), SUM(humans_sum), SUM(samples) "
      "FROM map_plays WHERE started <= ?2 AND COALESCE(ended, ?2) >= ?1 "
      "GROUP BY map ORDER BY 3 DESC, map");
  if (!maps) return fail(maps.error());
  maps->bind(1, from).bind(2, now);
  for (;;) {
    Result<bool> row = maps->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // Without samples the average would be 0 / 0, a NaN, so such a map reports 0.
    int64_t samples = maps->integer(4);
    double humans =
        samples == 0 ? 0 : static_cast<double>(maps->integer(3)) / static_cast<double>(samples);
    h.maps.push_back(MapPlayed{.map = maps->text(0),
                               .plays = maps->integer(1),
                               .minutes = maps->integer(2) / 60,
                               .humans = std::round(humans * 100) / 100});
  }
  return h;
}

Result<PlayerPage> Reader::playersLocked(const Db& db, const PlayerQuery& query) {
  // Names are matched without their colour codes, so the search loses its own first. One made only
  // of codes becomes empty and lists everyone.
  std::string search = etproto::StripColors(query.search);
  std::string prefix = likeEscaped(search) + "%";
  std::string anywhere = "%" + likeEscaped(search) + "%";
  auto bindMatch = [&](Stmt& st) { st.bind(1, search).bind(2, prefix).bind(3, anywhere); };
  PlayerPage page;
  {
    // The same condition as the page's but without limit or offset, so a page past the end still
    // tells the number of matches.
    Result<Stmt> count = db.prepare(std::string("SELECT COUNT(*) FROM players p WHERE ") +
                                    std::string(kPlayerMatch));
    if (!count) return fail(count.error());
    bindMatch(*count);
    Result<bool> row = count->step();
    if (!row) return fail(row.error());
    page.count = count->integer(0);
    count->reset();
  }
  // Built only of our own fragments: the order's columns come from a fixed
  // table, every value the caller gave is a bound parameter.
  std::string order;
  for (const PlayerOrder& o : query.order) {
    // Each part ends in a comma because p.id follows: two columns may give "p.seconds DESC, p.guid
    // ASC, p.id". The id settles ties; without it a player could appear on two pages, or on none.
    order += std::string(orderColumnSql(o.column)) + (o.descending ? " DESC, " : " ASC, ");
  }
  if (query.order.empty()) order = "p.last_seen DESC, ";
  std::string sql =
      "SELECT p.id, p.guid, p.first_seen, p.last_seen, p.seconds, p.sessions, "
      " (SELECT n.name FROM names n WHERE n.player_id = p.id ORDER BY n.last_used DESC LIMIT 1) "
      "  AS name, "
      " (SELECT n.name_raw FROM names n WHERE n.player_id = p.id ORDER BY n.last_used DESC "
      "  LIMIT 1) "
      "FROM players p WHERE " +
      std::string(kPlayerMatch) + " ORDER BY " + order + "p.id LIMIT ?4 OFFSET ?5";
  Result<Stmt> st = db.prepare(sql);
  if (!st) return fail(st.error());
  bindMatch(*st);
  st->bind(4, query.limit).bind(5, query.offset);
  // ids[i] is the row id of page.players[i]; the names loop relies on both being filled together.
  std::vector<int64_t> ids;
  for (;;) {
    Result<bool> row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    ids.push_back(st->integer(0));
    page.players.push_back(PlayerSummary{.guid = st->text(1),
                                         .name = st->text(6),
                                         .name_raw = st->text(7),
                                         .names = {},
                                         .first_seen = timeOfSeconds(st->integer(2)),
                                         .last_seen = timeOfSeconds(st->integer(3)),
                                         .seconds = st->integer(4),
                                         .sessions = st->integer(5)});
  }
  Result<Stmt> names = db.prepare(
      "SELECT name_raw FROM names WHERE player_id = ? ORDER BY seconds DESC, last_used DESC");
  if (!names) return fail(names.error());
  // One prepared statement serves the players in turn, each read to its end before the next id is
  // bound. It runs once per player on the page, so query.limit bounds the work.
  for (size_t i = 0; i < ids.size(); ++i) {
    names->bind(1, ids[i]);
    for (;;) {
      Result<bool> row = names->step();
      if (!row) return fail(row.error());
      if (!*row) break;
      page.players[i].names.push_back(names->text(0));
    }
  }
  return page;
}

Result<std::optional<Profile>> Reader::playerLocked(const Db& db, std::string_view guid,
                                                    int64_t offset, int64_t limit, int64_t now) {
  Result<Stmt> st = db.prepare(
      "SELECT id, guid, first_seen, last_seen, seconds, sessions FROM players WHERE guid = ?");
  if (!st) return fail(st.error());
  st->bind(1, guid);
  Result<bool> found = st->step();
  if (!found) return fail(found.error());
  // Success with nothing inside, which lets callers tell an unknown GUID from a failed read.
  if (!*found) return std::optional<Profile>();
  int64_t id = st->integer(0);
  Profile p;
  p.guid = st->text(1);
  p.first_seen = timeOfSeconds(st->integer(2));
  p.last_seen = timeOfSeconds(st->integer(3));
  p.seconds = st->integer(4);
  p.session_count = st->integer(5);
  // The row is gone after the reset, so its columns are copied out before it.
  st->reset();

  Result<Stmt> open =
      db.prepare("SELECT joined FROM sessions WHERE player_id = ? AND left_at IS NULL");
  if (!open) return fail(open.error());
  open->bind(1, id);
  for (;;) {
    Result<bool> row = open->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // The stored totals cover ended sessions, so an open one is added here: joined 5400 s before
    // now, it adds 5400 s and one session. The floor of 0 covers a join later than now, as after
    // the clock was set back.
    p.seconds += std::max<int64_t>(0, now - open->integer(0));
    ++p.session_count;
  }

  Result<Stmt> names = db.prepare(
      "SELECT name, name_raw, first_used, last_used, seconds FROM names WHERE player_id = ? "
      "ORDER BY seconds DESC, last_used DESC");
  if (!names) return fail(names.error());
  names->bind(1, id);
  for (;;) {
    Result<bool> row = names->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    p.names.push_back(NameUsed{.name = names->text(0),
                               .name_raw = names->text(1),
                               .first_used = timeOfSeconds(names->integer(2)),
                               .last_used = timeOfSeconds(names->integer(3)),
                               .seconds = names->integer(4)});
  }

  Result<Stmt> addresses = db.prepare(
      "SELECT ip, first_seen, last_seen FROM addresses WHERE player_id = ? "
      "ORDER BY last_seen DESC");
  if (!addresses) return fail(addresses.error());
  addresses->bind(1, id);
  for (;;) {
    Result<bool> row = addresses->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    p.addresses.push_back(AddressUsed{.ip = addresses->text(0),
                                      .first_seen = timeOfSeconds(addresses->integer(1)),
                                      .last_seen = timeOfSeconds(addresses->integer(2))});
  }

  // Only this list is paged; session_count above does not depend on limit or offset.
  Result<Stmt> sessions = db.prepare(
      "SELECT name_raw, address, slot, joined, left_at, team, score FROM sessions "
      "WHERE player_id = ? ORDER BY joined DESC LIMIT ? OFFSET ?");
  if (!sessions) return fail(sessions.error());
  sessions->bind(1, id).bind(2, limit).bind(3, offset);
  for (;;) {
    Result<bool> row = sessions->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    SessionRecord s{.name_raw = sessions->text(0),
                    .address = sessions->text(1),
                    .slot = static_cast<int>(sessions->integer(2)),
                    .joined = timeOfSeconds(sessions->integer(3)),
                    .left = std::nullopt,
                    .team = sessions->text(5),
                    .score = std::nullopt,
                    .seconds = 0};
    // An open session is measured up to now and keeps left unset.
    int64_t end = now;
    if (!sessions->isNull(4)) {
      end = sessions->integer(4);
      s.left = timeOfSeconds(end);
    }
    if (!sessions->isNull(6)) s.score = static_cast<int>(sessions->integer(6));
    s.seconds = std::max<int64_t>(0, end - sessions->integer(3));
    p.sessions.push_back(std::move(s));
  }

  // Loopback is every player's address behind a relay: it relates no one.
  Result<Stmt> related = db.prepare(
      "SELECT p2.guid, a2.ip, p2.last_seen, "
      " (SELECT n.name_raw FROM names n WHERE n.player_id = p2.id ORDER BY n.last_used DESC "
      "  LIMIT 1) "
      "FROM addresses a JOIN addresses a2 ON a2.ip = a.ip AND a2.player_id <> a.player_id "
      "JOIN players p2 ON p2.id = a2.player_id "
      "WHERE a.player_id = ? AND a.ip NOT LIKE '127.%' AND a.ip <> '::1' "
      "GROUP BY p2.id ORDER BY p2.last_seen DESC LIMIT 100");
  if (!related) return fail(related.error());
  related->bind(1, id);
  for (;;) {
    Result<bool> row = related->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    // The grouping leaves one row per other player, so one who shares several addresses appears
    // once, with one of the shared ones as ip.
    p.related.push_back(Related{.guid = related->text(0),
                                .name_raw = related->text(3),
                                .ip = related->text(1),
                                .last_seen = timeOfSeconds(related->integer(2))});
  }
  return std::optional<Profile>(std::move(p));
}

}  // namespace zarvo::history
