// The game group: the public statistics, the lock, the installed mods and
// the mod switch, the admin levels, the game control's state and the
// changes that go straight to one of its operations, and the download
// server check. Private to the API.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/delayed_call.h"
#include "api/endpoints.h"

namespace zarvo::api {

class GameEndpoints {
 public:
  GameEndpoints(const Config& cfg, const Common& common);
  GameEndpoints(const GameEndpoints&) = delete;
  GameEndpoints& operator=(const GameEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  // Guards.
  bool withControl(Call& call) const;
  bool withAdmin(Call& call) const;
  bool withMods(Call& call) const;

  void stats(Call& call) const;
  void lockState(Call& call) const;
  void lock(Call& call) const;
  void unlock(Call& call) const;
  // Sets g_password through the supervisor, remembers the outcome and asks
  // for an early poll once the game has it; the answer of lock and unlock.
  void setLock(Call& call, bool locked) const;
  void installedMods(Call& call) const;
  void switchMod(Call& call) const;
  void adminLevels(Call& call) const;
  void gameControl(Call& call) const;
  void gameAction(Call& call) const;
  void setSetting(Call& call) const;
  void announce(Call& call) const;
  void runCommand(Call& call) const;
  void checkDownloads(Call& call) const;
  void changeMap(Call& call) const;
  void setGameType(Call& call) const;
  void setName(Call& call) const;
  void setMotd(Call& call) const;
  void setDownload(Call& call) const;
  void setWar(Call& call) const;
  // PUT /api/v1/game/modules/{id}: {"enabled": bool} turns zarvo's Lua
  // module on or off.
  void setModule(Call& call) const;
  void setBot(Call& call) const;

  const Common& common_;
  const std::shared_ptr<supervisor::Process> process_;
  const std::shared_ptr<monitor::Game> game_;
  const std::string lock_password_;
  const std::shared_ptr<mods::Catalog> mods_;  // may be null
  const std::function<std::shared_ptr<admin::System>()> admin_;
  const std::function<std::shared_ptr<control::GameControl>()> control_;
  const std::function<preflight::Report(const Context&)> check_downloads_;  // may be unset

  mutable std::mutex lock_mu_;  // guards locked_
  // The outcome of the latest lock or unlock that succeeded; nothing
  // before the first.
  mutable std::optional<bool> locked_;
  // The early poll after a lock or unlock. Declared last: its thread ends
  // before anything else goes.
  mutable DelayedCall poll_after_lock_;
};

}  // namespace zarvo::api
