/*
 * Looks up cvars by name and supplies the plain console operations: a set becomes one command
 * through Exec, and a listing is fetched through the wrapped console and copied into a sorted map.
 */
#include "control/console.h"

#include "control/text.h"
#include "etproto/game_client.h"

namespace zarvo::control {

const std::string& cvarOf(const Cvars& cvars, const std::string& name) {
  // Static, so the reference returned for a missing name outlives the call.
  static const std::string kNone;
  auto found = cvars.find(name);
  return found == cvars.end() ? kNone : found->second;
}

Status Console::Set(const Context& ctx, std::string_view name, std::string_view value) const {
  Result<std::string> sent = Exec(ctx, setCommand(name, value));
  if (!sent) return fail(sent.error());
  return {};
}

Result<std::string> ListingConsole::Exec(const Context& ctx, std::string_view command) const {
  return console_.Exec(ctx, command);
}

Result<Cvars> ListingConsole::Cvars(const Context& ctx) const {
  Result<etproto::InfoMap> cvars = etproto::readCvars(
      [&](std::string_view command) { return console_.Exec(ctx, command); }, pattern_);
  if (!cvars) return fail(std::move(cvars).error());
  return control::Cvars(cvars->begin(), cvars->end());
}

}  // namespace zarvo::control
