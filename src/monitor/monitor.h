// The game monitor: the program's current view of the running game.
//
// A loop asks the game for its status every PollInterval, or at once after
// Refresh, and keeps the last answer as the snapshot; the server statistics
// and the player list are derived from it. The player list is joined with
// the console's "status" table, asked on demand and reused for PlayersTTL,
// and with the GUIDs learned from the game's console lines. The serve
// assembly builds one monitor, runs its loop on a thread of its own and
// feeds it every console line; the API reads it from request threads.
//
//   monitor::Config cfg;
//   cfg.Client = std::make_shared<monitor::GameClientQueries>(game);
//   cfg.Addr = "127.0.0.1:27960";
//   cfg.RconPassword = [&] { return password; };
//   monitor::Monitor mon(std::move(cfg));
//   std::jthread loop([&](std::stop_token stop) { mon.Run(ctx.withStopToken(stop)); });
//   Result<monitor::Stats> stats = mon.Stats();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "etproto/console.h"
#include "etproto/status.h"
#include "monitor/console_view.h"
#include "monitor/game.h"
#include "monitor/player.h"
#include "monitor/queries.h"
#include "monitor/stats.h"
#include "monitor/wakeup.h"

namespace zarvo::monitor {

struct Config {
  // The game client. Required.
  std::shared_ptr<GameQueries> Client;
  // The game's query address, "host:port".
  std::string Addr;
  // The current remote-console password; empty (or unset) means none.
  std::function<std::string()> RconPassword;
  // Time between two status polls; must be positive.
  Duration PollInterval = std::chrono::seconds(5);
  // How long a console "status" answer, or its failure, is reused.
  Duration PlayersTTL = std::chrono::seconds(2);
  // Called after every poll that replaced the snapshot, on the polling
  // thread and outside every lock, with whether the game answered and the
  // poll's error text. Unset: none.
  std::function<void(bool up, std::string_view error)> OnPoll;
  // Should carry component=monitor.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The wall clock (the system clock when unset) and the clock that ages
  // the console status (the steady clock when unset).
  std::function<std::chrono::system_clock::time_point()> Now;
  std::function<std::chrono::steady_clock::time_point()> SteadyNow;
};

// Thread-safe: every operation may be called from any thread, Run from one
// thread at a time.
class Monitor final : public Game {
 public:
  // The status requests of a poll are limited to this.
  static constexpr Duration kPollTimeout = std::chrono::seconds(2);

  explicit Monitor(Config cfg);
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Polls at once, then at every PollInterval and after every Refresh,
  // until `ctx` ends. A poll cut short by the end of `ctx` changes nothing.
  void Run(const Context& ctx);

  // Asks Run for a poll now. Never blocks; requests made before the loop
  // wakes up count as one.
  void Refresh() override;

  // One poll now, on the caller's thread (Run's work at each wake-up): asks
  // the status with a limit of kPollTimeout, replaces the snapshot, and
  // logs "ET server answering" when Up changes.
  void Poll(const Context& ctx);

  // A copy of the current snapshot.
  monitor::Snapshot Snapshot() const override;

  // The statistics of the snapshot. Errors: ErrNotAnswering.
  Result<monitor::Stats> Stats() const override;

  // The players of the snapshot, joined with the console status table when
  // it can be had (else from the status answer alone; see player.h).
  // Errors: ErrNotAnswering.
  Result<std::vector<Player>> Players(const Context& ctx) override;

  // Learns GUIDs and the bot system's version from one console line of the
  // game, after the engine's own clean-up (GameClient::ConsoleLine), and
  // tells the subscribers of OnConnect of a client connecting.
  void ConsoleLine(std::string_view line);

  // Adds a subscriber told of every client connecting (see ConsoleView), on
  // the thread that calls ConsoleLine and outside the monitor's locks, in
  // the order of the lines. It must not wait: it runs on the console's
  // reader. Subscribers stay for the monitor's life.
  void OnConnect(std::function<void(const Connect&)> subscriber);

  // The console's status table, fetched at most once per PlayersTTL:
  // concurrent callers wait for one fetch and share its result, failures
  // included. A fetch that fails because the caller's own `ctx` ended is not
  // kept. Errors: ErrRconNotAvailable without a password, the client's.
  Result<etproto::RconStatus> RconStatus(const Context& ctx);

 private:
  using SteadyClock = std::chrono::steady_clock;

  Result<etproto::RconStatus> fetchRconStatus(const Context& ctx);
  std::chrono::system_clock::time_point now() const;
  SteadyClock::time_point steadyNow() const;

  // Set at construction.
  const Config cfg_;
  Wakeup refresh_;  // has its own lock

  mutable std::mutex snapshot_mu_;  // guards snapshot_
  monitor::Snapshot snapshot_;

  // Guards the fields below; held across a fetch so that concurrent callers
  // share it.
  std::mutex rcon_mu_;
  std::optional<SteadyClock::time_point> rcon_at_;   // when the kept answer came
  std::optional<Result<etproto::RconStatus>> rcon_;  // the kept answer or failure

  mutable std::mutex console_mu_;  // guards console_
  ConsoleView console_;

  mutable std::mutex subscribers_mu_;  // guards on_connect_
  std::vector<std::function<void(const Connect&)>> on_connect_;
};

}  // namespace zarvo::monitor
