/*
 * Turns queued polls, map starts and forget requests into rows of the history file, and is the one
 * that thins out and deletes old rows. open takes the lock, prepares the database and lets resume
 * load what a previous run left unfinished; only then may apply and upkeep be called. apply runs a
 * batch in one transaction: a poll goes into the samples, then the map play, then the sessions.
 * Between polls the sessions under way are kept in open_ by slot and the map being played in
 * play_; their rows are finished when the player or the map goes. upkeep has a transaction of its
 * own and runs between batches.
 */
#include "history/writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "base/netaddr.h"
#include "base/syserror.h"
#include "etproto/text.h"
#include "history/schema.h"

namespace zarvo::history {

namespace {

int64_t unixSeconds(Time t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.timePoint().time_since_epoch()).count();
}

std::string cutBytes(std::string_view text, size_t most) {
  return std::string(text.substr(0, std::min(text.size(), most)));
}

// The address without its port; the text as it is when it has none.
std::string ipOfAddress(std::string_view address) {
  Result<HostPort> hp = splitHostPort(address);
  return hp ? hp->host : std::string(address);
}

// Ignores case as the NOCASE column players.guid does, so memory and file agree on who is the same
// player. The casts are needed because tolower is undefined for negative values.
bool sameGuidText(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A week of samples is kept whole.
constexpr int64_t kWholeSeconds = 7 * 24 * 3600;
// A map start this soon after a play of the same map began is the end of
// its warm-up, not a new play.
constexpr int64_t kWarmupSeconds = 120;
// Polls further apart than this mean the program was not watching: what
// was under way ended when last seen.
constexpr int64_t kGapSeconds = 600;

}  // namespace

// The strongest evidence both sides have decides: the GUID, else the address with its port, else
// the name if neither has a GUID. What is left is one side with a GUID and an address missing;
// that counts as the same player, so a GUID that arrives late does not break the session.
bool sameSession(const Seen& open, const Seen& now) {
  if (!open.guid.empty() && !now.guid.empty()) return sameGuidText(open.guid, now.guid);
  if (!open.address.empty() && !now.address.empty()) return open.address == now.address;
  if (open.guid.empty() && now.guid.empty()) return open.name_raw == now.name_raw;
  return true;
}

Writer::Writer(const Config& cfg, std::shared_ptr<Stats> stats)
    : cfg_(cfg), stats_(std::move(stats)) {}

Writer::~Writer() { close(); }

Status Writer::open() {
  // A descriptor still held from an earlier call that failed further down is used again, so open
  // can be retried without giving up the lock.
  if (lock_fd_ < 0) {
    std::string lock_path = cfg_.Path + ".lock";
    // O_CLOEXEC keeps the descriptor out of programs this process starts; an inherited copy would
    // go on holding the lock.
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(withCause(ErrUnwritable, errnoError(errno, "open " + lock_path)));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved first, since close may change errno.
      int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) return fail(ErrLocked);
      return fail(errnoError(err, "lock " + lock_path));
    }
    lock_fd_ = fd;
  }
  Result<Db> db = Db::open(cfg_.Path, Db::kReadWrite);
  if (!db) return fail(db.error());
  // The journal mode is asked first: it is the first read of the file, and
  // tells a file that is not a database.
  Result<Stmt> mode = db->prepare("PRAGMA journal_mode = WAL");
  if (!mode) return fail(mode.error());
  Result<bool> row = mode->step();
  if (!row) return fail(row.error());
  // Copied before the reset, after which the column can no longer be read.
  std::string journal = *row ? mode->text(0) : "";
  mode->reset();
  // If the mode cannot be changed, SQLite answers with the mode in force and no error, so the
  // answer has to be compared.
  if (journal != "wal") return failf("journal mode {}, want wal", journal);
  // Pages the upkeep frees go back to the file system (a new file only:
  // the mode of a file with tables stays as it was).
  // A page cache of 1 MiB: the writes touch the ends of the tables.
  if (Status s = db->exec("PRAGMA auto_vacuum = INCREMENTAL; PRAGMA synchronous = NORMAL; "
                          "PRAGMA foreign_keys = ON; PRAGMA cache_size = -1024");
      !s) {
    return fail(s.error());
  }
  if (Status s = migrate(*db); !s) return fail(s.error());
  // Kept only once the migrations are through; on the errors above, the local Db closes the
  // connection by itself.
  db_ = std::move(*db);
  if (Status s = resume(); !s) {
    db_.close();
    return fail(s.error());
  }
  measure();
  return {};
}

// The sessions a previous run left open wait in their slots for the first
// poll: the same player there goes on with the session (a handover), any
// other ends it when last seen, the last sample's time.
Status Writer::resume() {
  // Memory is rebuilt from the file alone, so nothing of an earlier connection stays in it.
  open_.clear();
  play_.reset();
  Result<int64_t> last = db_.integer("SELECT COALESCE(MAX(at), 0) FROM samples");
  if (!last) return fail(last.error());
  // The session row keeps the name the player joined with, so the name in use now is taken from
  // names, by last use. With the old name the first poll would look like a rename.
  Result<Stmt> st = db_.prepare(
      "SELECT s.id, s.player_id, s.slot, p.guid, s.name_raw, s.address, s.joined, "
      "(SELECT n.name_raw FROM names n WHERE n.player_id = s.player_id "
      " ORDER BY n.last_used DESC LIMIT 1) "
      "FROM sessions s JOIN players p ON p.id = s.player_id WHERE s.left_at IS NULL");
  if (!st) return fail(st.error());
  std::vector<int64_t> doubled;  // sessions of a slot already taken
  for (;;) {
    Result<bool> row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Open o;
    o.session_id = st->integer(0);
    o.player_id = st->integer(1);
    o.seen.slot = static_cast<int>(st->integer(2));
    o.seen.guid = st->text(3);
    o.seen.name_raw = st->isNull(7) ? st->text(4) : st->text(7);
    o.seen.address = st->text(5);
    o.joined = st->integer(6);
    // The file has no time of last sight for an open session; the last sample stands in for it,
    // but never a time before the player joined.
    o.last_seen = std::max(o.joined, *last);
    o.name_since = o.last_seen;
    // A slot holds one session in open_. Further ones are noted and ended after the loop, so that
    // the table is not changed while the query still reads it.
    if (!open_.emplace(o.seen.slot, o).second) doubled.push_back(o.session_id);
  }
  for (int64_t id : doubled) {
    // Nothing tells when a doubled session ended, so it gets length 0.
    Result<Stmt> end = db_.prepare("UPDATE sessions SET left_at = joined WHERE id = ?");
    if (!end) return fail(end.error());
    if (Status s = end->bind(1, id).run(); !s) return fail(s.error());
  }
  Result<Stmt> play = db_.prepare(
      "SELECT id, map, started, peak, humans_sum, samples FROM map_plays WHERE ended IS NULL "
      "ORDER BY started DESC LIMIT 1");
  if (!play) return fail(play.error());
  Result<bool> row = play->step();
  if (!row) return fail(row.error());
  if (*row) {
    // The totals so far come back as well, and mapPlay adds to them. If the first poll shows
    // another map or comes too late, the play ends at last_at.
    play_ = Play{.id = play->integer(0),
                 .map = play->text(1),
                 .started = play->integer(2),
                 .last_at = std::max(play->integer(2), *last),
                 .peak = static_cast<int>(play->integer(3)),
                 .humans_sum = play->integer(4),
                 .samples = play->integer(5)};
    play->reset();
  }
  return {};
}

void Writer::close() {
  // The database goes before the lock, so that no other writer gets in while this connection is
  // open. Sessions under way keep left_at NULL, which is what resume looks for.
  db_.close();
  if (lock_fd_ >= 0) {
    ::flock(lock_fd_, LOCK_UN);
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

void Writer::measure() {
  int64_t bytes = 0;
  // The -wal file counts too, because recent writes stay there until a checkpoint. A file that is
  // not there adds nothing.
  for (const std::string& path : {cfg_.Path, cfg_.Path + "-wal"}) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) bytes += info.st_size;
  }
  stats_->file_bytes = bytes;
}

Status Writer::apply(std::deque<History::Item>& items) {
  // The batch is written as a whole or not at all. IMMEDIATE takes the write lock here and not at
  // the first write, so a lock held elsewhere shows before any item is handled.
  if (Status s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
  Status done;
  uint64_t polls = 0;
  for (History::Item& item : items) {
    switch (item.kind) {
      case History::Item::Kind::kPoll:
        done = poll(item.poll);
        ++polls;
        break;
      case History::Item::Kind::kMapStart:
        // Writes nothing yet: the next poll that shows a map decides in mapPlay whether this
        // begins a new play.
        started_ = unixSeconds(item.at);
        break;
      case History::Item::Kind::kForget:
        done = forget(item.guid);
        break;
      case History::Item::Kind::kUpkeep:
        // The upkeep begins its own transaction, and SQLite does not nest them.
        break;  // the caller's
    }
    if (!done) break;
  }
  if (done) done = db_.exec("COMMIT");
  if (!done) {
    (void)db_.exec("ROLLBACK");
    return done;
  }
  // Counted after the commit, so a batch rolled back adds nothing.
  stats_->written += polls;
  return {};
}

Status Writer::poll(const Poll& p) {
  int64_t at = unixSeconds(p.at);
  Result<Stmt> st =
      db_.prepare("INSERT OR REPLACE INTO samples(at, up, humans, bots, map) VALUES(?,?,?,?,?)");
  if (!st) return fail(st.error());
  if (Status s = st->bind(1, at)
                     .bind(2, p.up ? 1 : 0)
                     .bind(3, p.humans)
                     .bind(4, p.bots)
                     .bind(5, cutBytes(p.map, kMaxNameBytes))
                     .run();
      !s) {
    return s;
  }
  // The first poll of a minute sets least, sum and most to the same number; later ones are merged
  // in. Polls with 3 and 5 humans leave samples 2, humans_min 3, humans_sum 8 and humans_max 5,
  // with the map of the later poll.
  Result<Stmt> minute = db_.prepare(
      "INSERT INTO samples_minute(minute, samples, up, humans_min, humans_sum, humans_max, "
      "bots_sum, map) VALUES(?1, 1, ?2, ?3, ?3, ?3, ?4, ?5) "
      "ON CONFLICT(minute) DO UPDATE SET samples = samples + 1, up = up + ?2, "
      "humans_min = MIN(humans_min, ?3), humans_sum = humans_sum + ?3, "
      "humans_max = MAX(humans_max, ?3), bots_sum = bots_sum + ?4, map = ?5");
  if (!minute) return fail(minute.error());
  if (Status s = minute->bind(1, at / 60)
                     .bind(2, p.up ? 1 : 0)
                     .bind(3, p.humans)
                     .bind(4, p.bots)
                     .bind(5, cutBytes(p.map, kMaxNameBytes))
                     .run();
      !s) {
    return s;
  }
  if (Status s = mapPlay(p, at); !s) return s;
  // A poll without a player list says nothing about who left, so the sessions stay as they are. An
  // empty list ends them all.
  if (p.up && p.players) return sessions(*p.players, at);
  return {};
}

Status Writer::mapPlay(const Poll& p, int64_t at) {
  if (!p.up || p.map.empty()) {
    // With the server down or no map known, the play ends when it was last seen. A start noted in
    // started_ waits for the next poll with a map.
    if (play_) return endPlay(play_->last_at);
    return {};
  }
  std::string map = cutBytes(p.map, kMaxNameBytes);
  // For a play begun at 1000, a start at 1100 is within the 120 s and changes nothing; one at 1500
  // ends it and begins another, even on the same map.
  bool restarted = play_ && started_ && *started_ - play_->started > kWarmupSeconds;
  bool gap = play_ && at - play_->last_at > kGapSeconds;
  if (play_ && (play_->map != map || restarted || gap)) {
    // A restart gives the exact end; otherwise the last poll that showed the play is the latest
    // time known for it.
    if (Status s = endPlay(restarted ? *started_ : play_->last_at); !s) return s;
  }
  if (!play_) {
    // The announced start is more exact than the poll, but one later than the poll cannot be the
    // start of what the poll shows.
    int64_t started = started_ && *started_ <= at ? *started_ : at;
    Result<Stmt> st = db_.prepare("INSERT INTO map_plays(map, started) VALUES(?, ?)");
    if (!st) return fail(st.error());
    if (Status s = st->bind(1, map).bind(2, started).run(); !s) return s;
    play_ = Play{.id = db_.lastInsertId(), .map = map, .started = started};
  }
  // Used up, so that the same start does not split the play again at the next poll.
  started_.reset();
  play_->last_at = at;
  play_->peak = std::max(play_->peak, p.humans);
  play_->humans_sum += p.humans;
  ++play_->samples;
  // The totals are written at each poll as absolute values, so that resume finds them up to date
  // if the program stops here.
  Result<Stmt> st =
      db_.prepare("UPDATE map_plays SET peak = ?, humans_sum = ?, samples = ? WHERE id = ?");
  if (!st) return fail(st.error());
  return st->bind(1, play_->peak)
      .bind(2, play_->humans_sum)
      .bind(3, play_->samples)
      .bind(4, play_->id)
      .run();
}

Status Writer::endPlay(int64_t at) {
  Result<Stmt> st = db_.prepare("UPDATE map_plays SET ended = ? WHERE id = ?");
  if (!st) return fail(st.error());
  // Never before the start, so a play has no negative length.
  Status s = st->bind(1, std::max(at, play_->started)).bind(2, play_->id).run();
  play_.reset();
  return s;
}

// A slot whose player changed or went ends its session when the player was
// last seen; a player in a slot without a session starts one.
Status Writer::sessions(const std::vector<Seen>& players, int64_t at) {
  // The slots seen in this poll; open sessions in other slots are ended by the second loop.
  std::set<int> present;
  for (const Seen& raw : players) {
    if (raw.slot < 0) continue;
    Seen seen = raw;
    // Cut before comparing: open_ holds cut texts, and a longer one would differ from its stored
    // form at each poll and look like another player or a rename.
    seen.guid = cutBytes(seen.guid, kMaxGuidBytes);
    seen.name_raw = cutBytes(seen.name_raw, kMaxNameBytes);
    present.insert(seen.slot);
    auto it = open_.find(seen.slot);
    if (it != open_.end() &&
        (!sameSession(it->second.seen, seen) || at - it->second.last_seen > kGapSeconds)) {
      if (Status s = leave(it->second); !s) return s;
      open_.erase(it);
      it = open_.end();
    }
    if (it == open_.end()) {
      Open o{.seen = seen, .joined = at, .last_seen = at, .name_since = at};
      if (Status s = join(o); !s) return s;
      open_.emplace(seen.slot, std::move(o));
      continue;
    }
    Open& o = it->second;
    // The GUID came after the player did. The session is recorded now but with its first joined
    // time, so the wait for the GUID counts as play. The address is filled in first because record
    // stores it.
    if (o.seen.guid.empty() && !seen.guid.empty()) {
      o.seen.guid = seen.guid;
      if (o.seen.address.empty()) o.seen.address = seen.address;
      if (Status s = join(o); !s) return s;
    }
    if (!seen.address.empty() && seen.address != o.seen.address) {
      if (Status s = readdress(o, seen.address, at); !s) return s;
    }
    // After the late join above, which stores the old name; rename then finds that row to credit.
    if (seen.name_raw != o.seen.name_raw) {
      if (Status s = rename(o, seen, at); !s) return s;
    }
    // Team and score stay in memory and reach the file in leave, so the session keeps the last
    // ones seen.
    o.seen.team = seen.team;
    o.seen.score = seen.score;
    o.last_seen = at;
  }
  for (auto it = open_.begin(); it != open_.end();) {
    if (present.contains(it->first)) {
      ++it;
      continue;
    }
    if (Status s = leave(it->second); !s) return s;
    it = open_.erase(it);
  }
  return {};
}

// Records a session once its GUID is known; players without one are
// followed in memory only.
Status Writer::join(Open& o) {
  // session_id 0 means that no row exists yet.
  if (o.seen.guid.empty() || o.session_id != 0) return {};
  return record(o);
}

// The player row comes first because the session, name and address rows refer to its id. They are
// dated with joined, which may lie before this poll when the GUID came late.
Status Writer::record(Open& o) {
  // An existing player is updated and not just skipped, since RETURNING gives a row only for one
  // inserted or updated. MAX keeps last_seen from going back.
  Result<Stmt> player = db_.prepare(
      "INSERT INTO players(guid, first_seen, last_seen) VALUES(?1, ?2, ?2) "
      "ON CONFLICT(guid) DO UPDATE SET last_seen = MAX(last_seen, excluded.last_seen) "
      "RETURNING id");
  if (!player) return fail(player.error());
  player->bind(1, o.seen.guid).bind(2, o.joined);
  Result<bool> row = player->step();
  if (!row) return fail(row.error());
  o.player_id = player->integer(0);
  player->reset();
  Result<Stmt> session = db_.prepare(
      "INSERT INTO sessions(player_id, name_raw, address, slot, joined) VALUES(?,?,?,?,?)");
  if (!session) return fail(session.error());
  if (Status s = session->bind(1, o.player_id)
                     .bind(2, o.seen.name_raw)
                     .bind(3, o.seen.address)
                     .bind(4, o.seen.slot)
                     .bind(5, o.joined)
                     .run();
      !s) {
    return s;
  }
  // Read straight after the insert, before another one on this connection can replace it.
  o.session_id = db_.lastInsertId();
  Result<Stmt> name = db_.prepare(
      "INSERT INTO names(player_id, name_raw, name, first_used, last_used) VALUES(?1,?2,?3,?4,?4) "
      "ON CONFLICT(player_id, name_raw) DO UPDATE SET last_used = MAX(last_used, ?4)");
  if (!name) return fail(name.error());
  if (Status s = name->bind(1, o.player_id)
                     .bind(2, o.seen.name_raw)
                     .bind(3, etproto::StripColors(o.seen.name_raw))
                     .bind(4, o.joined)
                     .run();
      !s) {
    return s;
  }
  // No address yet is no error; readdress adds the row when one turns up.
  if (o.seen.address.empty()) return {};
  Result<Stmt> address = db_.prepare(
      "INSERT INTO addresses(player_id, ip, first_seen, last_seen) VALUES(?1,?2,?3,?3) "
      "ON CONFLICT(player_id, ip) DO UPDATE SET last_seen = MAX(last_seen, ?3)");
  if (!address) return fail(address.error());
  return address->bind(1, o.player_id).bind(2, ipOfAddress(o.seen.address)).bind(3, o.joined).run();
}

// A player whose address changed under the same GUID (a quick reconnect)
// goes on with its session; the address is one more of the player's.
Status Writer::readdress(Open& o, const std::string& address, int64_t at) {
  // Remembered even without a session row, so that record stores the latest address. A recorded
  // session keeps the address it began with; only the addresses table grows.
  o.seen.address = address;
  if (o.session_id == 0) return {};
  Result<Stmt> st = db_.prepare(
      "INSERT INTO addresses(player_id, ip, first_seen, last_seen) VALUES(?1,?2,?3,?3) "
      "ON CONFLICT(player_id, ip) DO UPDATE SET last_seen = MAX(last_seen, ?3)");
  if (!st) return fail(st.error());
  return st->bind(1, o.player_id).bind(2, ipOfAddress(address)).bind(3, at).run();
}

// The old name gets the time it was used; the new one a row of its own.
Status Writer::rename(Open& o, const Seen& now, int64_t at) {
  if (o.session_id != 0) {
    Result<Stmt> old_name = db_.prepare(
        "UPDATE names SET seconds = seconds + ?1, last_used = MAX(last_used, ?2) "
        "WHERE player_id = ?3 AND name_raw = ?4");
    if (!old_name) return fail(old_name.error());
    // A name in use since 1000 and changed at 1300 gets 300 s.
    if (Status s = old_name->bind(1, std::max<int64_t>(0, at - o.name_since))
                       .bind(2, at)
                       .bind(3, o.player_id)
                       .bind(4, o.seen.name_raw)
                       .run();
        !s) {
      return s;
    }
    Result<Stmt> name = db_.prepare(
        "INSERT INTO names(player_id, name_raw, name, first_used, last_used) "
        "VALUES(?1,?2,?3,?4,?4) "
        "ON CONFLICT(player_id, name_raw) DO UPDATE SET last_used = MAX(last_used, ?4)");
    if (!name) return fail(name.error());
    if (Status s = name->bind(1, o.player_id)
                       .bind(2, now.name_raw)
                       .bind(3, etproto::StripColors(now.name_raw))
                       .bind(4, at)
                       .run();
        !s) {
      return s;
    }
  }
  // Only now, because the update above finds the old row by the old name. With name_since moved
  // on, leave credits the new name with just the time from here.
  o.seen.name_raw = now.name_raw;
  o.name_since = at;
  return {};
}

Status Writer::leave(const Open& o) {
  if (o.session_id == 0) return {};
  // The time last seen, not that of the poll that missed the player: joined at 1000, last seen at
  // 1600 and missing at 1605 gives left_at 1600 and 600 s of play.
  int64_t until = std::max(o.last_seen, o.joined);
  Result<Stmt> session =
      db_.prepare("UPDATE sessions SET left_at = ?, team = ?, score = ? WHERE id = ?");
  if (!session) return fail(session.error());
  if (Status s = session->bind(1, until)
                     .bind(2, o.seen.team)
                     .bind(3, o.seen.score)
                     .bind(4, o.session_id)
                     .run();
      !s) {
    return s;
  }
  Result<Stmt> player = db_.prepare(
      "UPDATE players SET seconds = seconds + ?1, sessions = sessions + 1, "
      "last_seen = MAX(last_seen, ?2) WHERE id = ?3");
  if (!player) return fail(player.error());
  if (Status s = player->bind(1, until - o.joined).bind(2, until).bind(3, o.player_id).run(); !s) {
    return s;
  }
  Result<Stmt> name = db_.prepare(
      "UPDATE names SET seconds = seconds + ?1, last_used = MAX(last_used, ?2) "
      "WHERE player_id = ?3 AND name_raw = ?4");
  if (!name) return fail(name.error());
  // Earlier names of the session had their time added in rename, so this one gets only what
  // followed the last change.
  if (Status s = name->bind(1, std::max<int64_t>(0, until - o.name_since))
                     .bind(2, until)
                     .bind(3, o.player_id)
                     .bind(4, o.seen.name_raw)
                     .run();
      !s) {
    return s;
  }
  if (o.seen.address.empty()) return {};
  Result<Stmt> address = db_.prepare(
      "UPDATE addresses SET last_seen = MAX(last_seen, ?1) WHERE player_id = ?2 AND ip = ?3");
  if (!address) return fail(address.error());
  return address->bind(1, until).bind(2, o.player_id).bind(3, ipOfAddress(o.seen.address)).run();
}

// The player's rows go with it (the foreign keys cascade); a session under
// way is no longer followed, so the player, still playing, starts a new
// one at the next poll.
Status Writer::forget(const std::string& guid) {
  Result<Stmt> st = db_.prepare("DELETE FROM players WHERE guid = ?");
  if (!st) return fail(st.error());
  if (Status s = st->bind(1, guid).run(); !s) return s;
  std::erase_if(open_, [&](const auto& entry) {
    return !entry.second.seen.guid.empty() && sameGuidText(entry.second.seen.guid, guid);
  });
  return {};
}

Status Writer::upkeep(std::chrono::system_clock::time_point now) {
  int64_t t = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // Rounded down to a full hour: t = 1000000 gives 395200, then 392400. Cut within an hour, the
  // rest of that hour would be summed at the next run and replace the row made from its first
  // part.
  int64_t whole_from = (t - kWholeSeconds) / 3600 * 3600;
  int64_t keep_from = t - static_cast<int64_t>(cfg_.Days) * 24 * 3600;
  // Must not be called while apply's transaction is open.
  if (Status s = db_.exec("BEGIN IMMEDIATE"); !s) return s;
  // Runs one statement with its time bound as ?1, which the SQL may use several times.
  auto step = [&](std::string_view sql, int64_t bound) -> Status {
    Result<Stmt> st = db_.prepare(sql);
    if (!st) return fail(st.error());
    return st->bind(1, bound).run();
  };
  // The map of an hour is that of its last sample (SQLite takes the bare
  // column from the row of MAX(at)).
  Status done = step(
      "INSERT OR REPLACE INTO samples_hourly(hour, samples, up, humans_min, humans_avg, "
      "humans_max, bots_avg, map) "
      "SELECT h, n, u, mn, av, mx, b, m FROM ("
      " SELECT at / 3600 AS h, COUNT(*) AS n, SUM(up) AS u, MIN(humans) AS mn, "
      " AVG(humans) AS av, MAX(humans) AS mx, AVG(bots) AS b, map AS m, MAX(at) "
      " FROM samples WHERE at < ?1 GROUP BY at / 3600)",
      whole_from);
  // Same bound as the summary above and only if that worked, so no sample goes before its hour is
  // stored.
  if (done) done = step("DELETE FROM samples WHERE at < ?1", whole_from);
  if (done) done = step("DELETE FROM samples_minute WHERE minute < ?1 / 60", whole_from);
  if (done) done = step("DELETE FROM samples_hourly WHERE hour < ?1 / 3600", keep_from);
  // A play under way has ended NULL, which no comparison matches, so it stays; the same holds for
  // left_at below.
  if (done) done = step("DELETE FROM map_plays WHERE ended < ?1", keep_from);
  // Sessions that ended before the retention leave the players' totals.
  if (done) {
    // Has to come before the sessions are deleted, as it reads the very rows that go. A player
    // with 5000 s and one expired session of 600 s is left with 4400 s and one session fewer.
    done = step(
        "UPDATE players SET "
        " seconds = seconds - (SELECT COALESCE(SUM(left_at - joined), 0) FROM sessions s "
        "   WHERE s.player_id = players.id AND s.left_at < ?1), "
        " sessions = sessions - (SELECT COUNT(*) FROM sessions s "
        "   WHERE s.player_id = players.id AND s.left_at < ?1) "
        "WHERE id IN (SELECT player_id FROM sessions WHERE left_at < ?1)",
        keep_from);
  }
  if (done) done = step("DELETE FROM sessions WHERE left_at < ?1", keep_from);
  if (done) done = step("DELETE FROM names WHERE last_used < ?1", keep_from);
  if (done) done = step("DELETE FROM addresses WHERE last_seen < ?1", keep_from);
  if (done) {
    // Last, when the expired sessions are gone. The check for remaining sessions keeps a player
    // whose session is still open, which the cascade would otherwise delete too.
    done = step(
        "DELETE FROM players WHERE last_seen < ?1 AND NOT EXISTS "
        "(SELECT 1 FROM sessions s WHERE s.player_id = players.id)",
        keep_from);
  }
  if (done) done = db_.exec("COMMIT");
  // A failure in one step undoes them all, so the totals and the sessions they count stay in
  // agreement.
  if (!done) {
    (void)db_.exec("ROLLBACK");
    return done;
  }
  (void)db_.exec("PRAGMA incremental_vacuum");
  (void)db_.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Measured after the checkpoint, which empties the -wal file when it succeeds.
  measure();
  return {};
}

}  // namespace zarvo::history
