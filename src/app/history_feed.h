// What the history records, fed from what the service sees: after each
// poll of the monitor, the poll's players; at each map start, the start.
// The players are asked on the feed's own thread (the console's status
// table, which the monitor shares with the API for a moment), so that the
// monitor's loop never waits for them, and the history only queues them.
//
//   auto feed = std::make_shared<HistoryFeed>(history, game);
//   monitor_cfg.OnPoll = [feed](bool up, std::string_view) { feed->Polled(up); };
//   on_line = [feed](std::string_view line) { feed->ConsoleLine(line); };
//   std::jthread task([feed, service] { feed->Run(service); });
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/context.h"
#include "history/history.h"
#include "monitor/game.h"

namespace zarvo::app {

class HistoryFeed {
 public:
  // Both required; the game may be set later (the monitor is built with
  // the feed in its poll hook).
  explicit HistoryFeed(std::shared_ptr<history::History> history);

  void setGame(std::weak_ptr<monitor::Game> game);

  // A poll ended; never blocks. Polls that come before Run takes the last
  // count as the last.
  void Polled(bool up);
  // A console line of the game, or a console command's answer: a map
  // start goes into the history. Never blocks.
  void ConsoleLine(std::string_view line);

  // Records each poll's players until `ctx` ends.
  void Run(const Context& ctx);

 private:
  struct Pending {
    bool up = false;
    std::chrono::system_clock::time_point at;
  };

  const std::shared_ptr<history::History> history_;

  std::mutex mu_;  // guards game_, pending_
  std::condition_variable_any cv_;
  std::weak_ptr<monitor::Game> game_;
  std::optional<Pending> pending_;  // the last poll not recorded yet
};

}  // namespace zarvo::app
