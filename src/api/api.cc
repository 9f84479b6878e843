#include "api/api.h"

#include <cassert>
#include <exception>

#include "api/errors.h"
#include "api/impl.h"
#include "api/roster.h"
#include "api/urls.h"

namespace zarvo::api {

namespace {

zarvo::Logger loggerOf(const Config& cfg) {
  return cfg.Logger ? *cfg.Logger : zarvo::Logger::stderrLogger(LogLevel::kInfo);
}

Time wallNow(const Config& cfg) { return cfg.Now ? cfg.Now() : std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point steadyNow(const Config& cfg) {
  return cfg.Monotonic ? cfg.Monotonic() : std::chrono::steady_clock::now();
}

enum class Guard { kPublic, kSignedIn, kControl, kAdmin, kBans, kRelayConfig, kMods };

struct RouteDef {
  std::string_view pattern;
  Guard guard;
  API::Impl::Endpoint endpoint;
};

// The host (with port) of an Origin header's URL, or "" when it names none.
std::string_view originHost(std::string_view origin) {
  size_t scheme_end = origin.find("://");
  if (scheme_end == std::string_view::npos || scheme_end == 0) return {};
  std::string_view rest = origin.substr(scheme_end + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  return rest;
}

}  // namespace

API::API(Config cfg)
    : roster_(std::make_shared<const Roster>(rosterSources(cfg), loggerOf(cfg))),
      impl_(std::make_shared<const Impl>(std::move(cfg))) {}

void API::Track(const Context& ctx, Duration interval) const { roster_->Track(ctx, interval); }

API::~API() = default;

HandlerFunc API::Handler() const {
  return [impl = impl_](const httplib::Request& req, httplib::Response& res) {
    impl->serve(req, res);
  };
}

API::Impl::Impl(Config cfg)
    : cfg_(std::move(cfg)),
      log_(loggerOf(cfg_)),
      started_at_(wallNow(cfg_)),
      started_(steadyNow(cfg_)),
      roster_(rosterSources(cfg_), log_),
      poll_after_lock_(API::kLockPollDelay, [game = cfg_.Game] { game->Refresh(); }) {
  assert(cfg_.Process && cfg_.Game && cfg_.Registry && cfg_.Check);
  addRoutes();
}

std::chrono::system_clock::time_point API::Impl::now() const { return wallNow(cfg_).timePoint(); }

std::chrono::steady_clock::time_point API::Impl::monotonic() const { return steadyNow(cfg_); }

void API::Impl::addRoutes() {
  using I = Impl;
  static constexpr Guard kPub = Guard::kPublic, kIn = Guard::kSignedIn, kCtl = Guard::kControl,
                         kAdm = Guard::kAdmin, kBan = Guard::kBans, kRel = Guard::kRelayConfig,
                         kMod = Guard::kMods;
  const RouteDef routes[] = {
      {"GET /healthz", kPub, &I::healthz},
      {"POST /api/v1/auth/login", kPub, &I::login},
      {"POST /api/v1/auth/logout", kPub, &I::logout},
      {"GET /api/v1/status", kPub, &I::status},
      {"GET /api/v1/masters", kPub, &I::masters},
      {"GET /api/v1/masters/servers/{address}", kPub, &I::server},
      {"GET /api/v1/game/stats", kPub, &I::stats},
      {"GET /api/v1/game/players", kPub, &I::gamePlayers},

      {"GET /api/v1/auth/me", kIn, &I::me},
      {"GET /api/v1/process", kIn, &I::process},
      {"GET /api/v1/process/check", kIn, &I::check},
      {"GET /api/v1/logs", kIn, &I::logs},
      {"POST /api/v1/process/start", kIn, &I::start},
      {"POST /api/v1/process/stop", kIn, &I::stop},
      {"POST /api/v1/process/restart", kIn, &I::restart},
      {"GET /api/v1/game/lock", kIn, &I::lockState},
      {"POST /api/v1/game/lock", kIn, &I::lock},
      {"POST /api/v1/game/unlock", kIn, &I::unlock},
      {"GET /api/v1/game/download/check", kIn, &I::checkDownloads},
      {"GET /api/v1/players", kIn, &I::players},

      {"GET /api/v1/game/control", kCtl, &I::gameControl},
      {"POST /api/v1/game/map", kCtl, &I::changeMap},
      {"POST /api/v1/game/actions/{action}", kCtl, &I::gameAction},
      {"PUT /api/v1/game/settings/{id}", kCtl, &I::setSetting},
      {"DELETE /api/v1/game/settings/{id}", kCtl, &I::setSetting},
      {"PUT /api/v1/game/name", kCtl, &I::setName},
      {"DELETE /api/v1/game/name", kCtl, &I::setName},
      {"PUT /api/v1/game/motd", kCtl, &I::setMotd},
      {"DELETE /api/v1/game/motd", kCtl, &I::setMotd},
      {"PUT /api/v1/game/download", kCtl, &I::setDownload},
      {"DELETE /api/v1/game/download", kCtl, &I::setDownload},
      {"PUT /api/v1/game/modules/{id}", kCtl, &I::notBuilt},
      {"PUT /api/v1/game/type", kCtl, &I::setGameType},
      {"DELETE /api/v1/game/type", kCtl, &I::setGameType},
      {"PUT /api/v1/game/war", kCtl, &I::setWar},
      {"PUT /api/v1/game/bots/{id}", kCtl, &I::setBot},
      {"POST /api/v1/game/announce", kCtl, &I::announce},
      {"POST /api/v1/game/commands/{name}", kCtl, &I::runCommand},
      {"POST /api/v1/players/{id}/actions/{action}", kCtl, &I::playerAction},
      {"PUT /api/v1/players/{id}/god", kCtl, &I::setGod},
      {"DELETE /api/v1/players/{id}/god", kCtl, &I::setGod},
      {"POST /api/v1/players/{id}/unstuck", kCtl, &I::unstuck},

      {"GET /api/v1/game/levels", kAdm, &I::adminLevels},
      {"PUT /api/v1/players/{id}/level", kAdm, &I::setLevel},
      {"DELETE /api/v1/players/{id}/level", kAdm, &I::setLevel},
      {"POST /api/v1/players/{id}/kick", kAdm, &I::kick},

      {"POST /api/v1/players/{id}/ban", kBan, &I::banPlayer},
      {"GET /api/v1/bans", kBan, &I::bans},
      {"DELETE /api/v1/bans/{ip}", kBan, &I::unban},

      {"GET /api/v1/relay", kRel, &I::relaySetup},
      {"PUT /api/v1/relay", kRel, &I::setRelay},
      {"DELETE /api/v1/relay", kRel, &I::resetRelay},
      {"POST /api/v1/relay/enable", kRel, &I::enableRelay},
      {"POST /api/v1/relay/disable", kRel, &I::disableRelay},

      {"GET /api/v1/game/mods", kMod, &I::installedMods},
      {"PUT /api/v1/game/mod", kMod, &I::switchMod},
  };
  for (const RouteDef& r : routes) {
    Endpoint endpoint = r.endpoint;
    Guard guard = r.guard;
    router_.add(r.pattern, [this, endpoint, guard](Call& call) {
      if (guard != Guard::kPublic && !auth(call)) return;
      bool pass = true;
      switch (guard) {
        case Guard::kControl:
          pass = withControl(call);
          break;
        case Guard::kAdmin:
          pass = withAdmin(call);
          break;
        case Guard::kBans:
          pass = withBans(call);
          break;
        case Guard::kRelayConfig:
          pass = withRelayConfig(call);
          break;
        case Guard::kMods:
          pass = withMods(call);
          break;
        case Guard::kPublic:
        case Guard::kSignedIn:
          break;
      }
      if (pass) (this->*endpoint)(call);
    });
  }
  if (cfg_.UI) router_.setFallback([this](Call& call) { ui(call); });
}

void API::Impl::serve(const httplib::Request& req, httplib::Response& res) const {
  auto begin = std::chrono::steady_clock::now();
  Call call{req, res, Context::background().withTimeout(API::kRequestTimeout), {}, {}, {}, {}};
  res.status = 200;
  setHeader(res, "X-Content-Type-Options", "nosniff");
  setHeader(res, "Cache-Control", "no-store");
  try {
    if (sameOrigin(call)) router_.serve(call);
  } catch (const std::exception& e) {
    // A fault of ours: the client learns nothing of it, the log does.
    log_.error("http handler", {{"method", req.method}, {"err", e.what()}});
    res.headers.clear();
    setHeader(res, "X-Content-Type-Options", "nosniff");
    setHeader(res, "Cache-Control", "no-store");
    writeError(res, 500, "internal error");
  }
  if (log_.enabled(LogLevel::kDebug)) {
    Target target = splitTarget(req.target);
    std::string path = percentDecode(target.path, false).value_or(std::string(target.path));
    log_.debug("http", {{"method", req.method},
                        {"path", path},
                        {"status", res.status},
                        {"duration", std::chrono::steady_clock::now() - begin}});
  }
}

bool API::Impl::sameOrigin(Call& call) const {
  const std::string& method = call.req.method;
  if (method == "GET" || method == "HEAD" || method == "OPTIONS") return true;
  std::string site = call.header("Sec-Fetch-Site");
  if (site == "same-origin" || site == "none") return true;
  if (!site.empty()) {
    writeText(call.res, 403, "cross-origin request detected from Sec-Fetch-Site header");
    return false;
  }
  if (!call.req.has_header("Origin")) return true;
  std::string host = call.header("Host");
  if (!host.empty() && originHost(call.header("Origin")) == host) return true;
  writeText(call.res, 403,
            "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is "
            "missing, and Origin does not match Host");
  return false;
}

bool API::Impl::withControl(Call& call) const { return currentControl(call) != nullptr; }

bool API::Impl::withAdmin(Call& call) const { return currentAdmin(call) != nullptr; }

std::shared_ptr<Control> API::Impl::currentControl(Call& call) const {
  std::shared_ptr<api::Control> found = cfg_.Control ? cfg_.Control() : nullptr;
  if (!found) writeError(call.res, 501, "no game control: no mod running");
  return found;
}

std::shared_ptr<Admin> API::Impl::currentAdmin(Call& call) const {
  std::shared_ptr<api::Admin> found = cfg_.Admin ? cfg_.Admin() : nullptr;
  if (!found) writeError(call.res, 501, "no admin system known for this mod (nq, jaymod)");
  return found;
}

bool API::Impl::withBans(Call& call) const {
  if (cfg_.Bans) return true;
  writeError(call.res, 501, "bans not set up");
  return false;
}

bool API::Impl::withRelayConfig(Call& call) const {
  if (cfg_.RelayConfig) return true;
  writeError(call.res, 501, "relay settings not set up");
  return false;
}

bool API::Impl::withMods(Call& call) const {
  if (cfg_.Mods) return true;
  writeError(call.res, 501, "mods not set up");
  return false;
}

void API::Impl::change(Call& call, std::string_view label, std::string_view detail,
                       const std::function<zarvo::Status(const Context&)>& operation) const {
  changeRequest(call, log_, label, detail, by(call), operation);
}

std::string API::Impl::by(const Call& call) const {
  return call.caller ? call.caller->user : identify(call).user;
}

void API::Impl::notBuilt(Call& call) const { writeError(call.res, 501, "not implemented yet"); }

}  // namespace zarvo::api
