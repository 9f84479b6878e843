// Handing the running game over to a new zarvo binary without stopping it.
//
// On SIGHUP the running copy stops its HTTP server, detaches the supervisor
// and executes the program file now at its own path, in the same process, so
// that the game stays its child. The new image finds the handoff record in
// $ZARVO_HANDOFF (a descriptor of an unlinked temporary file) and takes the
// game, its console pipes and the API listener over. When anything fails
// before the new image runs, the old copy undoes its steps and goes on.
//
//   // old copy, on SIGHUP:
//   Result<std::optional<Listener>> next = handover::run(sup, rcon, lock, log, server, listener);
//   // new copy, at start:
//   Result<std::optional<handover::TakenOver>> taken = handover::takeOver();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/http_server.h"
#include "base/error.h"
#include "base/log.h"
#include "supervisor/handover_record.h"
#include "supervisor/supervisor.h"

namespace zarvo::app::handover {

// The environment variable that announces a handoff.
inline constexpr char kEnv[] = "ZARVO_HANDOFF";

// What the new copy takes over at its start.
struct TakenOver {
  supervisor::HandoverRecord State;
  std::optional<app::Listener> Listener;
  int Stdin = -1;   // the game's input pipe, owned; for Supervisor::Adopt
  int Output = -1;  // the game's output pipe, owned; for Supervisor::Adopt
};

// Reads the handoff a previous copy announced in $ZARVO_HANDOFF and removes
// the variable from the environment; nullopt when there is none. Call before
// any thread starts. Errors: "$ZARVO_HANDOFF: ...", "handoff state: ...",
// "inherited listener: ...".
Result<std::optional<TakenOver>> takeOver();

// What the running copy lets go of right before the exec (the history
// file's writer, so that the new image writes it), and takes back when the
// exec failed. Each may be unset.
struct Hooks {
  std::function<void()> release;
  std::function<void()> reclaim;
};

// Runs the handover on SIGHUP, on the thread that serves (the main thread).
// Returns nullopt when nothing was stopped and `server` keeps serving; the
// listener to serve from now on when the handover failed after `server` was
// shut down (it is then reset); an error when even that listener cannot be
// made. On success it does not return: the new image runs.
Result<std::optional<Listener>> run(supervisor::Supervisor& process,
                                    const std::string& rcon_password,
                                    const std::string& lock_password, const Logger& log,
                                    std::unique_ptr<HttpServer>& server, const Listener& listener,
                                    const Hooks& hooks = {});

// Executes the program file at the running program's path in place of this
// image, with the same command line and $ZARVO_HANDOFF added to the
// environment. Returns only on failure ("exec <path>: ..."), with SIGHUP
// delivered again and the descriptors closed at exec again.
Status exec(const std::string& rcon_password, const std::string& lock_password,
            const supervisor::Detached& detached, const Listener& listener);

}  // namespace zarvo::app::handover
