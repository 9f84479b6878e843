// The daily restart of the game at a local time, taken only while no human
// player is on the server (bots do not count). With players on it is
// postponed, looked at again at every check, up to a limit; one minute
// before a restart that will happen with players on, they are told. The
// serve assembly builds one from --restart-at and runs it on a thread of its
// own; the API shows its state on the process view.
//
//   schedule::Config cfg;
//   cfg.At = *schedule::ParseDailyTime("05:00");
//   cfg.Humans = [&](const Context& ctx) { return humansOn(ctx); };
//   cfg.Restart = [&](const Context& ctx) { return process.Restart(ctx); };
//   schedule::DailyRestart daily(std::move(cfg));
//   std::jthread loop([&](std::stop_token st) { daily.Run(ctx.withStopToken(st)); });
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "schedule/daily_time.h"

namespace zarvo::schedule {

struct Config {
  DailyTime At;
  // After this past the restart's time it happens with players on.
  Duration PostponeMax = std::chrono::hours(2);
  // How long before a restart with players on they are told.
  Duration Notice = std::chrono::minutes(1);
  // Time between two looks of Run.
  Duration Check = std::chrono::seconds(20);
  // The human players on the server now. Required.
  std::function<Result<int>(const Context&)> Humans;
  // Whether the game runs now: a game that does not is not restarted.
  // Required.
  std::function<bool()> Running;
  // Tells the players `text`. Required.
  std::function<Status(const Context&, std::string_view text)> Announce;
  // Restarts the game. Required.
  std::function<Status(const Context&)> Restart;
  // Hears of each restart once it is done: the human players on at its
  // start, and how it went (the audit trail). Optional.
  std::function<void(int humans, const Status& result)> Done;
  // Should carry component=schedule.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The wall clock; the system clock when unset.
  std::function<std::chrono::system_clock::time_point()> Now;
};

// What the process view shows.
struct View {
  Time Next;               // the restart's time of today or the next day
  bool Postponed = false;  // due, waiting for the players to leave
  int Humans = 0;          // the players seen at the last look while postponed
  Time Until;              // the latest restart when postponed
  bool Announced = false;  // the players were told; it happens at Until
  Time Last;               // the last daily restart; zero before one
  std::string LastError;   // why the last one failed, or empty
};

// JSON {"at", "time", "next", "state" ("scheduled", "postponed" or
// "announced"), "humans" and "until" (postponed or announced only),
// "last" and "last_error" (when there was one)}.
nlohmann::ordered_json ToJSON(const View& view, DailyTime at);

// Thread-safe: State may be called from any thread, Run and Tick from one
// thread at a time.
class DailyRestart {
 public:
  // Times the first restart from Now().
  explicit DailyRestart(Config cfg);
  DailyRestart(const DailyRestart&) = delete;
  DailyRestart& operator=(const DailyRestart&) = delete;

  // Looks now and at every Check until `ctx` ends.
  void Run(const Context& ctx);

  // One look: when the restart is due, it restarts the game without human
  // players on; with them it postpones, tells them Notice before the limit
  // and restarts at the limit.
  void Tick(const Context& ctx);

  View State() const;
  // The configured time of day.
  DailyTime At() const { return cfg_.At; }

 private:
  std::chrono::system_clock::time_point now() const;
  int humans(const Context& ctx) const;
  void restart(int humans);
  void timeNext(std::chrono::system_clock::time_point now);

  // Set at construction.
  const Config cfg_;

  mutable std::mutex mu_;  // guards view_ and forced_at_
  View view_;
  // When the announced restart happens.
  std::optional<std::chrono::system_clock::time_point> forced_at_;
};

}  // namespace zarvo::schedule
