// Everybody the program knows as a player: the players in the game (from
// the monitor), the users of the mod's admin system and the players the
// address book remembers, with the real address of each connected player
// (through the relay when one is in force) and the address book kept up to
// date. The player endpoints list, kick and ban through it; Track keeps the
// book written while nobody looks. Private to the API.
//
//   Roster roster(sources, log);
//   Roster::List all = roster.All(ctx);                 // merged, resolved
//   Result<BanTarget> t = roster.Target(ctx, "3");       // slot 3, or a GUID
//   std::string message = banMessage(1440, "cheating");  // "Banned for 1 day: cheating"
//
// Safe for concurrent use: it holds no state of its own; its sources lock
// for themselves.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addrbook/book.h"
#include "admin/system.h"
#include "api/list.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "base/netaddr.h"
#include "monitor/player.h"
#include "relay/client.h"

namespace zarvo::api {

// Where the roster reads from; every member may be left unset (no such
// source). Each may be called from many threads at once.
struct RosterSources {
  // The players in the game (the monitor's); a failure counts as none.
  std::function<Result<std::vector<monitor::Player>>(const Context&)> Players{};
  // The running mod's admin system; null when it has none.
  std::function<std::shared_ptr<admin::System>()> Admin{};
  // The relay in force: the sessions it forwards. Unset or returning
  // nullopt: no relay is in force.
  std::function<std::optional<Result<relay::Sessions>>(const Context&)> Sessions{};
  // The address book; all three set, or none (no address book).
  std::function<addrbook::Entries()> AllAddresses{};
  std::function<std::optional<addrbook::Entry>(std::string_view guid)> LookupAddress{};
  std::function<Status(std::string_view guid, std::string_view name, std::string_view address)>
      RecordAddress{};
};

struct Config;
// The sources of the API's configuration: its monitor, admin system,
// relay in use and address book. The Config's parts must outlive the
// functions.
RosterSources rosterSources(const Config& cfg);

// A ban's target: where to ban, and who.
struct BanTarget {
  IP ip{};
  std::string guid{};
  std::string name{};
  std::optional<int> slot{};  // set when the player is in the game
};

// No connected player has the id.
inline const ErrorKind ErrNoPlayer{"no such player in the game"};
// Neither the game nor the address book knows where the player plays from.
inline const ErrorKind ErrNoTarget{"no such player, or no address known for them"};
// The address of a ban target that cannot be banned (the texts say why).
inline const ErrorKind ErrNoAddress{"no address known for this player"};
inline const ErrorKind ErrServerItself{"this player plays from the server itself: can't be banned"};
inline const ErrorKind ErrNotThroughRelay{
    "this player doesn't come through the relay (LAN, or real address unknown): can't be "
    "banned there"};

// Characters (code points) kept of a kick's or a ban's reason.
inline constexpr size_t kMaxReason = 200;

// The slot an id names: an id of one or two characters that reads as a
// decimal integer ("3", "03"); any other id is a GUID ("003").
std::optional<int> slotOf(std::string_view id);

// The reason trimmed of white space and cut after its first 200 code
// points.
std::string cleanReason(std::string_view reason);

// "1 day", "2 days", "3 hours", "90 minutes", "1 minute".
std::string duration(int64_t minutes);
// What a banned player reads when kicked: "Banned permanently" (0 minutes)
// or "Banned for <duration>", then ": <reason>" when there is one.
std::string banMessage(int64_t minutes, std::string_view reason);

// The IP a ban may take from an address text ("1.2.3.4" or
// "1.2.3.4:27960"; IPv4-mapped addresses as IPv4). Errors: ErrNoAddress,
// ErrServerItself for a loopback or unspecified address, and with a relay
// in force ErrNotThroughRelay for a private one.
Result<IP> banAddress(std::string_view address, bool relay);

class Roster {
 public:
  Roster(RosterSources sources, Logger log) : src_(std::move(sources)), log_(std::move(log)) {}

  // The merged list: the connected players (levels by slot and from the
  // admin users, matched by GUID or by colour-stripped name), the admin
  // users who are not connected, then the players only the address book
  // knows; addresses resolved. `connected` is how many the monitor gave.
  struct List {
    std::vector<Player> players;
    size_t connected = 0;
  };
  List All(const Context& ctx) const;

  // The connected player the id names (slot, or GUID in any case); none
  // when the monitor cannot tell.
  std::optional<monitor::Player> Connected(const Context& ctx, std::string_view id) const;

  // Where to ban the player the id names: a connected player at its real
  // address, else (for a GUID) the address the address book remembers.
  // Errors: ErrNoTarget, and those of banAddress.
  Result<BanTarget> Target(const Context& ctx, std::string_view id) const;

  // Gives connected players their real addresses (the relay's sessions;
  // without a relay, the game's own address when it is a public one) and
  // records those of humans in the address book; gives absent players
  // with a GUID the address the book remembers.
  void Resolve(const Context& ctx, std::vector<Player>& players) const;

  // Until the context ends: every `interval` (the first after one
  // interval), resolves the connected players, which records them. Returns
  // at once without an address book.
  void Track(const Context& ctx, Duration interval) const;

 private:
  bool hasBook() const { return static_cast<bool>(src_.AllAddresses); }
  // Resolve; true when a relay is in force.
  [[nodiscard]] bool resolve(const Context& ctx, std::vector<Player>& players) const;
  std::vector<Player> livePlayers(const Context& ctx) const;

  const RosterSources src_;  // set at construction
  const Logger log_;
};

}  // namespace zarvo::api
