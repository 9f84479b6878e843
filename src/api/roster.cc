/*
 * Merges players from the monitor, the admin system and the address book, and works out which
 * address identifies each of them. All the lookups that need real addresses go through resolve,
 * which asks the relay once per call, rewrites the addresses of connected players and writes
 * humans to the book. All merges first and resolves last; Target resolves the connected players
 * and then picks one; Track repeats the resolving on a timer. A source that is unset or fails
 * mostly shrinks the result instead of failing the call.
 */
#include "api/roster.h"

#include <algorithm>
#include <charconv>

#include "base/number.h"
#include "base/text.h"
#include "etproto/text.h"

namespace zarvo::api {
namespace {

// An empty GUID matches nothing, not even another empty one; otherwise players whose GUID is
// unknown would be taken for each other.
bool sameGUID(std::string_view a, std::string_view b) {
  return !a.empty() && unicodeLower(a) == unicodeLower(b);
}

// The address of a connected player that the address book may take: its
// real address through the relay, or without a relay the game's own when
// it is neither loopback nor unspecified. Empty when none is known.
std::string realAddress(const std::string& game_address,
                        const std::optional<relay::Sessions>& sessions, bool relay) {
  if (sessions) {
    if (std::optional<std::string> real = sessions->Real(game_address)) return *real;
  }
  // With a relay in force, an address it cannot translate is not trusted as the player's own, so
  // there is no fallback to what the game sees.
  if (relay) return "";
  std::optional<AddrPort> ap = parseAddrPort(game_address);
  if (!ap || isLoopback(ap->ip) || isUnspecified(ap->ip)) return "";
  return addrPortString(*ap);
}

}  // namespace

std::optional<int> slotOf(std::string_view id) {
  // The length test keeps a longer all-digit id a GUID instead of a slot number.
  if (id.empty() || id.size() > 2) return std::nullopt;
  return parseInteger<int>(id);
}

std::string cleanReason(std::string_view reason) {
  return std::string(cutCodePoints(trimSpace(reason), kMaxReason));
}

// Picks the largest unit that divides evenly: 2880 gives "2 days", 1500 gives "25 hours", 90 stays
// in minutes. Zero would read "0 day", so banMessage handles it before calling.
std::string duration(int64_t minutes) {
  int64_t n = minutes;
  std::string unit = "minute";
  if (minutes % 1440 == 0) {
    n = minutes / 1440;
    unit = "day";
  } else if (minutes % 60 == 0) {
    n = minutes / 60;
    unit = "hour";
  }
  return std::to_string(n) + " " + unit + (n >= 2 ? "s" : "");
}

std::string banMessage(int64_t minutes, std::string_view reason) {
  std::string message = minutes == 0 ? "Banned permanently" : "Banned for " + duration(minutes);
  if (!reason.empty()) {
    message += ": ";
    message += reason;
  }
  return message;
}

Result<IP> banAddress(std::string_view address, bool relay) {
  std::optional<IP> ip = parseIP(address);
  if (!ip) {
    std::optional<AddrPort> ap = parseAddrPort(address);
    if (!ap) return fail(ErrNoAddress);
    ip = ap->ip;
  }
  if (isLoopback(*ip) || isUnspecified(*ip)) return fail(ErrServerItself);
  if (relay && isPrivate(*ip)) return fail(ErrNotThroughRelay);
  return *ip;
}

std::vector<Player> Roster::livePlayers(const Context& ctx) const {
  std::vector<Player> players;
  if (!src_.Players) return players;
  Result<std::vector<monitor::Player>> live = src_.Players(ctx);
  if (!live) return players;
  for (const monitor::Player& p : *live) players.push_back(livePlayer(p));
  return players;
}

void Roster::Resolve(const Context& ctx, std::vector<Player>& players) const {
  (void)resolve(ctx, players);
}

bool Roster::resolve(const Context& ctx, std::vector<Player>& players) const {
  // Two layers: the outer optional says whether a relay is in force, the inner Result whether it
  // answered. A relay that fails still counts as in force, so game addresses are not recorded as
  // real and banAddress keeps refusing private ones.
  std::optional<Result<relay::Sessions>> asked;
  if (src_.Sessions) asked = src_.Sessions(ctx);
  const bool relay = asked.has_value();
  std::optional<relay::Sessions> sessions;
  if (relay) {
    if (*asked) {
      sessions = std::move(**asked);
    } else {
      log_.debug("players without real addresses", {{"err", asked->error()}});
    }
  }
  for (Player& player : players) {
    if (!player.session) {
      if (!hasBook() || player.guid.empty()) continue;
      if (std::optional<addrbook::Entry> entry = src_.LookupAddress(player.guid)) {
        player.last_seen = LastSeen{.address = entry->Address, .at = entry->SeenAt};
      }
      continue;
    }
    std::string real = realAddress(player.session->address, sessions, relay);
    if (real.empty()) continue;
    // The address is replaced only by a relay translation; without one the session keeps the text
    // the game gave.
    if (sessions && sessions->Real(player.session->address)) player.session->address = real;
    if (!hasBook() || player.bot) continue;
    std::optional<AddrPort> ap = parseAddrPort(real);
    if (!ap) continue;
    if (Status s = src_.RecordAddress(player.guid, player.name, ipString(ap->ip)); !s) {
      log_.warn("address book", {{"err", s.error()}});
    }
  }
  return relay;
}

Roster::List Roster::All(const Context& ctx) const {
  List list;
  std::vector<monitor::Player> live;
  if (src_.Players) {
    Result<std::vector<monitor::Player>> got = src_.Players(ctx);
    if (got) {
      live = std::move(*got);
    } else {
      log_.debug("players: none connected", {{"err", got.error()}});
    }
  }
  list.connected = live.size();
  std::map<int, int> levels;
  std::vector<admin::User> users;
  if (std::shared_ptr<admin::System> admin = src_.Admin ? src_.Admin() : nullptr) {
    if (!live.empty()) {
      Result<std::map<int, int>> by_slot = admin->SlotLevels(ctx);
      if (by_slot) {
        levels = std::move(*by_slot);
      } else {
        log_.debug("players without levels", {{"err", by_slot.error()}});
      }
    }
    Result<std::vector<admin::User>> got = admin->Users(ctx);
    if (got) {
      users = std::move(*got);
    } else {
      log_.debug("players without the admin list", {{"err", got.error()}});
    }
  }
  std::vector<Player>& players = list.players;
  for (const monitor::Player& p : live) {
    Player& player = players.emplace_back(livePlayer(p));
    if (auto level = levels.find(p.slot); level != levels.end()) player.level = level->second;
  }
  // Marks the end of the connected players before absent ones are appended. Admin users are
  // matched within this range alone, so they cannot merge with one another's absent entries. The
  // iterators are taken anew for each user because push_back may invalidate them.
  const size_t connected = players.size();
  for (const admin::User& user : users) {
    auto begin = players.begin();
    auto end = begin + static_cast<std::ptrdiff_t>(connected);
    auto match = std::find_if(begin, end, [&](const Player& p) {
      return !p.guid.empty() && sameGUID(p.guid, user.GUID);
    });
    // The name is tried only for connected players without a GUID, so a namesake with a different
    // GUID is not given this user's level.
    if (match == end) {
      std::string name = unicodeLower(etproto::StripColors(user.Name));
      match = std::find_if(begin, end, [&](const Player& p) {
        return p.guid.empty() && unicodeLower(p.name) == name;
      });
    }
    if (match != end) {
      // Filling in the GUID also stops a second user of the same name from matching this player,
      // and lets Resolve record the address under it. A level already found by slot is kept.
      if (match->guid.empty()) match->guid = user.GUID;
      if (!match->level) match->level = user.Level;
      continue;
    }
    Player absent;
    absent.guid = user.GUID;
    absent.name = user.Name;
    absent.level = user.Level;
    absent.bot = monitor::isBotGUID(user.GUID);
    players.push_back(std::move(absent));
  }
  if (hasBook()) {
    for (const auto& [guid, entry] : src_.AllAddresses()) {
      bool listed =
          std::ranges::any_of(players, [&](const Player& p) { return sameGUID(p.guid, guid); });
      if (listed) continue;
      Player absent;
      absent.guid = guid;
      absent.name = entry.Name;
      players.push_back(std::move(absent));
    }
  }
  // Must follow the merge: GUIDs learned from admin users are needed for recording, and absent
  // players must be in the list to get their last address.
  Resolve(ctx, players);
  return list;
}

std::optional<monitor::Player> Roster::Connected(const Context& ctx, std::string_view id) const {
  if (!src_.Players) return std::nullopt;
  Result<std::vector<monitor::Player>> live = src_.Players(ctx);
  if (!live) return std::nullopt;
  std::optional<int> slot = slotOf(id);
  for (monitor::Player& p : *live) {
    if (slot ? p.slot == *slot : sameGUID(p.guid, id)) return std::move(p);
  }
  return std::nullopt;
}

Result<BanTarget> Roster::Target(const Context& ctx, std::string_view id) const {
  std::vector<Player> players = livePlayers(ctx);
  const bool relay = resolve(ctx, players);
  std::optional<int> slot = slotOf(id);
  for (const Player& p : players) {
    if (slot ? p.session->slot != *slot : !sameGUID(p.guid, id)) continue;
    // An address that cannot be banned ends the search here, without trying the book for a
    // connected player.
    Result<IP> ip = banAddress(p.session->address, relay);
    if (!ip) return fail(ip.error());
    return BanTarget{.ip = *ip, .guid = p.guid, .name = p.name, .slot = p.session->slot};
  }
  // Slots are reused by whoever connects, so a slot id has no meaning in the book.
  if (!slot && hasBook()) {
    if (std::optional<addrbook::Entry> entry = src_.LookupAddress(id)) {
      Result<IP> ip = banAddress(entry->Address, relay);
      if (!ip) return fail(ip.error());
      return BanTarget{.ip = *ip, .guid = std::string(id), .name = entry->Name};
    }
  }
  return fail(ErrNoTarget);
}

void Roster::Track(const Context& ctx, Duration interval) const {
  if (!hasBook()) return;
  while (ctx.sleepFor(interval)) {
    // Each skip returns to the sleep in the loop condition, so a failing monitor is retried once
    // per interval instead of in a busy loop.
    if (!src_.Players) continue;
    Result<std::vector<monitor::Player>> live = src_.Players(ctx);
    if (!live) continue;
    std::vector<Player> players;
    for (const monitor::Player& p : *live) players.push_back(livePlayer(p));
    (void)resolve(ctx, players);
  }
}

}  // namespace zarvo::api
