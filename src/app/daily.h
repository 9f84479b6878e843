// The daily restart of --restart-at over the service's components: the
// players the monitor sees, the running mod's announcement, the
// supervisor's restart (the API's own), each one written to the audit
// trail when one is kept.
//
//   Result<std::shared_ptr<schedule::DailyRestart>> daily = newDailyRestart(...);
//   if (*daily) tasks.emplace_back([d = *daily, ctx] { d->Run(ctx); });
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "app/server_flags.h"
#include "audit/trail.h"
#include "base/log.h"
#include "control/control.h"
#include "monitor/monitor.h"
#include "monitor/player.h"
#include "schedule/daily_restart.h"
#include "supervisor/supervisor.h"

namespace zarvo::app {

// The players that are not bots; a player not known to be a bot counts.
int humansOn(const std::vector<monitor::Player>& players);

// The daily restart of the flags, or null without --restart-at. Errors: a
// bad --restart-at, a --restart-postpone-max outside 0 to 23 h.
Result<std::shared_ptr<schedule::DailyRestart>> newDailyRestart(
    const ServeFlags& flags, std::shared_ptr<supervisor::Supervisor> process,
    std::shared_ptr<monitor::Monitor> game,
    std::function<std::shared_ptr<control::GameControl>()> control, const Logger& log,
    std::shared_ptr<audit::Trail> trail = nullptr);

}  // namespace zarvo::app
