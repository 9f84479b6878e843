/*
 * Keeps the last status answer as a snapshot and derives statistics and players from it on
 * request. Run decides when to poll and Poll replaces the snapshot; console lines take a separate
 * path into the console view, whose GUIDs and bot version are joined in when a caller reads. Each
 * group of shared state has its own mutex, and no method takes one of them while holding another.
 * Callbacks for polls and connections run after the locks are released.
 */
#include "monitor/monitor.h"

#include <cassert>

namespace zarvo::monitor {

// The configuration is const from here on, so all threads read it without a lock. The interval
// must be positive because the catch-up loop in Run would not end with a zero step.
Monitor::Monitor(Config cfg) : cfg_(std::move(cfg)) {
  assert(cfg_.Client != nullptr);
  assert(cfg_.PollInterval > Duration::zero());
}

void Monitor::Run(const Context& ctx) {
  // A ticker of its own: ticks fall at fixed times from the start; ticks
  // missed during a long poll collapse into one that is due at once.
  SteadyClock::time_point next_tick = SteadyClock::now() + cfg_.PollInterval;
  Poll(ctx);
  while (!ctx.done()) {
    // True means a refresh was asked for. That poll leaves next_tick alone, so refreshes do not
    // shift the schedule.
    bool refresh = refresh_.waitUntil(ctx, next_tick);
    if (ctx.done()) return;
    SteadyClock::time_point now = SteadyClock::now();
    // With an interval of 5 s, next_tick at 10 and now at 23, the loop moves next_tick to 20 and
    // the last step to 25: one poll now, the next at 25. A wake-up before the tick just waits
    // again.
    if (!refresh) {
      if (now < next_tick) continue;
      while (next_tick + cfg_.PollInterval <= now) next_tick += cfg_.PollInterval;
      next_tick += cfg_.PollInterval;
    }
    Poll(ctx);
  }
}

void Monitor::Refresh() { refresh_.notify(); }

void Monitor::Poll(const Context& ctx) {
  // The limit is on a derived context: a timeout leaves ctx itself running and counts as a failed
  // poll, unlike the end of ctx.
  Result<etproto::Status> status = cfg_.Client->GetStatus(ctx.withTimeout(kPollTimeout), cfg_.Addr);
  // At shutdown the request ends with the loop's context, and a request the
  // game's request budget had no room for was never sent; neither says
  // anything about the game.
  if (!status && (ctx.done() || is(status.error(), etproto::ErrBudgetSpent))) return;
  bool up = status.has_value();
  bool was_up;
  std::string error = up ? std::string() : status.error().message();
  {
    // All fields change under one lock, because Stats and Players dereference Status on the
    // strength of Up alone.
    std::lock_guard lock(snapshot_mu_);
    was_up = snapshot_.Up;
    snapshot_.Up = up;
    snapshot_.Error = error;
    snapshot_.UpdatedAt = now();
    snapshot_.Status = up ? std::optional(std::move(*status)) : std::nullopt;
  }
  // Up is false at first, so a first poll that fails logs nothing.
  if (up != was_up) cfg_.Logger.info("ET server answering", {{"up", up}, {"addr", cfg_.Addr}});
  if (cfg_.OnPoll) cfg_.OnPoll(up, error);
}

Snapshot Monitor::Snapshot() const {
  std::lock_guard lock(snapshot_mu_);
  return snapshot_;
}

Result<Stats> Monitor::Stats() const {
  // One copy serves the whole call, so a poll in between cannot separate Up from Status.
  monitor::Snapshot snap = Snapshot();
  if (!snap.Up) return fail(ErrNotAnswering);
  std::string omnibot;
  {
    std::lock_guard lock(console_mu_);
    omnibot = console_.omnibot();
  }
  return statsOf(*snap.Status, snap.UpdatedAt, std::move(omnibot));
}

Result<std::vector<Player>> Monitor::Players(const Context& ctx) {
  monitor::Snapshot snap = Snapshot();
  if (!snap.Up) return fail(ErrNotAnswering);
  Result<etproto::RconStatus> table = RconStatus(ctx);
  if (!table) {
    cfg_.Logger.debug("players without rcon", {{"err", table.error()}});
    return playersFromStatus(*snap.Status);
  }
  GUIDs guids;
  {
    std::lock_guard lock(console_mu_);
    guids = console_.guids();
  }
  return playersFromTable(*snap.Status, *table, guids);
}

void Monitor::ConsoleLine(std::string_view line) {
  std::optional<Connect> connected;
  {
    std::lock_guard lock(console_mu_);
    connected = console_.Line(line);
  }
  if (!connected) return;
  std::vector<std::function<void(const Connect&)>> subscribers;
  {
    std::lock_guard lock(subscribers_mu_);
    // Copied so that subscribers run unlocked; one added meanwhile hears the next connection.
    subscribers = on_connect_;
  }
  for (const auto& subscriber : subscribers) subscriber(*connected);
}

void Monitor::OnConnect(std::function<void(const Connect&)> subscriber) {
  std::lock_guard lock(subscribers_mu_);
  on_connect_.push_back(std::move(subscriber));
}

Result<etproto::RconStatus> Monitor::RconStatus(const Context& ctx) {
  std::lock_guard lock(rcon_mu_);
  // rcon_at_ and rcon_ are set together, so a time implies an answer. At an age of exactly
  // PlayersTTL the answer is fetched anew.
  if (rcon_at_ && steadyNow() - *rcon_at_ < cfg_.PlayersTTL) return *rcon_;
  Result<etproto::RconStatus> fresh = fetchRconStatus(ctx);
  // A caller that gave up must not leave its own failure to the others.
  if (!fresh && ctx.done()) return fresh;
  rcon_ = fresh;
  // Read after the fetch, so a slow answer does not arrive already aged.
  rcon_at_ = steadyNow();
  return fresh;
}

Result<etproto::RconStatus> Monitor::fetchRconStatus(const Context& ctx) {
  // Asked at every fetch, so a changed password applies from the next one.
  std::string password = cfg_.RconPassword ? cfg_.RconPassword() : std::string();
  if (password.empty()) return fail(ErrRconNotAvailable);
  return cfg_.Client->RconStatus(ctx, cfg_.Addr, password);
}

std::chrono::system_clock::time_point Monitor::now() const {
  return cfg_.Now ? cfg_.Now() : std::chrono::system_clock::now();
}

// Ages the console status only; the ticks in Run read the real steady clock.
Monitor::SteadyClock::time_point Monitor::steadyNow() const {
  return cfg_.SteadyNow ? cfg_.SteadyNow() : SteadyClock::now();
}

}  // namespace zarvo::monitor
