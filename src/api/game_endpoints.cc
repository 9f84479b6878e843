/*
 * Serves the game routes: statistics, the password lock, live control of the game, admin levels
 * and mods. addRoutes ties each route to a handler and, where one is given, to a check that the
 * service behind it is there. The control handlers that change something take the current control
 * object, read their input, then hand common_.change a label, a detail and the call to make. The
 * lock handlers go through process_ instead and share locked_, guarded by lock_mu_, which
 * lockState prefers to the polled statistics.
 */
#include "api/game_endpoints.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "api/errors.h"
#include "api/list.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

namespace {

// Copies mod.current as it stands, so the caller has to set it first, as installedMods does.
Json modView(const mods::Listing& mod) {
  Json j = Json::object();
  j["name"] = mod.name;
  j["description"] = mod.description;
  j["admin"] = mod.admin;
  j["current"] = mod.current;
  return j;
}

// The password key is present only when locked; an unlocked reply is just {"locked": false}.
Json lockBody(bool locked, const std::string& password) {
  Json body = Json::object();
  body["locked"] = locked;
  if (locked) body["password"] = password;
  return body;
}

}  // namespace

// The delayed poll captures its own copy of cfg.Game rather than this object, so it does not
// depend on the members here when it runs. It calls Refresh without a null test, so cfg.Game must
// be set.
GameEndpoints::GameEndpoints(const Config& cfg, const Common& common)
    : common_(common),
      process_(cfg.Process),
      game_(cfg.Game),
      lock_password_(cfg.LockPassword),
      mods_(cfg.Mods),
      admin_(cfg.Admin),
      control_(cfg.Control),
      check_downloads_(cfg.CheckDownloads),
      poll_after_lock_(API::kLockPollDelay, [game = cfg.Game] { game->Refresh(); }) {}

// PUT and DELETE on one path share a handler, which tells them apart by call.req.method. A handler
// that gains a DELETE route therefore needs a branch for it, or the request is treated as a PUT.
void GameEndpoints::addRoutes(Router& router) const {
  using E = GameEndpoints;
  // The check for routes that act through the control object. Routes listed without a check, such
  // as the download check, deal with a missing service in their handler.
  static constexpr auto kControl = &E::withControl;
  common_.add(router, *this,
              {
                  {"GET /api/v1/game/stats", kPublic, &E::stats},
                  {"GET /api/v1/game/lock", kSignedIn, &E::lockState},
                  {"POST /api/v1/game/lock", kSignedIn, &E::lock},
                  {"POST /api/v1/game/unlock", kSignedIn, &E::unlock},
                  {"GET /api/v1/game/download/check", kSignedIn, &E::checkDownloads},

                  {"GET /api/v1/game/control", kSignedIn, &E::gameControl, kControl},
                  {"POST /api/v1/game/map", kSignedIn, &E::changeMap, kControl},
                  {"POST /api/v1/game/actions/{action}", kSignedIn, &E::gameAction, kControl},
                  {"PUT /api/v1/game/settings/{id}", kSignedIn, &E::setSetting, kControl},
                  {"DELETE /api/v1/game/settings/{id}", kSignedIn, &E::setSetting, kControl},
                  {"PUT /api/v1/game/name", kSignedIn, &E::setName, kControl},
                  {"DELETE /api/v1/game/name", kSignedIn, &E::setName, kControl},
                  {"PUT /api/v1/game/motd", kSignedIn, &E::setMotd, kControl},
                  {"DELETE /api/v1/game/motd", kSignedIn, &E::setMotd, kControl},
                  {"PUT /api/v1/game/download", kSignedIn, &E::setDownload, kControl},
                  {"DELETE /api/v1/game/download", kSignedIn, &E::setDownload, kControl},
                  {"PUT /api/v1/game/modules/{id}", kSignedIn, &E::setModule, kControl},
                  {"PUT /api/v1/game/type", kSignedIn, &E::setGameType, kControl},
                  {"DELETE /api/v1/game/type", kSignedIn, &E::setGameType, kControl},
                  {"PUT /api/v1/game/war", kSignedIn, &E::setWar, kControl},
                  {"PUT /api/v1/game/bots/{id}", kSignedIn, &E::setBot, kControl},
                  {"POST /api/v1/game/announce", kSignedIn, &E::announce, kControl},
                  {"POST /api/v1/game/commands/{name}", kSignedIn, &E::runCommand, kControl},

                  {"GET /api/v1/game/levels", kSignedIn, &E::adminLevels, &E::withAdmin},

                  {"GET /api/v1/game/mods", kSignedIn, &E::installedMods, &E::withMods},
                  {"PUT /api/v1/game/mod", kSignedIn, &E::switchMod, &E::withMods},
              });
}

// Only tests for the object and does not pass it on. Each handler calls currentControl again and
// keeps the returned pointer for the whole request, testing it once more because the two lookups
// are separate.
bool GameEndpoints::withControl(Call& call) const {
  return currentControl(call, control_) != nullptr;
}

bool GameEndpoints::withAdmin(Call& call) const { return currentAdmin(call, admin_) != nullptr; }

bool GameEndpoints::withMods(Call& call) const { return setUp(call, mods_ != nullptr, "mods"); }

// A failure to get statistics is answered with 503, not 500: the figures are unavailable, while
// the API itself still works.
void GameEndpoints::stats(Call& call) const {
  Result<monitor::Stats> stats = game_->Stats();
  if (!stats) return writeError(call.res, 503, stats.error());
  writeJSON(call.res, 200, *stats);
}

void GameEndpoints::lockState(Call& call) const {
  // The value is copied under the mutex, which is released before the statistics are asked for or
  // the reply is written, so a slow reply does not hold up setLock.
  std::optional<bool> locked;
  {
    std::lock_guard guard(lock_mu_);
    locked = locked_;
  }
  if (!locked) {
    // Nothing changed here yet: the game says whether it asks for a
    // password.
    Result<monitor::Stats> stats = game_->Stats();
    if (!stats) return writeError(call.res, 503, stats.error());
    locked = stats->password;
  }
  // The password shown is the configured one, also when the locked state came from the game's
  // statistics rather than from a change made here.
  writeJSON(call.res, 200, lockBody(*locked, lock_password_));
}

void GameEndpoints::lock(Call& call) const { setLock(call, true); }

void GameEndpoints::unlock(Call& call) const { setLock(call, false); }

// Common path of lock and unlock: sends g_password, remembers the new state, schedules a poll,
// then answers. A refused change returns before locked_ is touched, so lockState goes on reporting
// the previous state.
void GameEndpoints::setLock(Call& call, bool locked) const {
  zarvo::Status set = process_->Set("g_password", locked ? lock_password_ : "none");
  // Sent but not yet read by the game (it reads its console once a frame,
  // and not at all while it loads a map): the change is on its way, and
  // the answer says so rather than claim it is in force.
  bool pending = !set && is(set.error(), supervisor::ErrNotTaken);
  if (!set && !pending) return writeError(call.res, 500, set.error());
  {
    // A pending change is recorded as well, so a GET right after a 202 already shows the requested
    // state. The statistics could still show the old one.
    std::lock_guard guard(lock_mu_);
    locked_ = locked;
  }
  // Brings the statistics into line with the new password setting soon after the change. It comes
  // after the failure return, so a refused change causes no extra poll.
  poll_after_lock_.Schedule();
  Json body = lockBody(locked, lock_password_);
  if (pending) body["pending"] = true;
  // 202 goes with "pending": true, 200 with a change the game has taken.
  writeJSON(call.res, pending ? 202 : 200, body);
}

// Current is read once, so the flags in the list and the name in meta agree even if a switch
// happens meanwhile. If no installed mod has that name, no entry is flagged, but meta still gives
// it.
void GameEndpoints::installedMods(Call& call) const {
  std::string current = mods_->Current();
  Json results = Json::array();
  for (mods::Listing& mod : mods_->Installed()) {
    // Overwrites whatever Installed put in the flag; modView reads it on the next line.
    mod.current = mod.name == current;
    results.push_back(modView(mod));
  }
  Json meta = Json::object();
  meta["current"] = current;
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

// Answers 200 with "changed": false when the mod is already running, and 204 after a real switch.
// The same name still goes through Switch when the game is not running or there is no process_ to
// ask.
void GameEndpoints::switchMod(Call& call) const {
  std::string name;
  // readBody answers a bad body itself, so a false result means return without writing anything
  // more. The other handlers rely on this too.
  if (!readBody(call, R"({"name": "mod"})", {{"name", &name}})) return;
  // The mod already running: nothing to do, the game keeps going.
  if (name == mods_->Current() && process_ != nullptr &&
      process_->Status().State == supervisor::State::kRunning) {
    Json done = Json::object();
    done["name"] = name;
    done["changed"] = false;
    return writeJSON(call.res, 200, done);
  }
  // The switch restarts the game: a client that goes away does not cut it
  // short.
  Context ctx = Context::background().withTimeout(API::kModSwitchTimeout);
  zarvo::Status switched = mods_->Switch(ctx, name);
  // Done before the result is tested, so the statistics are refreshed after a failed switch as
  // well, which may also have disturbed the game.
  game_->Refresh();
  if (!switched) return writeError(call.res, Failed::kModSwitch, switched.error());
  common_.log().info("mod", {{"detail", name}, {"by", common_.by(call)}});
  writeNoContent(call.res);
}

// Lists each level with the tokens that system->Tokens derives from its flags, so a client need
// not interpret the flag string itself.
void GameEndpoints::adminLevels(Call& call) const {
  std::shared_ptr<admin::System> system = currentAdmin(call, admin_);
  if (!system) return;
  Result<std::vector<admin::Level>> levels = system->Levels();
  if (!levels) return writeError(call.res, 500, levels.error());
  Json results = Json::array();
  for (const admin::Level& level : *levels) {
    Json entry = level;
    entry["tokens"] = Json::array();
    for (const admin::Token& token : system->Tokens(level.Flags)) entry["tokens"].push_back(token);
    results.push_back(std::move(entry));
  }
  // Stays empty when the system reports no flags, so page gets no meta at all rather than one with
  // an empty list.
  std::optional<Json> meta;
  if (std::vector<admin::Flag> flags = system->Flags(); !flags.empty()) {
    meta = Json::object();
    (*meta)["flags"] = flags;
  }
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

// The state is essential and its failure ends the request. The custom commands are an extra: if
// they cannot be read, the failure is logged and the rest is still sent.
void GameEndpoints::gameControl(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  Result<control::State> state = ctl->State(call.ctx);
  if (!state) return writeControlError(call.res, state.error());
  Json body = *state;
  // Set before the commands are read, so the key is an array in either case and a client can loop
  // over it without a test.
  body["commands"] = Json::array();
  if (Result<std::vector<admin::Command>> commands = ctl->Commands(); commands) {
    for (const admin::Command& c : *commands) body["commands"].push_back(c);
  } else {
    common_.log().warn("custom commands", {{"err", commands.error()}});
  }
  writeJSON(call.res, 200, body);
}

void GameEndpoints::gameAction(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string action = call.param("action");
  // change also answers the request, so nothing is written after it. The callable captures locals
  // by reference and must have run by the time change returns; the same holds for the other
  // handlers that use it.
  common_.change(call, "game action", action,
                 [&](const Context& ctx) { return ctl->Action(ctx, action); });
}

// The DELETE branch comes before readBody, so a reset needs no body. For a PUT the detail joins
// both parts: id "speed" with value "5" gives "speed=5".
void GameEndpoints::setSetting(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string id = call.param("id");
  if (call.req.method == "DELETE") {
    return common_.change(call, "setting reset", id,
                          [&](const Context& ctx) { return ctl->Reset(ctx, id); });
  }
  std::string value;
  if (!readBody(call, R"({"value": "..."})", {{"value", &value}})) return;
  common_.change(call, "setting", id + "=" + value,
                 [&](const Context& ctx) { return ctl->Set(ctx, id, value); });
}

void GameEndpoints::announce(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string message, where;
  if (!readBody(call, R"({"message": "...", "where": "chat|center|popup"})",
                {{"message", &message}, {"where", &where}})) {
    return;
  }
  // The message itself is the players' to read, not the log's.
  common_.change(call, "announce", where,
                 [&](const Context& ctx) { return ctl->Announce(ctx, where, message); });
}

// The detail names only the command; the arguments go to RunCommand but not into the record.
void GameEndpoints::runCommand(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string name = call.param("name");
  std::vector<std::string> args;
  if (!readBody(call, R"({"args": ["..."]} or nothing)", {{"args", &args}})) return;
  common_.change(call, "command", name,
                 [&](const Context& ctx) { return ctl->RunCommand(ctx, name, args); });
}

// Works without the control object, since the check is a function from the configuration. If none
// was given, the answer is 501.
void GameEndpoints::checkDownloads(Call& call) const {
  if (!check_downloads_) {
    return writeError(call.res, 501, "downloads are not checked on this server");
  }
  // Runs under the request's own context, unlike switchMod: the check's only product is this
  // reply, so it need not outlast the request.
  preflight::Report report = check_downloads_(call.ctx);
  Json body = Json::object();
  body["checks"] = Json::array();
  for (const preflight::CheckResult& r : report.results) body["checks"].push_back(r);
  // One summary beside the single results. The reply is 200 even when checks fail, so a client
  // must read this field and not the HTTP status.
  body["status"] = worstStatus(report.results);
  writeJSON(call.res, 200, body);
}

void GameEndpoints::changeMap(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string name;
  if (!readBody(call, R"({"name": "map"})", {{"name", &name}})) return;
  common_.change(call, "map", name, [&](const Context& ctx) { return ctl->ChangeMap(ctx, name); });
}

void GameEndpoints::setGameType(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    // ResetGameType takes no context, so the one change offers is left unused.
    return common_.change(call, "game type reset", "",
                          [&](const Context&) { return ctl->ResetGameType(); });
  }
  std::string type;
  if (!readBody(call, R"({"type": "objective|stopwatch|campaign|lms"})", {{"type", &type}})) {
    return;
  }
  common_.change(call, "game type", type,
                 [&](const Context& ctx) { return ctl->SetGameType(ctx, type); });
}

void GameEndpoints::setName(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return common_.change(call, "server name reset", "",
                          [&](const Context& ctx) { return ctl->ResetName(ctx); });
  }
  std::string name;
  if (!readBody(call, R"({"name": "..."})", {{"name", &name}})) return;
  // change returns nothing, so the refresh after it runs whether or not the name was accepted.
  common_.change(call, "server name", name,
                 [&](const Context& ctx) { return ctl->SetName(ctx, name); });
  // The new name shows in the statistics at the next poll.
  game_->Refresh();
}

void GameEndpoints::setMotd(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return common_.change(call, "message of the day reset", "",
                          [&](const Context& ctx) { return ctl->ResetMotd(ctx); });
  }
  std::vector<std::string> lines;
  if (!readBody(call, R"({"lines": ["...", ...]})", {{"lines", &lines}})) return;
  // Recorded as a JSON array so the line boundaries stay visible: one line "a, b" cannot be
  // mistaken for the two lines "a" and "b".
  common_.change(call, "message of the day", jsonLine(Json(lines)),
                 [&](const Context& ctx) { return ctl->SetMotd(ctx, lines); });
}

void GameEndpoints::setDownload(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return common_.change(call, "download server reset", "",
                          [&](const Context& ctx) { return ctl->ResetDownload(ctx); });
  }
  // Read as Json rather than a string to keep "no url" apart from "an empty url". Without the
  // field the value stays null and gets a 400, while "" passes and means no download server.
  Json url;
  if (!readBody(call, R"({"url": "http://..."})", {{"url", &url}})) return;
  if (!url.is_string()) {
    return writeError(call.res, 400, R"(want {"url": "http://..."}, {"url": ""} for none)");
  }
  std::string address = url.get<std::string>();
  common_.change(call, "download server", address,
                 [&](const Context& ctx) { return ctl->SetDownload(ctx, address); });
}

void GameEndpoints::setWar(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::vector<std::string> modes;
  if (!readBody(call, R"({"modes": ["panzers", ...]})", {{"modes", &modes}})) return;
  // The list of modes is passed on as given, and SetWar's result decides the outcome. As with the
  // message of the day, the detail is the list in JSON.
  common_.change(call, "war", jsonLine(Json(modes)),
                 [&](const Context& ctx) { return ctl->SetWar(ctx, modes); });
}

void GameEndpoints::setModule(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  static constexpr std::string_view kHint = R"({"enabled": true})";
  std::string id = call.param("id");
  // Starts as null, so a body without the field is not silently taken as false, which would switch
  // the module off.
  Json enabled;
  if (!readBody(call, kHint, {{"enabled", &enabled}})) return;
  if (enabled.is_null()) {
    return writeError(call.res, 400, R"(want {"enabled": true} or {"enabled": false})");
  }
  // Reached by values that are neither null nor boolean, such as 1 or "true". After this test
  // get<bool> cannot throw.
  if (!enabled.is_boolean()) return writeError(call.res, 400, "body: want " + std::string(kHint));
  bool on = enabled.get<bool>();
  // Json is the ordered kind, so the keys keep this order in the record: enabled first, then id.
  Json detail = Json::object();
  detail["enabled"] = on;
  detail["id"] = id;
  common_.change(call, "lua module", jsonLine(detail),
                 [&](const Context& ctx) { return ctl->SetModule(ctx, id, on); });
}

// Works like the PUT half of setSetting, with the same "id=value" detail, but has no reset:
// addRoutes gives it only a PUT route.
void GameEndpoints::setBot(Call& call) const {
  std::shared_ptr<control::GameControl> ctl = currentControl(call, control_);
  if (!ctl) return;
  std::string id = call.param("id");
  std::string value;
  if (!readBody(call, R"({"value": "..."})", {{"value", &value}})) return;
  common_.change(call, "bots", id + "=" + value,
                 [&](const Context& ctx) { return ctl->SetBot(ctx, id, value); });
}

}  // namespace zarvo::api
