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

#include <algorithm>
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

// The game's ban list as one listing could show it. A list longer than
// one answer can carry is read in part: Whole is false and Bans holds the
// part that could be read, so an address missing from it may still be
// listed.
struct BanListing {
  std::vector<Ban> Bans;
  bool Whole = true;
};

// The game's list cannot take the ban: it is full, or it would not keep it
// (the IP filter's cvar has room for about 17 addresses). The ban manager
// enforces such bans itself, by kicking.
inline const ErrorKind ErrNoRoom{"the game's ban list has no room"};
// The game's list cannot hold that kind of address (the engine's IP filter
// holds IPv4 addresses only).
inline const ErrorKind ErrNotPossible{"the game's ban list cannot hold this address"};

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

  // The list as far as it can be read. By default Bans, whole.
  virtual Result<BanListing> Listing(const Context& ctx) {
    Result<std::vector<Ban>> bans = Bans(ctx);
    if (!bans) return std::unexpected(bans.error());
    return BanListing{.Bans = std::move(*bans), .Whole = true};
  }
  // RemoveBan, telling whether the list held the address. By default the
  // list is read first; a list that cannot be read counts as not holding
  // it.
  virtual Result<bool> Remove(const Context& ctx, const IP& address) {
    Result<std::vector<Ban>> bans = Bans(ctx);
    bool held = bans && std::any_of(bans->begin(), bans->end(),
                                    [&](const Ban& b) { return b.IP == address; });
    if (Status s = RemoveBan(ctx, address); !s) return std::unexpected(s.error());
    return held;
  }
  // AddBan of each ban, one result a ban in the same order. A list kept in
  // a file overrides it to write the file and reload it once.
  virtual std::vector<Status> AddBans(const Context& ctx, const std::vector<Ban>& bans) {
    std::vector<Status> out;
    out.reserve(bans.size());
    for (const Ban& ban : bans) out.push_back(AddBan(ctx, ban));
    return out;
  }
  // RemoveBan of each address, one result an address in the same order. A
  // list kept in a file overrides it to write the file and reload it once.
  virtual std::vector<Status> RemoveBans(const Context& ctx, const std::vector<IP>& addresses) {
    std::vector<Status> out;
    out.reserve(addresses.size());
    for (const IP& address : addresses) out.push_back(RemoveBan(ctx, address));
    return out;
  }
};

}  // namespace zarvo::admin
