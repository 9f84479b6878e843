// The ban list of the relay front, as the ban manager reaches it. The relay
// client implements it; the manager keeps the relay's list in step with the
// program's own records.
//
//   RelayBans& relay = ...;
//   Result<RelayBan> placed = relay.Ban(ctx, *parseIP("1.2.3.4"), "aimbot", 0);  // permanent
//   Status s = relay.Unban(ctx, ip);
//   if (!s && is(s.error(), bans::ErrNotBanned)) ...   // the relay had no such ban
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/netaddr.h"

namespace zarvo::bans {

// Lifting a ban that nobody holds: the relay answers it for an address it
// does not ban, the ban manager for an address that neither the game, the
// records nor the relay held.
inline const ErrorKind ErrNotBanned{"address not banned"};

// One ban as the relay holds it. A plain value.
struct RelayBan {
  zarvo::IP IP{};                // never in IPv4-mapped IPv6 form
  std::string Reason{};          // why
  int64_t At = 0;                // when the ban was made, Unix seconds
  std::optional<int64_t> Until;  // when it ends, Unix seconds; none: permanent

  bool operator==(const RelayBan&) const = default;
};

// The ban operations of the relay. Implementations are safe for concurrent
// use.
class RelayBans {
 public:
  virtual ~RelayBans() = default;

  // Bans the address for `minutes` minutes, 0 meaning for ever, and answers
  // the relay's record of the ban.
  virtual Result<RelayBan> Ban(const Context& ctx, const IP& address, std::string_view reason,
                               int64_t minutes) = 0;
  // The relay's bans.
  virtual Result<std::vector<RelayBan>> Bans(const Context& ctx) = 0;
  // Lifts the ban of the address; ErrNotBanned when the relay has none.
  virtual Status Unban(const Context& ctx, const IP& address) = 0;
};

}  // namespace zarvo::bans
