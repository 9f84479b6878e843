#include "control/console.h"

namespace zarvo::control {

Result<std::string> ListingConsole::Exec(const Context& ctx, std::string_view command) const {
  return console_.Exec(ctx, command);
}

Result<Cvars> ListingConsole::Cvars(const Context& ctx) const {
  Result<std::string> listing = console_.Exec(ctx, "cvarlist");
  if (!listing) return fail(std::move(listing).error());
  etproto::InfoMap cvars = etproto::parseCvars(*listing, pattern_);
  return control::Cvars(cvars.begin(), cvars.end());
}

}  // namespace zarvo::control
