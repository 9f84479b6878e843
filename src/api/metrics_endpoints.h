// The metrics group: GET /metrics in the Prometheus text format, from what
// the components already know (no request to the game at a scrape), and
// the route group of a request for the request counters. Private to the
// API.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "api/endpoints.h"
#include "metrics/recorder.h"

namespace zarvo::api {

// The word a request is counted under: "healthz", "metrics", the first
// segment after /api/v1/ of the route that took it ("players", "game",
// ...), "ui" for the web interface's files, "other" for what no route took.
std::string routeGroup(const Call& call);

class MetricsEndpoints {
 public:
  MetricsEndpoints(const Config& cfg, const Common& common);
  MetricsEndpoints(const MetricsEndpoints&) = delete;
  MetricsEndpoints& operator=(const MetricsEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  void metrics(Call& call) const;
  // The bearer token, unless the metrics are public.
  bool allowed(Call& call) const;

  const Common& common_;
  const std::string version_;
  const std::shared_ptr<metrics::Recorder> recorder_;  // may be null
  const bool public_;
  const std::string token_;
  const std::shared_ptr<supervisor::Process> process_;
  const std::shared_ptr<monitor::Game> game_;
  const std::shared_ptr<masters::Registry> registry_;
  const std::shared_ptr<procstat::Usages> resources_;  // may be null
  const std::shared_ptr<audit::Trail> audit_;          // may be null
  const std::shared_ptr<history::Records> history_;    // may be null
  const std::function<int()> ban_count_;               // may be unset
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace zarvo::api
