#include "api/player_endpoints.h"

#include <utility>
#include <vector>

#include "api/list.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

PlayerEndpoints::PlayerEndpoints(const Config& cfg, const Common& common)
    : common_(common), game_(cfg.Game), admin_(cfg.Admin), control_(cfg.Control), bans_(cfg.Bans) {}

void PlayerEndpoints::addRoutes(Router& router) const {
  using E = PlayerEndpoints;
  static constexpr auto kControl = &E::withControl;
  static constexpr auto kAdmin = &E::withAdmin;
  common_.add(router, *this,
              {
                  {"GET /api/v1/game/players", kPublic, &E::gamePlayers},
                  {"GET /api/v1/players", kSignedIn, kNotBuilt},

                  {"POST /api/v1/players/{id}/actions/{action}", kSignedIn, kNotBuilt, kControl},
                  {"PUT /api/v1/players/{id}/god", kSignedIn, kNotBuilt, kControl},
                  {"DELETE /api/v1/players/{id}/god", kSignedIn, kNotBuilt, kControl},
                  {"POST /api/v1/players/{id}/unstuck", kSignedIn, kNotBuilt, kControl},

                  {"PUT /api/v1/players/{id}/level", kSignedIn, kNotBuilt, kAdmin},
                  {"DELETE /api/v1/players/{id}/level", kSignedIn, kNotBuilt, kAdmin},
                  {"POST /api/v1/players/{id}/kick", kSignedIn, kNotBuilt, kAdmin},

                  {"POST /api/v1/players/{id}/ban", kSignedIn, kNotBuilt, &E::withBans},
              });
}

bool PlayerEndpoints::withControl(Call& call) const {
  return currentControl(call, control_) != nullptr;
}

bool PlayerEndpoints::withAdmin(Call& call) const { return currentAdmin(call, admin_) != nullptr; }

bool PlayerEndpoints::withBans(Call& call) const { return setUp(call, bans_ != nullptr, "bans"); }

void PlayerEndpoints::gamePlayers(Call& call) const {
  Result<std::vector<monitor::Player>> seen = game_->Players(call.ctx);
  if (!seen) return writeError(call.res, 503, seen.error());
  std::vector<Player> players;
  players.reserve(seen->size());
  for (const monitor::Player& p : *seen) {
    // Anyone may read this list: who plays from where stays hidden.
    Player& player = players.emplace_back(livePlayer(p));
    player.guid.clear();
    if (player.session) player.session->address.clear();
  }
  Result<std::vector<Player>> sorted =
      ordered(call.queryParam("ordering").value_or(""), std::move(players), livePlayerColumns());
  if (!sorted) return writeError(call.res, 400, sorted.error());
  Json results = Json::array();
  for (const Player& p : *sorted) results.push_back(p);
  writeJSON(call.res, 200, page(std::move(results)));
}

}  // namespace zarvo::api
