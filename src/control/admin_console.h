// The admin console: the one door through which the admin systems, the
// game control and the relay reach the game's remote console. The serve
// assembly builds one over the game client and the supervisor.
//
//   control::AdminConsole console(client, "127.0.0.1:27960", password, supervisor);
//   Result<std::string> answer = console.Exec(ctx, "map oasis");
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "admin/errors.h"
#include "base/context.h"
#include "base/error.h"
#include "control/console.h"
#include "control/cvar_cache.h"
#include "etproto/game_client.h"
#include "supervisor/process.h"

namespace zarvo::control {

// A value; copies share the client and the game's input, which must
// outlive them. Safe for concurrent use.
class AdminConsole : public Console {
 public:
  // `answers`, when set, sees every answer of Exec: the game prints what a
  // command sets off (a map start among it) into the command's answer, not
  // on its console.
  AdminConsole(std::shared_ptr<etproto::GameClient> client, std::string addr, std::string password,
               supervisor::GameInput& process, std::function<void(std::string_view)> answers = {})
      : client_(std::move(client)),
        addr_(std::move(addr)),
        password_(std::move(password)),
        process_(&process),
        answers_(std::move(answers)) {}

  // Runs a remote-console command while the game runs; admin::ErrNotRunning
  // (not the supervisor's error of the same text) without any network
  // traffic otherwise.
  Result<std::string> Exec(const Context& ctx, std::string_view command) const override;
  // The game's cvars ("cvarlist"), under the same rule; a read less than
  // a second old serves again unless a command went out since.
  Result<std::map<std::string, std::string>> Cvars(const Context& ctx) const override;
  // Sets a cvar through the game's standard input, which ET: Legacy's
  // request budget (sv_protect) does not count, and returns once the game
  // has read it; the kept cvars show the new value rather than being
  // forgotten. Errors: admin::ErrNotRunning, the console's,
  // control::ErrPending when the game has not read it yet.
  Status Set(const Context& ctx, std::string_view name, std::string_view value) const override;

 private:
  bool running() const;

  std::shared_ptr<etproto::GameClient> client_;
  std::string addr_;
  std::string password_;  // never logged
  supervisor::GameInput* process_;
  std::function<void(std::string_view)> answers_;
  std::shared_ptr<CvarCache> cvars_ = std::make_shared<CvarCache>();  // shared with copies
};

}  // namespace zarvo::control
