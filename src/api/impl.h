// The API's insides, shared by its source files: the configuration, the
// route table, the middleware chain, the guards and the endpoints. Private
// to the API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/api.h"
#include "api/delayed_call.h"
#include "api/respond.h"
#include "api/roster.h"
#include "api/router.h"
#include "base/jsontime.h"
#include "base/log.h"

namespace zarvo::api {

class API::Impl {
 public:
  explicit Impl(Config cfg);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The middleware chain around the router.
  void serve(const httplib::Request& req, httplib::Response& res) const;

  // The caller: the bearer token (compared in constant time) when the
  // Authorization header presents one, else the first zarvo_session cookie.
  // The authentication guard keeps it in the call; other handlers ask here.
  Identity identify(const Call& call) const;

  using Endpoint = void (Impl::*)(Call&) const;

 private:
  // Guards: each answers and gives false when the request may not go on.
  bool auth(Call& call) const;
  bool withControl(Call& call) const;
  bool withAdmin(Call& call) const;
  bool withBans(Call& call) const;
  bool withRelayConfig(Call& call) const;
  bool withMods(Call& call) const;

  void addRoutes();
  // Cross-origin protection: false (after a 403) for a cross-site request
  // of a method other than GET, HEAD and OPTIONS.
  bool sameOrigin(Call& call) const;
  std::chrono::system_clock::time_point now() const;
  std::chrono::steady_clock::time_point monotonic() const;

  // Sign-in (auth_endpoints.cc).
  void login(Call& call) const;
  void logout(Call& call) const;
  void me(Call& call) const;

  // Status, process, logs and masters (status_endpoints.cc).
  void healthz(Call& call) const;
  void status(Call& call) const;
  void process(Call& call) const;
  void check(Call& call) const;
  void logs(Call& call) const;
  void start(Call& call) const;
  void stop(Call& call) const;
  void restart(Call& call) const;
  // The process commands' common part: runs the command with its own time
  // limit, asks for an early poll, answers.
  void control(Call& call, const std::function<zarvo::Status(const Context&)>& command) const;
  void masters(Call& call) const;
  void server(Call& call) const;

  // The game: statistics, players, lock, mods, admin levels, control
  // (game_endpoints.cc).
  void stats(Call& call) const;
  void gamePlayers(Call& call) const;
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
  void setBot(Call& call) const;

  // The players (player_endpoints.cc).
  void players(Call& call) const;
  void setLevel(Call& call) const;
  void kick(Call& call) const;
  void banPlayer(Call& call) const;
  void playerAction(Call& call) const;
  void setGod(Call& call) const;
  void unstuck(Call& call) const;
  // The connected player the path's id names; none after a 404.
  std::optional<monitor::Player> connectedPlayer(Call& call) const;

  // The running mod's game control and admin system, asked anew; null
  // (after answering as the feature guard does) when there is none.
  std::shared_ptr<api::Control> currentControl(Call& call) const;
  std::shared_ptr<api::Admin> currentAdmin(Call& call) const;

  // Who makes a change: the caller's user, empty for the bearer token.
  std::string by(const Call& call) const;

  // The change-request pattern (changeRequest, errors.h) with the caller
  // as `by`.
  void change(Call& call, std::string_view label, std::string_view detail,
              const std::function<zarvo::Status(const Context&)>& operation) const;

  // The bans and the relay (bans_endpoints.cc).
  void bans(Call& call) const;
  void unban(Call& call) const;
  void relaySetup(Call& call) const;
  void setRelay(Call& call) const;
  void resetRelay(Call& call) const;
  void enableRelay(Call& call) const;
  void disableRelay(Call& call) const;
  // A ban as the API shows it, with the players the address book last saw
  // at its address.
  nlohmann::ordered_json banView(const bans::Entry& entry) const;
  // The relay's settings and a fresh check of its health.
  nlohmann::ordered_json relayView(const Call& call) const;
  // Answers a relay switch change: its error through the relay error
  // mapping, or 200 with a fresh view.
  void relayChanged(Call& call, const zarvo::Status& changed) const;

  // The web interface's files (ui.cc).
  void ui(Call& call) const;

  // The endpoints of the game, players, bans and relay that are not built
  // yet: 501.
  void notBuilt(Call& call) const;

  // Set at construction.
  const Config cfg_;
  const zarvo::Logger log_;
  const Time started_at_;
  const std::chrono::steady_clock::time_point started_;
  Router router_;  // filled at construction, read-only after
  const Roster roster_;

  mutable std::mutex lock_mu_;  // guards locked_
  // The outcome of the latest lock or unlock that succeeded; nothing
  // before the first.
  mutable std::optional<bool> locked_;
  // The early poll after a lock or unlock. Declared last: its thread ends
  // before anything else goes.
  mutable DelayedCall poll_after_lock_;
};

}  // namespace zarvo::api
