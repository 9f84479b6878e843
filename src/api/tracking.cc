// The roster's sources in the API's configuration.
#include "api/api.h"
#include "api/roster.h"

namespace zarvo::api {

// A source is set only when its component is configured, so callers must test each function before
// using it. The lambdas capture the components' pointers, not cfg, and so can outlive it.
RosterSources rosterSources(const Config& cfg) {
  RosterSources src;
  if (cfg.Game) {
    src.Players = [game = cfg.Game](const Context& ctx) { return game->Players(ctx); };
  }
  if (cfg.Admin) src.Admin = cfg.Admin;
  if (cfg.Relay) {
    src.Sessions = [relay =
                        cfg.Relay](const Context& ctx) -> std::optional<Result<relay::Sessions>> {
      // Asked anew on each call, so a changed relay is noticed; no tunnel gives nullopt, which
      // differs from a failed Result.
      std::shared_ptr<relay::Tunnels> in_force = relay();
      if (!in_force) return std::nullopt;
      return in_force->Sessions(ctx);
    };
  }
  if (std::shared_ptr<addrbook::Addresses> book = cfg.Addresses) {
    src.AllAddresses = [book] { return book->All(); };
    src.LookupAddress = [book](std::string_view guid) { return book->Lookup(guid); };
    src.RecordAddress = [book](std::string_view guid, std::string_view name,
                               std::string_view address) {
      return book->Record(guid, name, address);
    };
  }
  return src;
}

}  // namespace zarvo::api
