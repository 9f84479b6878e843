// The players: the public list of the game's players, the merged list,
// admin levels, kick, ban, the mod's player actions, god mode and unstuck.
#include "api/player_endpoints.h"

#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "api/bans_endpoints.h"
#include "api/errors.h"
#include "api/list.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

namespace {

// How long a ban waits after kicking the player, so that the kick's message
// reaches the player before the ban closes the door.
constexpr std::chrono::seconds kKickDelay{1};
// How long the engine keeps a kicked player out unless told otherwise (ET:
// Legacy's own default), and the longest it may be told.
constexpr int64_t kEngineKickBar = 300;
// The bound is inclusive: kick() takes 86400 and refuses 86401.
constexpr int64_t kMaxEngineKickBar = 86400;
// The longest ban with an end: a year of minutes.
constexpr int64_t kMaxBanMinutes = 525600;

// Whether a JSON value is an integer an int holds.
bool fitsInt(const Json& value) {
  // This branch has to come first. is_number_integer() is true for unsigned values too, and
  // get<int64_t>() would turn 18446744073709551615 into -1, which passes the range check below.
  if (value.is_number_unsigned()) {
    return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int>::max());
  }
  // A float such as 3.0, a string or null ends here as false: nothing is rounded or converted.
  if (!value.is_number_integer()) return false;
  auto wide = value.get<int64_t>();
  return wide >= std::numeric_limits<int>::min() && wide <= std::numeric_limits<int>::max();
}

}  // namespace

// Common is kept by reference and must outlive this object. The admin system, the engine kick and
// the control are kept as functions and asked on each request, so a system that comes or goes
// later is noticed; the game, the bans and the address book are fixed here.
PlayerEndpoints::PlayerEndpoints(const Config& cfg, const Common& common)
    : common_(common),
      game_(cfg.Game),
      admin_(cfg.Admin),
      engine_kick_(cfg.EngineKick),
      control_(cfg.Control),
      bans_(cfg.Bans),
      addresses_(cfg.Addresses),
      roster_(rosterSources(cfg), common.log()) {}

// A row holds the route, who may call it, the handler and, for some, a guard. PUT and DELETE of a
// level or of god mode share a handler, which reads the method to tell them apart. Kick has no
// guard because it has two ways to work: withAdmin would refuse it where the engine alone can
// kick.
void PlayerEndpoints::addRoutes(Router& router) const {
  using E = PlayerEndpoints;
  static constexpr auto kControl = &E::withControl;
  static constexpr auto kAdmin = &E::withAdmin;
  common_.add(
      router, *this,
      {
          {"GET /api/v1/game/players", kPublic, &E::gamePlayers},
          {"GET /api/v1/players", kSignedIn, &E::players},

          {"POST /api/v1/players/{id}/actions/{action}", kSignedIn, &E::playerAction, kControl},
          {"PUT /api/v1/players/{id}/god", kSignedIn, &E::setGod, kControl},
          {"DELETE /api/v1/players/{id}/god", kSignedIn, &E::setGod, kControl},
          {"POST /api/v1/players/{id}/unstuck", kSignedIn, &E::unstuck, kControl},

          {"PUT /api/v1/players/{id}/level", kSignedIn, &E::setLevel, kAdmin},
          {"DELETE /api/v1/players/{id}/level", kSignedIn, &E::setLevel, kAdmin},
          {"POST /api/v1/players/{id}/kick", kSignedIn, &E::kick},

          {"POST /api/v1/players/{id}/ban", kSignedIn, &E::banPlayer, &E::withBans},
      });
}

// A guard only checks. The handlers fetch the control again and test it again, since the provider
// may give another answer by then.
bool PlayerEndpoints::withControl(Call& call) const {
  return currentControl(call, control_) != nullptr;
}

bool PlayerEndpoints::withAdmin(Call& call) const { return currentAdmin(call, admin_) != nullptr; }

// bans_ is set once and may be null. banPlayer uses it without a check of its own, so its route
// must keep this guard.
bool PlayerEndpoints::withBans(Call& call) const { return setUp(call, bans_ != nullptr, "bans"); }

void PlayerEndpoints::gamePlayers(Call& call) const {
  // A game that can't be read is a 503, not an empty list, so that a reader can tell a failure
  // from a server without players.
  Result<std::vector<monitor::Player>> seen = game_->Players(call.ctx);
  if (!seen) return writeError(call.res, 503, seen.error());
  std::vector<Player> players;
  players.reserve(seen->size());
  for (const monitor::Player& p : *seen) {
    // Anyone may read this list: who plays from where stays hidden.
    Player& player = players.emplace_back(livePlayer(p));
    // Both are cleared before the sort below, so no ordering can give the hidden values away
    // through the order of the rows.
    player.guid.clear();
    if (player.session) player.session->address.clear();
  }
  // The players are moved into the sort, so from here on the rows are in sorted, and players must
  // not be read again.
  Result<std::vector<Player>> sorted =
      ordered(call.queryParam("ordering").value_or(""), std::move(players), livePlayerColumns());
  if (!sorted) return writeError(call.res, 400, sorted.error());
  Json results = Json::array();
  for (const Player& p : *sorted) results.push_back(p);
  writeJSON(call.res, 200, page(std::move(results)));
}

// For the handlers that act on a slot and so need somebody in the game. On none the 404 is already
// written, and the caller must return without writing another answer.
std::optional<monitor::Player> PlayerEndpoints::connectedPlayer(Call& call) const {
  std::optional<monitor::Player> player = roster_.Connected(call.ctx, call.param("id"));
  if (!player) writeError(call.res, 404, ErrNoPlayer.text());
  return player;
}

void PlayerEndpoints::players(Call& call) const {
  Roster::List list = roster_.All(call.ctx);
  // Moving list.players out leaves list.connected as it was, so the count can still be read for
  // the meta below.
  Result<std::vector<Player>> sorted = ordered(call.queryParam("ordering").value_or(""),
                                               std::move(list.players), allPlayerColumns());
  if (!sorted) return writeError(call.res, 400, sorted.error());
  Json results = Json::array();
  for (const Player& p : *sorted) results.push_back(p);
  Json meta = Json::object();
  meta["connected"] = list.connected;
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

void PlayerEndpoints::setLevel(Call& call) const {
  // The shared_ptr keeps this system alive until the answer is written, even if the provider moves
  // on to another one meanwhile.
  std::shared_ptr<admin::System> system = currentAdmin(call, admin_);
  if (!system) return;
  int level = 0;
  // DELETE reads no body and sets level 0, by the same path as a PUT of 0.
  if (call.req.method != "DELETE") {
    Json value;
    Status read =
        decodeBody(call.req.body, {{"level", &value}}, std::numeric_limits<size_t>::max());
    // The level is read as raw JSON so that its full width can be checked before it becomes an
    // int. Value starts as null, which fitsInt refuses, so a missing level is a 400 and not level
    // 0.
    if (!read || !fitsInt(value)) return writeError(call.res, 400, R"(body: want {"level": N})");
    level = value.get<int>();
  }
  std::string id = call.param("id");
  Json body = Json::object();
  Status set;
  // An id that reads as a slot sets the level through the slot; other ids are passed on as a GUID,
  // as written. The roster isn't asked here, so this handler doesn't require the player to be in
  // the game.
  if (std::optional<int> slot = slotOf(id)) {
    set = system->SetSlotLevel(call.ctx, *slot, level);
    body["level"] = level;
    body["slot"] = *slot;
  } else {
    set = system->SetGUIDLevel(call.ctx, id, level);
    body["guid"] = id;
    body["level"] = level;
  }
  if (!set) return writeAdminError(call.res, set.error());
  writeJSON(call.res, 200, body);
}

// With the mod's admin system the player reads the reason; without one the
// engine kicks ("player kicked", no reason of ours) and keeps the player's
// address out for a while, which the caller may choose and the answer
// says.
void PlayerEndpoints::kick(Call& call) const {
  std::shared_ptr<admin::System> system = admin_ ? admin_() : nullptr;
  // With neither way to kick, currentAdmin is called just for the error answer it writes.
  if (!system && !engine_kick_) return (void)currentAdmin(call, admin_);
  std::string reason;
  // -1 means not given. 0 can't serve for that, as it is a real choice: the player may come back
  // at once.
  int64_t seconds = -1;
  if (!readBody(call, R"({"reason": "...", "seconds": N} or nothing)",
                {{"reason", &reason}, {"seconds", &seconds}})) {
    return;
  }
  // Refused rather than ignored, so that the caller doesn't believe in a wait that the admin
  // system isn't told about.
  if (system && seconds != -1) {
    return writeError(call.res, 400,
                      "seconds: only where the engine kicks (this mod's admin system kicks)");
  }
  // The -1 of an absent value passes here, while -5 and 86401 are refused. The check comes before
  // the player is looked up, so a bad number is a 400 whoever the id names.
  if (!system && (seconds < -1 || seconds > kMaxEngineKickBar)) {
    return writeError(call.res, 400, "seconds: 0 (may come back at once) to a day");
  }
  reason = cleanReason(reason);
  std::optional<monitor::Player> player = connectedPlayer(call);
  if (!player) return;
  Json body = Json::object();
  body["name"] = player->name;
  body["slot"] = player->slot;
  if (system) {
    std::string message = reason.empty() ? "Kicked" : "Kicked: " + reason;
    if (Status kicked = system->Kick(call.ctx, player->slot, message); !kicked) {
      return writeAdminError(call.res, kicked.error());
    }
  } else {
    std::chrono::seconds bar{seconds == -1 ? kEngineKickBar : seconds};
    // A refusal by the engine is answered as a 502 with its own text. On success the answer
    // carries the time in force, 300 if the caller gave none.
    if (Status kicked = engine_kick_(call.ctx, player->slot, bar); !kicked) {
      return writeError(call.res, 502, kicked.error());
    }
    body["barred_seconds"] = bar.count();
  }
  // Reached only after a kick that worked, since both failures return above.
  common_.log().info("kick", {{"slot", player->slot},
                              {"player", player->name},
                              {"reason", reason},
                              {"by", common_.by(call)}});
  writeJSON(call.res, 200, body);
}

// The steps run in a fixed order: check the body, find the target, kick, wait, record the ban.
// Nothing is done to the player until the input and the target have passed.
void PlayerEndpoints::banPlayer(Call& call) const {
  std::string reason;
  int64_t minutes = 0;
  // An empty body is refused because minutes starts at 0, which bans until lifted: a bare POST
  // would otherwise ban for good.
  if (!readBody(call, R"({"reason": "...", "minutes": N})",
                {{"reason", &reason}, {"minutes", &minutes}}, EmptyBody::kRefused)) {
    return;
  }
  if (minutes < 0 || minutes > kMaxBanMinutes) {
    return writeError(call.res, 400, "minutes: 0 (until lifted) to a year");
  }
  reason = cleanReason(reason);
  // Unlike connectedPlayer this may give a target without a slot, which is banned without a kick.
  Result<BanTarget> target = roster_.Target(call.ctx, call.param("id"));
  if (!target) return writeError(call.res, 404, target.error());
  std::shared_ptr<admin::System> system = admin_ ? admin_() : nullptr;
  if (target->slot && system) {
    Status kicked = system->Kick(call.ctx, *target->slot, banMessage(minutes, reason));
    // The result of the wait is ignored, so the ban goes ahead however the wait ends. A failed
    // kick is only logged, and the ban is still recorded.
    if (kicked) {
      (void)call.ctx.sleepFor(kKickDelay);
    } else {
      common_.log().warn("ban: kick", {{"slot", *target->slot}, {"err", kicked.error()}});
    }
  }
  bans::Record record;
  record.IP = target->ip;
  record.GUID = target->guid;
  record.Name = target->name;
  record.Reason = reason;
  record.By = common_.by(call);
  // The time is cut to the whole second once and used for both ends, so the ban lasts exactly the
  // minutes asked for: 1440 gives an end 86400 seconds after At.
  auto at = std::chrono::floor<std::chrono::seconds>(common_.now());
  record.At = Time(at);
  // For 0 minutes Until keeps its zero value, which stands for a ban without an end.
  if (minutes > 0) record.Until = Time(at + std::chrono::minutes(minutes));
  // The record is moved away here, so the log below takes its values from target.
  Result<bans::Entry> entry = bans_->Ban(call.ctx, std::move(record));
  if (!entry) return writeError(call.res, Failed::kBans, entry.error());
  common_.log().info("ban", {{"ip", ipString(target->ip)},
                             {"player", target->name},
                             {"minutes", static_cast<long long>(minutes)},
                             {"reason", reason},
                             {"by", common_.by(call)}});
  writeJSON(call.res, 200, banView(*entry, addresses_.get()));
}

void PlayerEndpoints::playerAction(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string reason;
  if (!readBody(call, R"({"reason": "..."} or nothing)", {{"reason", &reason}})) return;
  std::optional<monitor::Player> player = connectedPlayer(call);
  if (!player) return;
  std::string action = call.param("action");
  // The lambda holds the player, the action and the reason by reference, so it has to run before
  // this handler returns.
  common_.change(call, "player action", action + " " + player->name, [&](const Context& ctx) {
    return ctl->PlayerAction(ctx, player->slot, action, reason);
  });
}

void PlayerEndpoints::setGod(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string guid = call.param("id");
  // God mode is set by GUID. A slot is therefore turned into the GUID of the player in it, while a
  // GUID in the path is used as it stands, also for somebody who isn't in the game.
  if (slotOf(guid)) {
    std::optional<monitor::Player> player = connectedPlayer(call);
    if (!player) return;
    // Without this check an empty GUID would be handed to the control.
    if (player->guid.empty()) {
      return writeError(call.res, 409,
                        "this player's GUID isn't known: the god mode follows the GUID");
    }
    guid = player->guid;
  }
  // The route table sends just PUT and DELETE here, so anything but PUT means off.
  bool on = call.req.method == "PUT";
  Json detail = Json::object();
  detail["guid"] = guid;
  detail["on"] = on;
  // The GUID is the client's text, UTF-8 or not: the control judges it.
  common_.change(call, "god mode", jsonLine(detail),
                 [&](const Context& ctx) { return ctl->SetGod(ctx, guid, on); });
}

void PlayerEndpoints::unstuck(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  // The control takes a slot here, so the player must be in the game; a GUID alone is not enough.
  std::optional<monitor::Player> player = connectedPlayer(call);
  if (!player) return;
  common_.change(call, "unstuck", player->name,
                 [&](const Context& ctx) { return ctl->Unstuck(ctx, player->slot); });
}

}  // namespace zarvo::api
