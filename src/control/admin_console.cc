/*
 * Sends work to the running game by two routes and keeps the cvar cache in step. Exec and Cvars
 * use the remote console through client_, while Set writes to the game's input through process_.
 * Each of the three first checks running() and otherwise returns admin::ErrNotRunning. Copies
 * share cvars_, so a command through one drops the reads of all.
 */
#include "control/admin_console.h"

#include "base/text.h"
#include "control/errors.h"
#include "control/text.h"
#include "supervisor/supervisor.h"

namespace zarvo::control {

bool AdminConsole::running() const {
  return process_->Status().State == supervisor::State::kRunning;
}

// Any command may change a cvar: the reads kept before it, or made while
// it runs, are forgotten.
Result<std::string> AdminConsole::Exec(const Context& ctx, std::string_view command) const {
  if (!running()) return fail(admin::ErrNotRunning);
  cvars_->Forget();
  Result<std::string> answer = client_->Rcon(ctx, addr_, password_, command);
  cvars_->Forget();
  // Only successful answers reach the listener.
  if (answer && answers_) answers_(*answer);
  return answer;
}

Status AdminConsole::Set(const Context&, std::string_view name, std::string_view value) const {
  if (!running()) return fail(admin::ErrNotRunning);
  Status sent = process_->SendAndAwait(setCommand(name, value));
  if (!sent) {
    // After a failed send the game's value is uncertain, so the kept one cannot be relied on.
    cvars_->Forget();
    if (is(sent.error(), supervisor::ErrNotRunning)) return fail(admin::ErrNotRunning);
    if (is(sent.error(), supervisor::ErrNotTaken)) {
      return fail(withCause(ErrPending, sent.error()));
    }
    return sent;
  }
  // Lower case, so that setting "TimeLimit" updates the key "timelimit".
  cvars_->Put(toLower(name), std::string(value));
  return {};
}

Result<std::map<std::string, std::string>> AdminConsole::Cvars(const Context& ctx) const {
  if (!running()) return fail(admin::ErrNotRunning);
  return cvars_->Get([&]() -> Result<CvarCache::Cvars> {
    Result<etproto::InfoMap> cvars = client_->Cvars(ctx, addr_, password_);
    if (!cvars) return fail(cvars.error());
    return CvarCache::Cvars(cvars->begin(), cvars->end());
  });
}

}  // namespace zarvo::control
