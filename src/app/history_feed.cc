/*
 * Turns monitor polls and console lines into history entries. Polled() leaves its result in a
 * one-place slot under the mutex and wakes Run(), which empties the slot, then queries the game
 * with the mutex released. ConsoleLine() skips the slot and writes to the history directly.
 */
#include "app/history_feed.h"

#include "app/map_starts.h"

namespace zarvo::app {

namespace {

// The console's table, when asked for the poll's players, is limited to
// this; the status answer's players are taken otherwise.
constexpr std::chrono::seconds kHistoryPlayersLimit{2};

}  // namespace

HistoryFeed::HistoryFeed(std::shared_ptr<history::History> history)
    : history_(std::move(history)) {}

void HistoryFeed::setGame(std::weak_ptr<monitor::Game> game) {
  std::lock_guard lock(mu_);
  game_ = std::move(game);
}

void HistoryFeed::Polled(bool up) {
  {
    std::lock_guard lock(mu_);
    // Stamped here, so a slow player query in Run() does not shift the recorded time.
    pending_ = Pending{.up = up, .at = std::chrono::system_clock::now()};
  }
  cv_.notify_one();
}

void HistoryFeed::ConsoleLine(std::string_view line) {
  if (line.find(kGameInitialization) == std::string_view::npos) return;
  history_->MapStarted(std::chrono::system_clock::now());
}

void HistoryFeed::Run(const Context& ctx) {
  for (;;) {
    Pending poll;
    std::shared_ptr<monitor::Game> game;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, ctx.stopToken(), [this] { return pending_.has_value(); });
      // A stop can end the wait with the slot empty, so this comes before the slot is read.
      if (ctx.done()) return;
      poll = *pending_;
      pending_.reset();
      // The strong reference keeps the game alive through the queries below; without a game the
      // poll is dropped.
      game = game_.lock();
    }
    if (!game) continue;
    Result<monitor::Stats> stats = poll.up ? game->Stats() : Result<monitor::Stats>();
    if (!poll.up || !stats) {
      history::Poll down;
      down.at = poll.at;
      history_->Record(std::move(down));
      continue;
    }
    Result<std::vector<monitor::Player>> players =
        game->Players(ctx.withTimeout(kHistoryPlayersLimit));
    if (!players) {
      // Up, but who is there cannot be told: the counts only.
      history::Poll counted;
      counted.at = poll.at;
      counted.up = true;
      counted.map = stats->map;
      // Without a split, a total of 6 is recorded as 6 humans and 0 bots.
      counted.humans = stats->players.humans.value_or(stats->players.total);
      counted.bots = stats->players.bots.value_or(0);
      history_->Record(std::move(counted));
      continue;
    }
    history_->Record(history::pollOf(poll.at, true, stats->map, *players));
  }
}

}  // namespace zarvo::app
