// How the program's bans reach the game: the ban list the game enforces
// and the operations that list, add and remove its bans. No Quarter keeps
// bans as [ban] blocks of its shrubbot file (Shrubbot); every other mod
// uses the engine's IP filter, the g_banIPs cvar (IPFilter). The mod
// switch hands the ban manager the one of the running mod:
//
//   GameBans& game = ...;
//   Result<std::vector<Ban>> listed = game.Bans(ctx);
//   Status s = game.AddBan(ctx, Ban{.IP = *parseIP("1.2.3.4"), .Reason = "aimbot"});
//   if (!s && is(s.error(), ErrNotRunning)) ...   // applied at the next launch
#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/netaddr.h"

namespace zarvo::admin {

// One ban as the game holds it. A plain value.
struct Ban {
  zarvo::IP IP;            // never in IPv4-mapped IPv6 form
  std::string GUID;        // empty when unknown
  std::string Name;        // the player's name
  std::string Reason;      // why
  Time At;                 // when the ban was made; zero when unknown
  std::string Banner;      // who made it
  bool Temporary = false;  // the ban has an expiry

  bool operator==(const Ban&) const = default;
};

// The ban operations of a game's ban list. Implementations are safe for
// concurrent use. Every operation fails with the admin console's error
// unchanged (ErrNotRunning while the game is down); a refusal written in
// the game's answer is a CommandError.
class GameBans {
 public:
  virtual ~GameBans() = default;

  // Puts the ban into the game's list, once: a ban already listed for the
  // address is not listed twice.
  virtual Status AddBan(const Context& ctx, const Ban& ban) = 0;
  // The bans of the game's list, each address once, in the list's order.
  virtual Result<std::vector<Ban>> Bans(const Context& ctx) = 0;
  // Takes every ban of the address out of the game's list. An address that
  // is not listed is no error.
  virtual Status RemoveBan(const Context& ctx, const IP& address) = 0;
};

}  // namespace zarvo::admin
