// The players group: the public list of the players in the game, the
// merged list of everybody known as a player, and the endpoints on one
// player (admin level, kick, ban, the mod's actions, god mode, unstuck).
// Private to the API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "api/endpoints.h"
#include "api/roster.h"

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
  void players(Call& call) const;
  void setLevel(Call& call) const;
  void kick(Call& call) const;
  void banPlayer(Call& call) const;
  void playerAction(Call& call) const;
  void setGod(Call& call) const;
  void unstuck(Call& call) const;
  // The connected player the path's id names; none after a 404.
  std::optional<monitor::Player> connectedPlayer(Call& call) const;

  const Common& common_;
  const std::shared_ptr<monitor::Game> game_;
  const std::function<std::shared_ptr<admin::System>()> admin_;
  const std::function<zarvo::Status(const Context&, int, std::chrono::seconds)> engine_kick_;
  const std::function<std::shared_ptr<control::GameControl>()> control_;
  const std::shared_ptr<bans::Bans> bans_;                // may be null
  const std::shared_ptr<addrbook::Addresses> addresses_;  // may be null
  const Roster roster_;
};

}  // namespace zarvo::api
