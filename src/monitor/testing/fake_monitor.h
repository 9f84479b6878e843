// A monitor::Game with set answers that counts the refreshes it is asked
// for, for the tests of what reads the game's view.
//
//   auto game = std::make_shared<FakeMonitor>();
//   game->snapshot.Up = true;
//   ... game->waitRefreshes(1, 5s)
//
// Safe for concurrent use; public fields are set before the code under test
// runs and read after it returned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "monitor/game.h"

namespace zarvo::monitor::testing {

class FakeMonitor final : public Game {
 public:
  monitor::Snapshot snapshot;
  Result<std::vector<monitor::Player>> players = std::vector<monitor::Player>{};
  Result<monitor::Stats> stats = monitor::Stats{};

  Result<std::vector<monitor::Player>> Players(const Context&) override { return players; }
  // Counts and notes the time of each call.
  void Refresh() override;
  monitor::Snapshot Snapshot() const override { return snapshot; }
  Result<monitor::Stats> Stats() const override { return stats; }

  std::atomic<int> refreshes{0};
  // The times of the Refresh calls once there are `n` of them; those there
  // are when `timeout` passes first.
  std::vector<std::chrono::steady_clock::time_point> waitRefreshes(
      size_t n, std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mu_;  // guards refreshed_at_
  mutable std::condition_variable refreshed_;
  std::vector<std::chrono::steady_clock::time_point> refreshed_at_;
};

}  // namespace zarvo::monitor::testing
