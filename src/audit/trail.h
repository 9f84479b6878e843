// The audit trail: one JSON line per change made through the API or seen
// made in the game, appended to a file in the home folder (mode 0600) that
// is rotated by size, keeping a bounded number of files ("audit.log",
// "audit.log.1", ... the oldest last).
//
//   audit::Trail trail({.Path = home + "/audit.log"}, log);
//   trail.Append({.At = now, .Source = "api", .Who = "alice", ...});
//   Result<std::vector<audit::Entry>> all = trail.Read(ctx);   // oldest first
//
// Append never waits for the disk: entries go to a bounded queue that a
// writer thread owned by the trail empties, one write(2) per line, so that
// a crash leaves at most a cut last line; Read skips lines that do not
// parse. Safe to use from many threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"

namespace zarvo::audit {

// Where a change was made: through the API, by an admin in the game, or by
// zarvo on its own (the daily restart).
inline constexpr std::string_view kFromAPI = "api";
inline constexpr std::string_view kFromGame = "game";
inline constexpr std::string_view kFromZarvo = "zarvo";

// One change. JSON {"time" (RFC 3339 UTC), "source", "who", "from",
// "what", "params" (left out when empty), "status" (left out when unknown),
// "error" (left out when empty)}.
struct Entry {
  Time At;
  std::string Source;  // kFromAPI, kFromGame or kFromZarvo
  std::string Who;     // the user, "token", the player's name, or empty
  std::string From;    // the client's address, or "game"
  std::string What;    // "POST /api/v1/players/{id}/kick", "!ban"
  std::string Params;  // a short summary, never a secret
  std::optional<int> Status;
  std::string Error;

  bool operator==(const Entry&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Entry& entry);
// One line of the file; nothing when it is not a whole entry.
std::optional<Entry> parseLine(std::string_view line);

struct Options {
  // The newest file; the older ones are this with ".1", ".2", ...
  std::string Path;
  // A file is rotated before a line would take it past this size.
  int64_t MaxBytes = 5 * 1024 * 1024;
  // The most files kept, the newest included; at least 1.
  int Files = 5;
  // The most entries waiting for the disk; more are dropped (and counted).
  size_t QueueLimit = 10000;
};

class Trail {
 public:
  // Starts the writer thread. Nothing touches the disk before the first
  // entry.
  Trail(Options options, Logger log);
  // Writes what is queued, then ends the writer thread.
  ~Trail();
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  // Queues the entry; never waits for the disk.
  void Append(Entry entry);

  // Waits until every entry queued before the call is written (or failed to
  // be), or the context ends. Error: the context's.
  Status Flush(const Context& ctx);

  // Every entry of the files, oldest first, after waiting (briefly) for
  // the queue: lines that do not parse are skipped, a missing file is
  // empty. Errors: a file that exists but cannot be read.
  Result<std::vector<Entry>> Read(const Context& ctx);

  // Entries dropped because the queue was full or the disk refused them.
  uint64_t Dropped() const;

  // How long Read waits for the queue before reading what is on disk.
  static constexpr std::chrono::milliseconds kReadWait{500};

 private:
  void run(std::stop_token stop);
  // Appends one line, rotating first when it would pass the size limit.
  Status write(const std::string& line);
  Status rotate();
  std::string name(int index) const;

  const Options opts_;
  const Logger log_;

  mutable std::mutex queue_mu_;  // guards queue_, queued_, written_, dropped_
  std::condition_variable_any queue_cv_;
  std::condition_variable_any written_cv_;
  std::deque<std::string> queue_;
  uint64_t queued_ = 0;   // lines ever queued
  uint64_t written_ = 0;  // lines ever taken off the queue and tried
  uint64_t dropped_ = 0;

  std::mutex file_mu_;  // guards fd_, size_ and the files themselves
  int fd_ = -1;
  int64_t size_ = 0;

  std::jthread writer_;  // last: started once the rest is built
};

}  // namespace zarvo::audit
