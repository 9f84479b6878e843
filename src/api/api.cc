#include "api/api.h"

#include <cassert>
#include <exception>

#include "api/errors.h"
#include "api/impl.h"
#include "api/lanes.h"
#include "api/roster.h"
#include "api/urls.h"

namespace zarvo::api {

namespace {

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

API::API(const Config& cfg)
    : roster_(std::make_shared<const Roster>(rosterSources(cfg), apiLogger(cfg))),
      impl_(std::make_shared<const Impl>(cfg)),
      lanes_(std::make_shared<const LaneChooser>(cfg.Token, cfg.Sessions)) {}

void API::Track(const Context& ctx, Duration interval) const { roster_->Track(ctx, interval); }

API::~API() = default;

HandlerFunc API::Handler() const {
  return [impl = impl_](const httpserver::Request& req, httpserver::Response& res) {
    impl->serve(req, res);
  };
}

std::function<httpserver::Lane(const httpserver::Request&)> API::Lanes() const {
  return [lanes = lanes_](const httpserver::Request& req) { return (*lanes)(req); };
}

API::Impl::Impl(const Config& cfg)
    : common_(cfg),
      ui_(cfg.UI),
      sign_in_(cfg, common_),
      status_(cfg, common_),
      game_(cfg, common_),
      players_(cfg, common_),
      bans_(cfg, common_),
      events_(cfg, common_),
      audit_(cfg, common_),
      metrics_(cfg, common_),
      history_(cfg, common_),
      recorder_(cfg.Metrics) {
  assert(cfg.Process && cfg.Game && cfg.Registry && cfg.Check);
  sign_in_.addRoutes(router_);
  status_.addRoutes(router_);
  game_.addRoutes(router_);
  players_.addRoutes(router_);
  bans_.addRoutes(router_);
  events_.addRoutes(router_);
  audit_.addRoutes(router_);
  metrics_.addRoutes(router_);
  history_.addRoutes(router_);
  if (ui_) router_.setFallback([files = ui_](Call& call) { serveUI(call, *files); });
}

void API::Impl::serve(const httpserver::Request& req, httpserver::Response& res) const {
  auto begin = std::chrono::steady_clock::now();
  Call call{req, res, Context::background().withTimeout(API::kRequestTimeout), {}, {}, {}, {}, {}};
  res.status = 200;
  setHeader(res, "X-Content-Type-Options", "nosniff");
  setHeader(res, "Cache-Control", "no-store");
  try {
    if (sameOrigin(call)) router_.serve(call);
    if (req.path == "/api/v1/auth/logout") events_.signedOut();
  } catch (const std::exception& e) {
    // A fault of ours: the client learns nothing of it, the log does.
    common_.log().error("http handler", {{"method", req.method}, {"err", e.what()}});
    res.headers.clear();
    setHeader(res, "X-Content-Type-Options", "nosniff");
    setHeader(res, "Cache-Control", "no-store");
    writeError(res, 500, "internal error");
  }
  if (recorder_) {
    recorder_->Request(
        routeGroup(call), res.status,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
  }
  if (common_.log().enabled(LogLevel::kDebug)) {
    Target target = splitTarget(req.target);
    std::string path = percentDecode(target.path, false).value_or(std::string(target.path));
    common_.log().debug("http", {{"method", req.method},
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
  if (!call.req.header("Origin")) return true;
  std::string host = call.header("Host");
  if (!host.empty() && originHost(call.header("Origin")) == host) return true;
  writeText(call.res, 403,
            "cross-origin request detected, and/or browser is out of date: Sec-Fetch-Site is "
            "missing, and Origin does not match Host");
  return false;
}

}  // namespace zarvo::api
