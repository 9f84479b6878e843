// The writer thread's side of the history: the lock, the connection that
// writes, the sessions and the map play under way, and what each queued
// item does to the file. Private to the history component; one thread
// uses a Writer.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "history/history.h"
#include "history/records.h"
#include "history/sqlite.h"

namespace zarvo::history {

// Another program holds the history file's lock.
inline const ErrorKind ErrLocked{"history file locked by another zarvo"};

struct History::Item {
  enum class Kind { kPoll, kMapStart, kForget, kUpkeep };
  Kind kind = Kind::kPoll;
  uint64_t seq = 0;
  Poll poll;         // kPoll
  Time at;           // kMapStart
  std::string guid;  // kForget
};

// Whether a player seen in a slot is the one of the session open there: the
// same GUID when both are known, else the same address when both are
// known, else (no GUID on either side) the same name; one GUID known and
// the other not is the same player whose GUID came late.
bool sameSession(const Seen& open, const Seen& now);

// Names and GUIDs from the game are cut to these many bytes.
inline constexpr size_t kMaxNameBytes = 256;
inline constexpr size_t kMaxGuidBytes = 128;

class Writer {
 public:
  Writer(const Config& cfg, std::shared_ptr<Stats> stats);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Takes the lock, opens the file, brings its schema up to date and
  // takes up the sessions and the map play a previous run left open.
  // Errors: ErrLocked, ErrNotDatabase, ErrUnwritable, ErrNewerSchema.
  Status open();
  bool isOpen() const { return db_.isOpen(); }
  // Writes the items in one transaction; on failure nothing of them is
  // kept and the caller closes. Errors: SQLite's.
  Status apply(std::deque<History::Item>& items);
  // Samples older than a week become hourly rows; rows older than the
  // retention go.
  Status upkeep(std::chrono::system_clock::time_point now);
  // Closes the file and lets the lock go; the sessions under way stay open
  // in the file for the next writer.
  void close();
  // Measures the file and its journal into the counters.
  void measure();

 private:
  struct Open {
    Seen seen;
    int64_t session_id = 0;  // 0 until recorded (a GUID is known)
    int64_t player_id = 0;
    int64_t joined = 0;
    int64_t last_seen = 0;
    int64_t name_since = 0;
  };
  struct Play {
    int64_t id = 0;
    std::string map;
    int64_t started = 0;
    int64_t last_at = 0;
    int peak = 0;
    int64_t humans_sum = 0;
    int64_t samples = 0;
  };

  Status poll(const Poll& p);
  Status mapPlay(const Poll& p, int64_t at);
  Status sessions(const std::vector<Seen>& players, int64_t at);
  Status join(Open& o);
  Status record(Open& o);
  Status rename(Open& o, const Seen& now, int64_t at);
  Status readdress(Open& o, const std::string& address, int64_t at);
  Status leave(const Open& o);
  Status endPlay(int64_t at);
  Status forget(const std::string& guid);
  Status resume();

  // Set at construction.
  const Config& cfg_;
  const std::shared_ptr<Stats> stats_;

  int lock_fd_ = -1;
  Db db_;
  std::map<int, Open> open_;        // by slot
  std::optional<Play> play_;        // the map under way
  std::optional<int64_t> started_;  // a map start not yet taken into a play
};

}  // namespace zarvo::history
