/*
 * Restarts the game once a day at a set time, putting it off while people play, up to a limit. Run
 * calls Tick at an interval, and Tick skips, restarts, postpones or announces. The progress lives
 * in view_ and forced_at_ under mu_; the game's callbacks are called without that lock, so they
 * may call State.
 */
#include "schedule/daily_restart.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace zarvo::schedule {

namespace {

using Clock = std::chrono::system_clock;

// The limit of a restart, counted from the time it was asked: a stop waits
// for the game up to three times its stop timeout.
constexpr Duration kRestartLimit = std::chrono::seconds(60);

}  // namespace

nlohmann::ordered_json ToJSON(const View& view, DailyTime at) {
  nlohmann::ordered_json j;
  j["at"] = FormatDailyTime(at);
  j["next"] = view.Next;
  // Announced is tested first because an announced restart is marked postponed too.
  j["state"] = view.Announced ? "announced" : view.Postponed ? "postponed" : "scheduled";
  if (view.Postponed) {
    j["humans"] = view.Humans;
    j["until"] = view.Until;
  }
  if (!view.Last.isZero()) j["last"] = view.Last;
  if (!view.LastError.empty()) j["last_error"] = view.LastError;
  return j;
}

DailyRestart::DailyRestart(Config cfg) : cfg_(std::move(cfg)) {
  ::tzset();
  view_.Next = NextAt(cfg_.At, now());
}

Clock::time_point DailyRestart::now() const { return cfg_.Now ? cfg_.Now() : Clock::now(); }

void DailyRestart::Run(const Context& ctx) {
  cfg_.Logger.info("daily restart scheduled", {{"at", FormatDailyTime(cfg_.At)},
                                               {"next", State().Next.timePoint()},
                                               {"postpone_max", cfg_.PostponeMax}});
  // The first Tick comes at once, and the loop ends when the sleep reports false.
  do {
    Tick(ctx);
  } while (ctx.sleepFor(cfg_.Check));
}

void DailyRestart::Tick(const Context& ctx) {
  Clock::time_point at = now();
  View view = State();
  std::optional<Clock::time_point> forced;
  {
    std::lock_guard lock(mu_);
    forced = forced_at_;
  }
  if (at < view.Next.timePoint()) return;
  // Once announced, the restart keeps its time: players are not counted again, even if they have
  // all left.
  if (forced) {
    if (at >= *forced) restart(view.Humans);
    return;
  }
  if (!cfg_.Running()) {
    cfg_.Logger.info("daily restart skipped: the game is not running");
    std::lock_guard lock(mu_);
    timeNext(at);
    return;
  }
  int on = humans(ctx);
  if (on == 0) return restart(0);
  Clock::time_point limit = view.Next.timePoint() + cfg_.PostponeMax;
  // With a limit of 07:00 and a notice of 5 minutes, a tick at 06:50 just postpones. One at 06:57
  // announces, and the restart moves to 07:02.
  bool announce = at + cfg_.Notice >= limit;
  {
    std::lock_guard lock(mu_);
    if (!view_.Postponed) {
      cfg_.Logger.info("daily restart postponed: players on", {{"humans", on}, {"until", limit}});
    }
    view_.Postponed = true;
    view_.Humans = on;
    view_.Until = limit;
    if (announce) {
      // At least the notice's time after the players were told.
      forced_at_ = std::max(limit, at + cfg_.Notice);
      view_.Until = *forced_at_;
      view_.Announced = true;
    }
  }
  if (!announce) return;
  std::string text = fmt::format("The server restarts in {}.", formatDuration(cfg_.Notice));
  if (Status s = cfg_.Announce(ctx, text); !s) {
    cfg_.Logger.warn("daily restart: telling the players", {{"err", s.error()}});
  }
}

int DailyRestart::humans(const Context& ctx) const {
  Result<int> on = cfg_.Humans(ctx);
  if (on) return *on;
  // A game that does not answer has nobody to spare a restart for.
  cfg_.Logger.debug("daily restart: players unknown", {{"err", on.error()}});
  return 0;
}

void DailyRestart::restart(int humans) {
  cfg_.Logger.info("daily restart", {{"humans", humans}});
  // Has a context of its own, so cancelling Run's does not break off a restart halfway.
  Status s = cfg_.Restart(Context::background().withTimeout(kRestartLimit));
  if (!s) cfg_.Logger.error("daily restart failed", {{"err", s.error()}});
  if (cfg_.Done) cfg_.Done(humans, s);
  std::lock_guard lock(mu_);
  view_.Last = now();
  view_.LastError = s ? "" : s.error().message();
  timeNext(now());
}

// Under mu_: the next day's time, the postponement forgotten.
void DailyRestart::timeNext(Clock::time_point at) {
  // Counts from the planned time, not from the end of a late restart; the clock takes over when
  // that result has already passed.
  Clock::time_point next = NextAt(cfg_.At, view_.Next.timePoint());
  if (next <= at) next = NextAt(cfg_.At, at);
  view_.Next = next;
  view_.Postponed = false;
  view_.Announced = false;
  view_.Humans = 0;
  view_.Until = Time();
  forced_at_.reset();
}

View DailyRestart::State() const {
  std::lock_guard lock(mu_);
  return view_;
}

}  // namespace zarvo::schedule
