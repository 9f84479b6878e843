// The history of the server and of its players, kept in an SQLite file in
// the home folder: a sample of every poll (humans, bots, map, up or down),
// the maps played, and the players' sessions, names and addresses.
//
// The serve assembly builds one History, records every poll of the monitor
// and every map start, and hands it to the API, which reads it. Recording
// never waits for the disk: it puts the poll in a bounded queue and one
// writer thread of the History's own writes it; a full queue drops the
// poll and counts it. A file lock says which program writes the file, so
// that across a handover the new image waits until the old one let go.
// When the file cannot be used (not a database, read-only, a full disk)
// history pauses with one log line, tries again now and then, and nothing
// else fails.
//
//   history::History h(history::Config{.Path = home + "/history.db", .Days = 90});
//   h.Record(history::pollOf(now, true, "oasis", players));
//   Result<history::ServerHistory> s = h.Server(history::Range::k24h);
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "history/records.h"
#include "monitor/player.h"

namespace zarvo::history {

class Writer;
class Reader;

// History is not kept (the file cannot be used, or was closed): reads
// fail with this.
inline const ErrorKind ErrUnavailable{"history not available"};

struct Config {
  // The database file; its lock file is beside it (Path + ".lock").
  std::string Path;
  // Days kept; older rows are removed at the daily upkeep. Positive.
  int Days = 90;
  // Items the queue holds before it drops.
  size_t QueueLimit = 256;
  // How often the writer tries again for the lock, and to open a file it
  // could not use.
  Duration LockRetry = std::chrono::seconds(1);
  Duration ReopenEvery = std::chrono::minutes(1);
  // Time between two upkeeps (the first at open).
  Duration UpkeepEvery = std::chrono::hours(24);
  // The wall clock; the system's when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
  // Should carry component=history.
  zarvo::Logger Logger = zarvo::Logger::discard();
};

// A poll's sample built from the monitor's players: the bots (by
// monitor::isBot) counted apart and left out of the players.
Poll pollOf(std::chrono::system_clock::time_point at, bool up, std::string map,
            const std::vector<monitor::Player>& players);

// What the API asks of the history. Thread-safe.
class Records {
 public:
  virtual ~Records() = default;
  // The server's series, maps and busiest hours over the range ending now.
  // Errors: ErrUnavailable, SQLite's.
  virtual Result<ServerHistory> Server(Range range) const = 0;
  // Players matching the query, one page. Errors: ErrUnavailable, SQLite's.
  virtual Result<PlayerPage> Players(const PlayerQuery& query) const = 0;
  // One player's profile with one page of sessions; nullopt when the GUID
  // is unknown. Errors: ErrUnavailable, SQLite's.
  virtual Result<std::optional<Profile>> Player(std::string_view guid, int64_t offset,
                                                int64_t limit) const = 0;
  // Forgets the player's sessions, names and addresses; the writer does it
  // after what is queued before. Errors: ErrUnavailable (history off or
  // paused), "history queue full".
  virtual Status Forget(std::string_view guid) = 0;
  virtual Counters counters() const = 0;
};

class History final : public Records {
 public:
  // Starts the writer thread, which takes the lock and opens the file.
  explicit History(Config cfg);
  // Close().
  ~History() override;
  History(const History&) = delete;
  History& operator=(const History&) = delete;

  // Queues the poll; never waits for the disk. Thread-safe.
  void Record(Poll poll);
  // Queues a map start (a new play of the same map begins). Thread-safe.
  void MapStarted(std::chrono::system_clock::time_point at);
  // Queues the upkeep (samples past a week made hourly, rows past the
  // retention removed) to run now. Thread-safe.
  void Upkeep();
  // Waits until what was queued before the call is written or dropped, or
  // `limit` passed; false then. Thread-safe.
  bool Flush(Duration limit);

  // Writes what is queued, closes the file and lets the lock go; later
  // records are dropped. Idempotent. Reopen undoes it. Close, Reopen and
  // the destructor are called from one thread at a time.
  void Close();
  // Starts the writer again after Close (the handover that failed).
  void Reopen();

  Result<ServerHistory> Server(Range range) const override;
  Result<PlayerPage> Players(const PlayerQuery& query) const override;
  Result<std::optional<Profile>> Player(std::string_view guid, int64_t offset,
                                        int64_t limit) const override;
  Status Forget(std::string_view guid) override;
  Counters counters() const override;

  // One queued thing for the writer.
  struct Item;

 private:
  bool push(Item item);
  void run(std::stop_token stop);
  std::chrono::system_clock::time_point now() const;

  // Set at construction.
  const Config cfg_;

  mutable std::mutex mu_;               // guards queue_, next_seq_, done_seq_, closed_
  std::condition_variable_any queued_;  // signalled when an item is queued
  std::condition_variable done_;        // signalled when done_seq_ grows
  std::deque<Item> queue_;
  uint64_t next_seq_ = 1;  // the sequence number of the next item
  uint64_t done_seq_ = 0;  // every item up to this one is written or dropped
  bool closed_ = false;

  std::shared_ptr<Writer> writer_;  // the writer thread's own state
  std::shared_ptr<Reader> reader_;  // has its own lock
  std::shared_ptr<Stats> stats_;    // atomics
  std::jthread thread_;
};

}  // namespace zarvo::history
