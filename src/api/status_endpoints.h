// The status group: the health probe, the status summary, the process view,
// its install checks and commands, the console's last lines and the master
// servers' lists. Private to the API.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "api/address_gate.h"
#include "api/endpoints.h"

namespace zarvo::api {

class StatusEndpoints {
 public:
  StatusEndpoints(const Config& cfg, const Common& common);
  StatusEndpoints(const StatusEndpoints&) = delete;
  StatusEndpoints& operator=(const StatusEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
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
  void command(Call& call, const std::function<zarvo::Status(const Context&)>& run) const;
  void masters(Call& call) const;
  void server(Call& call) const;

  const Common& common_;
  const std::string version_;
  const std::shared_ptr<supervisor::Process> process_;
  const std::shared_ptr<monitor::Game> game_;
  const std::shared_ptr<masters::Registry> registry_;
  const std::shared_ptr<procstat::Usages> resources_;                // may be null
  const std::shared_ptr<restart::Check> restart_;                    // may be null
  const std::function<nlohmann::ordered_json()> scheduled_restart_;  // may be unset
  const std::function<preflight::Report(const preflight::Options&)> check_;
  const std::function<std::string()> download_url_;  // may be unset
  // The address this program's remote-console requests come from; empty:
  // the logs hide no echo.
  const std::string rcon_from_;
  const Time started_at_;
  const std::chrono::steady_clock::time_point started_;
  // Anonymous details requests running at once from one address.
  const std::unique_ptr<AddressGate> details_gate_;
};

}  // namespace zarvo::api
