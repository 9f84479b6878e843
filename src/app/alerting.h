// The service's alerts: the webhooks of the home folder's settings file and
// of --alert-webhook, the sender that posts to them and the watch that the
// supervisor's, the monitor's and the masters checker's hooks feed.
//
//   Result<Alerting> alerting = newAlerting(flags, opts, log);
//   supervisor_cfg.OnRelaunch = alerting->relaunchHook(flags.maxBackoff);
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "alerts/sender.h"
#include "alerts/watch.h"
#include "app/server_flags.h"
#include "base/log.h"
#include "etserver/options.h"
#include "masters/records.h"
#include "supervisor/status.h"

namespace zarvo::app {

// The settings file in the game's home folder: {"webhooks": ["https://..."]}.
inline constexpr std::string_view kAlertsFile = "alerts.json";

// The sender and the watch together; copies share them.
struct Alerting {
  std::shared_ptr<alerts::Sender> sender;
  std::shared_ptr<alerts::Watch> watch;

  // The hooks of the supervisor, the monitor and the masters checker.
  // `running` tells whether the game process runs now.
  std::function<void(const std::optional<supervisor::Exit>&, Duration)> relaunchHook(
      Duration max_backoff) const;
  std::function<void(bool, std::string_view)> pollHook(std::function<bool()> running) const;
  std::function<void(const masters::Report&)> mastersHook() const;
};

// Reads the webhooks of the settings file and the flags, checks them and
// logs each in its redacted form. Errors: the file's, a bad address, a
// --alert-unanswered below 1.
Result<Alerting> newAlerting(const ServeFlags& flags, const etserver::Options& opts,
                             const Logger& log);

}  // namespace zarvo::app
