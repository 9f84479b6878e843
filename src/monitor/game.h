// The game as the monitor sees it: the snapshot of the last poll, the
// statistics and the players, and the early poll. The monitor implements
// it; the API takes it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "etproto/status.h"
#include "monitor/player.h"
#include "monitor/stats.h"

namespace zarvo::monitor {

// The last poll got no valid status answer (or none was made yet).
inline const ErrorKind ErrNotAnswering{"ET server not answering"};
// No remote-console password is set, so the console cannot be asked.
inline const ErrorKind ErrRconNotAvailable{"rcon not available"};

// The last poll.
struct Snapshot {
  bool Up = false;  // the last poll got a valid status answer
  // The last poll's error text; empty when Up; "not polled yet" at first.
  std::string Error = "not polled yet";
  Time UpdatedAt;                         // when the last poll ended; zero before the first
  std::optional<etproto::Status> Status;  // the answer; absent when not Up
};

// Every operation may be called from many threads at once.
class Game {
 public:
  virtual ~Game() = default;
  // Errors: ErrNotAnswering.
  virtual Result<std::vector<Player>> Players(const Context& ctx) = 0;
  // Asks for an early poll; never blocks.
  virtual void Refresh() = 0;
  virtual monitor::Snapshot Snapshot() const = 0;
  // Errors: ErrNotAnswering.
  virtual Result<monitor::Stats> Stats() const = 0;
};

}  // namespace zarvo::monitor
