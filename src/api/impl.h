// The API's insides: the middleware chain around the router, and the
// endpoint groups that fill the router. Private to the API.
#pragma once

#include <memory>

#include "api/api.h"
#include "api/audit_endpoints.h"
#include "api/auth_endpoints.h"
#include "api/bans_endpoints.h"
#include "api/endpoints.h"
#include "api/events_endpoints.h"
#include "api/game_endpoints.h"
#include "api/history_endpoints.h"
#include "api/metrics_endpoints.h"
#include "api/player_endpoints.h"
#include "api/router.h"
#include "api/status_endpoints.h"

namespace zarvo::api {

class API::Impl {
 public:
  explicit Impl(const Config& cfg);
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The middleware chain around the router.
  void serve(const httpserver::Request& req, httpserver::Response& res) const;

 private:
  // Cross-origin protection: false (after a 403) for a cross-site request
  // of a method other than GET, HEAD and OPTIONS.
  bool sameOrigin(Call& call) const;

  // Set at construction; the groups hold the parts of the configuration
  // they use, and the router holds the groups' routes.
  const Common common_;
  const std::shared_ptr<const FileTree> ui_;  // null: no web interface
  const SignInEndpoints sign_in_;
  const StatusEndpoints status_;
  const GameEndpoints game_;
  const PlayerEndpoints players_;
  const BanEndpoints bans_;
  const EventEndpoints events_;
  const AuditEndpoints audit_;
  const MetricsEndpoints metrics_;
  const HistoryEndpoints history_;
  const std::shared_ptr<metrics::Recorder> recorder_;  // may be null
  Router router_;                                      // filled at construction, read-only after
};

// The web interface's files (ui.cc): answers a GET or HEAD of a path the
// routes do not take.
void serveUI(Call& call, const FileTree& files);

}  // namespace zarvo::api
