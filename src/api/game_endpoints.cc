// The game: the public statistics and player list, the lock, the installed
// mods and the mod switch, the admin levels, the game control's state and
// the changes that go straight to one of its operations, and the download
// server check.
#include <utility>

#include "api/errors.h"
#include "api/impl.h"
#include "api/list.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const Mod& mod) {
  j = Json::object();
  j["name"] = mod.name;
  j["description"] = mod.description;
  j["admin"] = mod.admin;
  j["current"] = mod.current;
}

namespace {

Json lockBody(bool locked, const std::string& password) {
  Json body = Json::object();
  body["locked"] = locked;
  if (locked) body["password"] = password;
  return body;
}

int modSwitchStatus(const Error& error) {
  if (is(error, ErrModNotInstalled)) return 404;
  if (is(error, ErrInstallCheckFailed)) return 422;
  return 500;
}

}  // namespace

void API::Impl::stats(Call& call) const {
  Result<monitor::Stats> stats = cfg_.Game->Stats();
  if (!stats) return writeError(call.res, 503, stats.error());
  writeJSON(call.res, 200, *stats);
}

void API::Impl::gamePlayers(Call& call) const {
  Result<std::vector<monitor::Player>> seen = cfg_.Game->Players(call.ctx);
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

void API::Impl::lockState(Call& call) const {
  std::optional<bool> locked;
  {
    std::lock_guard guard(lock_mu_);
    locked = locked_;
  }
  if (!locked) {
    // Nothing changed here yet: the game says whether it asks for a
    // password.
    Result<monitor::Stats> stats = cfg_.Game->Stats();
    if (!stats) return writeError(call.res, 503, stats.error());
    locked = stats->password;
  }
  writeJSON(call.res, 200, lockBody(*locked, cfg_.LockPassword));
}

void API::Impl::lock(Call& call) const { setLock(call, true); }

void API::Impl::unlock(Call& call) const { setLock(call, false); }

void API::Impl::setLock(Call& call, bool locked) const {
  zarvo::Status set = cfg_.Process->Set("g_password", locked ? cfg_.LockPassword : "none");
  if (!set) return writeError(call.res, 500, set.error());
  {
    std::lock_guard guard(lock_mu_);
    locked_ = locked;
  }
  poll_after_lock_.Schedule();
  writeJSON(call.res, 200, lockBody(locked, cfg_.LockPassword));
}

void API::Impl::installedMods(Call& call) const {
  std::string current = cfg_.Mods->Current();
  Json results = Json::array();
  for (Mod& mod : cfg_.Mods->Installed()) {
    mod.current = mod.name == current;
    results.push_back(mod);
  }
  Json meta = Json::object();
  meta["current"] = current;
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

void API::Impl::switchMod(Call& call) const {
  std::string name;
  if (!readBody(call, R"({"name": "mod"})", {{"name", &name}})) return;
  // The mod already running: nothing to do, the game keeps going.
  if (name == cfg_.Mods->Current() && cfg_.Process != nullptr &&
      cfg_.Process->Status().State == supervisor::State::kRunning) {
    Json done = Json::object();
    done["name"] = name;
    done["changed"] = false;
    return writeJSON(call.res, 200, done);
  }
  // The switch restarts the game: a client that goes away does not cut it
  // short.
  Context ctx = Context::background().withTimeout(API::kModSwitchTimeout);
  zarvo::Status switched = cfg_.Mods->Switch(ctx, name);
  cfg_.Game->Refresh();
  if (!switched) return writeError(call.res, modSwitchStatus(switched.error()), switched.error());
  log_.info("mod", {{"detail", name}, {"by", by(call)}});
  writeNoContent(call.res);
}

void API::Impl::adminLevels(Call& call) const {
  std::shared_ptr<api::Admin> system = currentAdmin(call);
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
  std::optional<Json> meta;
  if (std::vector<admin::Flag> flags = system->Flags(); !flags.empty()) {
    meta = Json::object();
    (*meta)["flags"] = flags;
  }
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

void API::Impl::gameControl(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  Result<control::State> state = ctl->State(call.ctx);
  if (!state) return writeControlError(call.res, state.error());
  Json body = *state;
  body["commands"] = Json::array();
  if (Result<std::vector<admin::Command>> commands = ctl->Commands(); commands) {
    for (const admin::Command& c : *commands) body["commands"].push_back(c);
  } else {
    log_.warn("custom commands", {{"err", commands.error()}});
  }
  writeJSON(call.res, 200, body);
}

void API::Impl::gameAction(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string action = call.param("action");
  change(call, "game action", action, [&](const Context& ctx) { return ctl->Action(ctx, action); });
}

void API::Impl::setSetting(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string id = call.param("id");
  if (call.req.method == "DELETE") {
    return change(call, "setting reset", id,
                  [&](const Context& ctx) { return ctl->Reset(ctx, id); });
  }
  std::string value;
  if (!readBody(call, R"({"value": "..."})", {{"value", &value}})) return;
  change(call, "setting", id + "=" + value,
         [&](const Context& ctx) { return ctl->Set(ctx, id, value); });
}

void API::Impl::announce(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string message, where;
  if (!readBody(call, R"({"message": "...", "where": "chat|center|popup"})",
                {{"message", &message}, {"where", &where}})) {
    return;
  }
  // The message itself is the players' to read, not the log's.
  change(call, "announce", where,
         [&](const Context& ctx) { return ctl->Announce(ctx, where, message); });
}

void API::Impl::runCommand(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string name = call.param("name");
  std::vector<std::string> args;
  if (!readBody(call, R"({"args": ["..."]} or nothing)", {{"args", &args}})) return;
  change(call, "command", name,
         [&](const Context& ctx) { return ctl->RunCommand(ctx, name, args); });
}

void API::Impl::checkDownloads(Call& call) const {
  if (!cfg_.CheckDownloads) {
    return writeError(call.res, 501, "downloads are not checked on this server");
  }
  preflight::Report report = cfg_.CheckDownloads(call.ctx);
  Json body = Json::object();
  body["checks"] = Json::array();
  for (const preflight::CheckResult& r : report.results) body["checks"].push_back(r);
  body["status"] = worstStatus(report.results);
  writeJSON(call.res, 200, body);
}

void API::Impl::changeMap(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string name;
  if (!readBody(call, R"({"name": "map"})", {{"name", &name}})) return;
  change(call, "map", name, [&](const Context& ctx) { return ctl->ChangeMap(ctx, name); });
}

void API::Impl::setGameType(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return change(call, "game type reset", "",
                  [&](const Context&) { return ctl->ResetGameType(); });
  }
  std::string type;
  if (!readBody(call, R"({"type": "objective|stopwatch|campaign|lms"})", {{"type", &type}})) {
    return;
  }
  change(call, "game type", type, [&](const Context& ctx) { return ctl->SetGameType(ctx, type); });
}

void API::Impl::setName(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return change(call, "server name reset", "",
                  [&](const Context& ctx) { return ctl->ResetName(ctx); });
  }
  std::string name;
  if (!readBody(call, R"({"name": "..."})", {{"name", &name}})) return;
  change(call, "server name", name, [&](const Context& ctx) { return ctl->SetName(ctx, name); });
  // The new name shows in the statistics at the next poll.
  cfg_.Game->Refresh();
}

void API::Impl::setMotd(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return change(call, "message of the day reset", "",
                  [&](const Context& ctx) { return ctl->ResetMotd(ctx); });
  }
  std::vector<std::string> lines;
  if (!readBody(call, R"({"lines": ["...", ...]})", {{"lines", &lines}})) return;
  change(call, "message of the day", Json(lines).dump(),
         [&](const Context& ctx) { return ctl->SetMotd(ctx, lines); });
}

void API::Impl::setDownload(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  if (call.req.method == "DELETE") {
    return change(call, "download server reset", "",
                  [&](const Context& ctx) { return ctl->ResetDownload(ctx); });
  }
  Json url;
  if (!readBody(call, R"({"url": "http://..."})", {{"url", &url}})) return;
  if (!url.is_string()) {
    return writeError(call.res, 400, R"(want {"url": "http://..."}, {"url": ""} for none)");
  }
  std::string address = url.get<std::string>();
  change(call, "download server", address,
         [&](const Context& ctx) { return ctl->SetDownload(ctx, address); });
}

void API::Impl::setWar(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::vector<std::string> modes;
  if (!readBody(call, R"({"modes": ["panzers", ...]})", {{"modes", &modes}})) return;
  change(call, "war", Json(modes).dump(),
         [&](const Context& ctx) { return ctl->SetWar(ctx, modes); });
}

void API::Impl::setBot(Call& call) const {
  std::shared_ptr<api::Control> ctl = currentControl(call);
  if (!ctl) return;
  std::string id = call.param("id");
  std::string value;
  if (!readBody(call, R"({"value": "..."})", {{"value", &value}})) return;
  change(call, "bots", id + "=" + value,
         [&](const Context& ctx) { return ctl->SetBot(ctx, id, value); });
}

}  // namespace zarvo::api
