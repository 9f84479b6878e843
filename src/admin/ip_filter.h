// The engine's IP filter as a game ban list: the addresses of the g_banIPs
// cvar, read by querying the cvar and changed with "addip" and "removeip".
// The ban list of every mod that has no ban list of its own (all but No
// Quarter); the mod switch builds it over the admin console.
//
//   IPFilter filter(console);
//   Status s = filter.AddBan(ctx, Ban{.IP = ip});   // "addip 1.2.3.4" unless listed
//   s = filter.RemoveBan(ctx, ip);                  // "removeip 1.2.3.4" until gone
#pragma once

#include <vector>

#include "admin/bans.h"
#include "admin/console.h"
#include "base/context.h"
#include "base/error.h"

namespace zarvo::admin {

// The engine cuts every print of a remote-console answer at 239 characters,
// so a g_banIPs value of about 14 addresses or more cannot be read whole.
// Bans fails with this kind then, rather than give a list missing its
// last bans.
inline const ErrorKind ErrBanListCut{"g_banIPs too long to read whole over rcon"};

// Holds no state of its own: safe for concurrent use (the game runs one
// command at a time).
class IPFilter final : public GameBans {
 public:
  // `console` must outlive the object.
  explicit IPFilter(const Console& console);

  // Sends "addip <address>" unless the listing holds the address already;
  // the ban's other fields are not kept by the engine. When the listing is
  // cut and the address is not among the entries that could be read,
  // every copy of the address is removed first, so that the filter holds
  // it once. Errors: those of Bans other than ErrBanListCut, the console's,
  // a CommandError "addip" when the game cannot read the address ("Bad
  // filter address"), ErrNoRoom when the filter is full or its cvar
  // overflowed and the address is not in the cvar (the mod rebuilds the
  // filter from the cvar at each map start, so the address would not
  // stay), ErrNotPossible for an IPv6
  // address (nothing sent); an invalid address is refused before anything
  // is sent.
  Status AddBan(const Context& ctx, const Ban& ban) override;
  // Sends "g_banIPs" and lists the entries of the value that are IP
  // addresses (masks and ranges are skipped), each once, in the value's
  // order; only IP is set. Errors: the console's,
  // "g_banIPs: unexpected answer \"...\"" when the answer does not show
  // the cvar, or ErrBanListCut when the value was cut.
  Result<std::vector<Ban>> Bans(const Context& ctx) override;
  // Sends "removeip <address>" while the game answers "Removed", at most
  // 16 times (one entry goes each time). Errors: the console's only (and
  // an invalid address, refused before anything is sent).
  Status RemoveBan(const Context& ctx, const IP& address) override;
  // RemoveBan; held when the game answered "Removed" at least once.
  Result<bool> Remove(const Context& ctx, const IP& address) override;
  // The addresses of the value as far as the answer shows them: Whole is
  // false when the value was cut (then the last entries are missing).
  Result<BanListing> Listing(const Context& ctx) override;

 private:
  // What the answer to "g_banIPs" shows: the addresses that could be read
  // and whether the value was cut.
  struct Shown {
    std::vector<IP> addresses;
    bool cut = false;
  };
  Result<Shown> list(const Context& ctx) const;

  // Set at construction.
  const Console& console_;
};

}  // namespace zarvo::admin
