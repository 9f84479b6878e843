// The events of the process and the players: a loop that looks at the
// supervisor's state and the monitor's player list and publishes what
// changed to the hub.
//
//   events::Watch watch(hub, process, game);
//   std::jthread loop([&](std::stop_token s) { watch.Run(ctx.withStopToken(s), 250ms); });
//
// "process": {"process": "running", "game": "ok"} (the words /api/v1/status
// shows, for everyone), with "status" (the process view) for signed-in
// listeners only. "player": {"change": "join" or "leave", "player": {...}};
// the player's address and GUID are for signed-in listeners only. The
// player list is read after each of the monitor's polls, and only while
// someone listens (the first read then sets the baseline).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/jsontime.h"
#include "events/hub.h"
#include "monitor/game.h"
#include "supervisor/process.h"

namespace zarvo::events {

class Watch {
 public:
  Watch(Hub& hub, std::shared_ptr<supervisor::Process> process,
        std::shared_ptr<monitor::Game> game);
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // One look. Call from one thread at a time.
  void Check(const Context& ctx);
  // Looks every `interval` until the context ends.
  void Run(const Context& ctx, Duration interval);

 private:
  void players(const Context& ctx);

  Hub& hub_;
  const std::shared_ptr<supervisor::Process> process_;
  const std::shared_ptr<monitor::Game> game_;

  // Touched by Check only.
  std::optional<std::string> state_;  // "<process word> <game word>" last published
  Time polled_;                       // the monitor's poll last looked at
  std::optional<std::vector<monitor::Player>> players_;  // none: no baseline
};

}  // namespace zarvo::events
