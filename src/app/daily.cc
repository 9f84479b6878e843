/*
 * Wires the daily restart to the running service: newDailyRestart checks the flags, then fills a
 * schedule::Config with callbacks that count humans, look at the state, announce, restart and
 * record. The callbacks hold shared pointers, so the monitor, supervisor and trail live at least
 * as long as the schedule that calls them. Nothing is asked of those components while the object
 * is being built.
 */
#include "app/daily.h"

#include <fmt/format.h>

#include <algorithm>

namespace zarvo::app {

using namespace std::chrono_literals;

int humansOn(const std::vector<monitor::Player>& players) {
  return static_cast<int>(std::count_if(
      players.begin(), players.end(), [](const auto& player) { return !monitor::isBot(player); }));
}

Result<std::shared_ptr<schedule::DailyRestart>> newDailyRestart(
    const ServeFlags& flags, std::shared_ptr<supervisor::Supervisor> process,
    std::shared_ptr<monitor::Monitor> game,
    std::function<std::shared_ptr<control::GameControl>()> control, const Logger& log,
    std::shared_ptr<audit::Trail> trail) {
  // Comes first, so without --restart-at the postpone limit is not checked and the component
  // pointers may be null.
  if (flags.restartAt.empty()) return nullptr;
  Result<schedule::DailyTime> at = schedule::ParseDailyTime(flags.restartAt);
  if (!at) return fail(wrap(at.error(), "--restart-at"));
  if (flags.restartPostponeMax < Duration::zero() || flags.restartPostponeMax > 23h) {
    return failf("--restart-postpone-max: want 0s to 23h");
  }
  schedule::Config cfg;
  cfg.At = *at;
  cfg.PostponeMax = flags.restartPostponeMax;
  cfg.Humans = [game](const Context& ctx) -> Result<int> {
    Result<std::vector<monitor::Player>> players = game->Players(ctx);
    if (!players) return fail(players.error());
    // Without the console's table the bots are not marked: the mod's own
    // count of humans, when it tells one, is better than counting them.
    bool unmarked = std::any_of(players->begin(), players->end(),
                                [](const monitor::Player& p) { return !p.bot.has_value(); });
    // One unmarked player is enough to prefer the mod's count. With one known human and one
    // unmarked player who pings, a mod that tells 1 gives 1; if Stats fails or tells no count,
    // humansOn gives 2. An empty list has nobody unmarked and gives 0.
    if (Result<monitor::Stats> stats = game->Stats(); unmarked && stats && stats->players.humans) {
      return *stats->players.humans;
    }
    return humansOn(*players);
  };
  cfg.Running = [process] { return process->Status().State == supervisor::State::kRunning; };
  cfg.Announce = [control](const Context& ctx, std::string_view text) -> Status {
    // Fetched anew for each announcement, so the schedule follows whatever control is current;
    // having none counts as success.
    std::shared_ptr<control::GameControl> game_control = control();
    if (!game_control) return {};
    // In the middle of the screen, and in the chat where it stays to read;
    // a mod without the one still gets the other.
    Status center = game_control->Announce(ctx, "center", text);
    Status chat = game_control->Announce(ctx, "chat", text);
    // Both have been tried by now. The centre's error wins, otherwise the chat's result stands, so
    // success means both worked.
    return center ? chat : center;
  };
  cfg.Restart = [process, game](const Context& ctx) -> Status {
    Status done = process->Restart(ctx);
    // Refreshed after a failed restart as well; the status returned is still the restart's.
    game->Refresh();
    return done;
  };
  if (trail) {
    // The time is copied because flags is a reference that may be gone when the callback runs.
    cfg.Done = [trail, at = flags.restartAt](int humans, const Status& result) {
      trail->Append(audit::Entry{.At = Time(std::chrono::system_clock::now()),
                                 .Source = std::string(audit::kFromZarvo),
                                 .Who = "zarvo",
                                 .From = "",
                                 .What = "daily restart",
                                 .Params = fmt::format("at={} humans={}", at, humans),
                                 .Status = std::nullopt,
                                 .Error = result ? "" : result.error().message()});
    };
  }
  cfg.Logger = log.with("component", "schedule");
  return std::make_shared<schedule::DailyRestart>(std::move(cfg));
}

}  // namespace zarvo::app
