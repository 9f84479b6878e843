// The audit trail: one JSON line per change made through the API or seen
// made in the game, appended to a file in the home folder (mode 0600) that
// is rotated by size, keeping a bounded number of files ("audit.log",
// "audit.log.1", ... the oldest last).
//
//   audit::Trail trail({.Path = home + "/audit.log"}, log);
//   trail.Append({.At = now, .Source = "api", .Who = "alice", ...});
//   trail.Summarise({.At = now, .Source = "api", .From = ip, .What = ..., .User = name});
//   Status s = trail.Scan(ctx, [](audit::Entry&& e) { ... });   // oldest first
//
// What visitors (callers not signed in) cause is never written one by one:
// their sign-in failures are summarised, one entry per address, user name
// and answer per minute with the number of tries, at most MaxSummaries a
// minute and then one entry for all the rest. The summaries go to files of
// their own ("audit-visitors.log", ...) with their own size budget, so that
// however much visitors send, they rotate only their own files: the
// changes of signed-in users, the game's admins and zarvo stay as long as
// those users' own changes leave them.
//
// Append never waits for the disk: entries go to a bounded queue that a
// writer thread owned by the trail empties, one write(2) per line, so that
// a crash leaves at most a cut last line; reading skips lines that do not
// parse. Every text of an entry is redacted (base/redact.h) before it is queued.
// Safe to use from many threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

#include "audit/rotating_files.h"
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

// The most characters of a user name a visitor gave that an entry keeps.
inline constexpr size_t kMaxUser = 64;

// One change, or a summary of a visitor's tries. JSON {"time" (RFC 3339
// UTC), "source", "who", "from", "what", "params" (left out when empty),
// "status" (left out when unknown), "error" (left out when empty), "user"
// (left out when empty), "count" (left out when 0)}.
struct Entry {
  Time At{};
  std::string Source{};  // kFromAPI, kFromGame or kFromZarvo
  // The signed-in user, "token", the game admin's name, or empty: never a
  // name a caller merely gave.
  std::string Who{};
  std::string From{};    // the client's address, or "game"
  std::string What{};    // "POST /api/v1/players/{id}/kick", "!ban"
  std::string Params{};  // a short summary, never a secret
  std::optional<int> Status{};
  std::string Error{};
  // A visitor's sign-in: the user name the body gave (at most kMaxUser
  // characters), which is not who made the request.
  std::string User{};
  // A summary: the tries it stands for (from its time on, within a
  // minute); 0 for a single change.
  int64_t Count = 0;

  bool operator==(const Entry&) const = default;
};

void to_json(nlohmann::ordered_json& j, const Entry& entry);
// One line of the file; nothing when it is not a whole entry.
std::optional<Entry> parseLine(std::string_view line);

struct Options {
  // The newest file; the older ones are this with ".1", ".2", ...
  std::string Path{};
  // A file is rotated before a line would take it past this size.
  int64_t MaxBytes = 5 * 1024 * 1024;
  // The most files kept, the newest included; at least 1.
  int Files = 5;
  // The most entries waiting for the disk; more are dropped (and counted).
  size_t QueueLimit = 10000;
  // The visitors' summaries: their newest file (empty: Path with "-visitors"
  // before its ".log", or after it) and how many files (of MaxBytes) they
  // keep.
  std::string VisitorPath{};
  int VisitorFiles = 2;
  // How long a summary counts tries, and the most summaries of one window;
  // the tries past them are counted in one more.
  std::chrono::steady_clock::duration SummaryWindow = std::chrono::minutes(1);
  size_t MaxSummaries = 100;
  // Steady time for the windows (null: the steady clock).
  std::function<std::chrono::steady_clock::time_point()> Monotonic{};
};

class Trail {
 public:
  // Starts the writer thread. Nothing touches the disk before the first
  // entry.
  Trail(Options options, Logger log);
  // Writes the summaries and what is queued, then ends the writer thread.
  ~Trail();
  Trail(const Trail&) = delete;
  Trail& operator=(const Trail&) = delete;

  // Queues the entry (its texts redacted); never waits for the disk.
  void Append(Entry entry);

  // Counts a visitor's try into the present window's summary of its From,
  // What, User (cut to kMaxUser characters) and Status: the summary keeps
  // the first try's time and the last one's error; Who is cleared. The
  // summaries are written when the window ends.
  void Summarise(Entry entry);

  // Waits until every entry queued before the call is written (or failed to
  // be), or the context ends; a window that has ended is queued first.
  // Error: the context's.
  Status Flush(const Context& ctx);

  // Calls `visit` with every entry, oldest first, after waiting (briefly)
  // for the queue: the files of changes and of summaries merged by time,
  // then the summaries of the window still open. The files are streamed:
  // memory stays bounded whatever their size. Lines that do not parse are
  // skipped, a missing file is empty. A window that ends while a scan runs
  // may be missed by that scan (it is on disk for the next). Errors: a file
  // that exists but cannot be read, the context's between lines.
  Status Scan(const Context& ctx, const std::function<void(Entry&&)>& visit);

  // Every entry Scan visits, in a vector (for tests and small trails).
  Result<std::vector<Entry>> Read(const Context& ctx);

  // Entries dropped because the queue was full or the disk refused them.
  uint64_t Dropped() const;

  // How long Scan waits for the queue before reading what is on disk.
  static constexpr std::chrono::milliseconds kReadWait{500};

 private:
  // A summary's key: From, What, User, Status.
  using SummaryKey = std::tuple<std::string, std::string, std::string, int>;
  struct Line {
    std::string text;
    bool visitor = false;  // for the visitors' files
  };

  void run(std::stop_token stop);
  std::chrono::steady_clock::time_point monotonic() const;
  // Queues the summaries when their window has ended (or `all`). Under
  // queue_mu_.
  void closeWindow(bool all);
  // The summaries of the open window, the one for the rest last. Under
  // queue_mu_.
  std::vector<Entry> summaries() const;
  // Queues a line. Under queue_mu_.
  void enqueue(const Entry& entry, bool visitor);

  const Options opts_;
  const Logger log_;

  // guards queue_, queued_, written_, dropped_, window_end_, summaries_,
  // order_, rest_
  mutable std::mutex queue_mu_;
  std::condition_variable_any queue_cv_;
  std::condition_variable_any written_cv_;
  std::deque<Line> queue_;
  uint64_t queued_ = 0;   // lines ever queued
  uint64_t written_ = 0;  // lines ever taken off the queue and tried
  uint64_t dropped_ = 0;
  // The open window: when it ends (none while empty), its summaries in the
  // order of their first try, and the one for the tries past MaxSummaries.
  std::optional<std::chrono::steady_clock::time_point> window_end_;
  std::map<SummaryKey, Entry> summaries_;
  std::vector<SummaryKey> order_;
  Entry rest_;

  std::mutex file_mu_;  // guards the files: changes_ and visitors_
  RotatingFiles changes_;
  RotatingFiles visitors_;

  std::jthread writer_;  // last: started once the rest is built
};

}  // namespace zarvo::audit
