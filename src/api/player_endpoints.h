// The players group: the public list of the players in the game, and the
// endpoints on one player (actions, level, kick, ban), most of them not
// built yet. Private to the API.
#pragma once

#include <functional>
#include <memory>

#include "api/endpoints.h"

namespace zarvo::api {

class PlayerEndpoints {
 public:
  PlayerEndpoints(const Config& cfg, const Common& common);
  PlayerEndpoints(const PlayerEndpoints&) = delete;
  PlayerEndpoints& operator=(const PlayerEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  // Guards.
  bool withControl(Call& call) const;
  bool withAdmin(Call& call) const;
  bool withBans(Call& call) const;

  // The players in the game as anyone may see them.
  void gamePlayers(Call& call) const;

  const Common& common_;
  const std::shared_ptr<monitor::Game> game_;
  const std::function<std::shared_ptr<admin::System>()> admin_;
  const std::function<std::shared_ptr<control::GameControl>()> control_;
  const std::shared_ptr<bans::Bans> bans_;  // may be null
};

}  // namespace zarvo::api
