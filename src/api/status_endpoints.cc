// The health probe, the status summary, the process views and commands,
// the console's last lines and the master servers' lists.
#include "api/status_endpoints.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "api/errors.h"
#include "api/list.h"
#include "base/number.h"
#include "etproto/console.h"
#include "masters/checker.h"
#include "supervisor/supervisor.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

namespace {

// JSON {"kind", "file"}, "file" left out when empty.
Json reasonView(const restart::Reason& reason) {
  Json j = Json::object();
  j["kind"] = reason.kind;
  if (!reason.file.empty()) j["file"] = reason.file;
  return j;
}

constexpr int kDefaultTail = 100;

// A listed server's details may wait on the server's silence for seconds:
// a visitor not signed in waits for at most this many at once.
constexpr size_t kDetailsPerAddress = 2;

std::string gameWord(const monitor::Snapshot& snapshot) {
  return std::string(snapshot.Up ? preflight::kOk : preflight::kFail);
}

// The game's health as the monitor last saw it.
Json gameHealth(const monitor::Snapshot& snapshot) {
  Json j = Json::object();
  j["status"] = gameWord(snapshot);
  if (!snapshot.Up && !snapshot.Error.empty()) j["error"] = snapshot.Error;
  j["checked_at"] = snapshot.UpdatedAt;
  return j;
}

// The "tail" parameter: a decimal integer with an optional sign; 100 when
// absent or not an integer of 64 bits. Beyond an int it is taken as the
// largest or smallest one, which Tail reads as "all".
int tailCount(const std::optional<std::string>& text) {
  if (!text) return kDefaultTail;
  std::optional<int64_t> value = parseInteger<int64_t>(*text);
  if (!value) return kDefaultTail;
  return static_cast<int>(std::clamp<int64_t>(*value, INT_MIN, INT_MAX));
}

}  // namespace

StatusEndpoints::StatusEndpoints(const Config& cfg, const Common& common)
    : common_(common),
      version_(cfg.Version),
      process_(cfg.Process),
      game_(cfg.Game),
      registry_(cfg.Registry),
      resources_(cfg.Resources),
      restart_(cfg.Restart),
      scheduled_restart_(cfg.ScheduledRestart),
      check_(cfg.Check),
      download_url_(cfg.DownloadURL),
      rcon_from_(cfg.RconFrom),
      started_at_(Time(common.now())),
      started_(common.monotonic()),
      details_gate_(std::make_unique<AddressGate>(kDetailsPerAddress)) {}

void StatusEndpoints::addRoutes(Router& router) const {
  using E = StatusEndpoints;
  common_.add(router, *this,
              {
                  {"GET /healthz", kPublic, &E::healthz},
                  {"GET /api/v1/status", kPublic, &E::status},
                  {"GET /api/v1/masters", kPublic, &E::masters},
                  {"GET /api/v1/masters/servers/{address}", kPublic, &E::server},
                  {"GET /api/v1/process", kSignedIn, &E::process},
                  {"GET /api/v1/process/check", kSignedIn, &E::check},
                  {"GET /api/v1/logs", kSignedIn, &E::logs},
                  {"POST /api/v1/process/start", kSignedIn, &E::start},
                  {"POST /api/v1/process/stop", kSignedIn, &E::stop},
                  {"POST /api/v1/process/restart", kSignedIn, &E::restart},
              });
}

// A game launched moments ago that has not answered yet is "starting",
// with 200: a probe must not see every start as a failure.
void StatusEndpoints::healthz(Call& call) const {
  monitor::Snapshot snapshot = game_->Snapshot();
  supervisor::Status process = process_->Status();
  Json body = Json::object();
  body["status"] = gameWord(snapshot);
  body["version"] = version_;
  body["process"] = supervisor::stateWord(process.State);
  if (snapshot.Up) return writeJSON(call.res, 200, body);
  auto since = std::chrono::system_clock::now() - process.StartedAt.timePoint();
  if (process.State == supervisor::State::kRunning && !process.StartedAt.isZero() &&
      since < API::kStartingGrace) {
    body["status"] = "starting";
    return writeJSON(call.res, 200, body);
  }
  body["error"] = snapshot.Error;
  writeJSON(call.res, 503, body);
}

void StatusEndpoints::status(Call& call) const {
  Json body = Json::object();
  body["version"] = version_;
  body["started_at"] = started_at_;
  body["uptime"] = supervisor::formatUptime(common_.monotonic() - started_);
  body["process"] = supervisor::stateWord(process_->Status().State);
  body["game"] = gameWord(game_->Snapshot());
  if (download_url_) {
    if (std::string url = download_url_(); !url.empty()) body["download_url"] = url;
  }
  writeJSON(call.res, 200, body);
}

void StatusEndpoints::process(Call& call) const {
  monitor::Snapshot snapshot = game_->Snapshot();
  supervisor::Status st = process_->Status();
  Json view = st;
  view["game"] = gameHealth(snapshot);
  Json reasons = Json::array();
  if (restart_) {
    for (const restart::Reason& r : restart_->RestartNeeded()) reasons.push_back(reasonView(r));
  }
  if (st.PID != 0 && resources_) {
    Result<procstat::Usage> usage = resources_->Usage(st.PID);
    if (usage) {
      view["resources"] = *usage;
    } else {
      common_.log().debug("process resources", {{"pid", st.PID}, {"err", usage.error()}});
    }
  }
  view["restart_needed"] = std::move(reasons);
  if (scheduled_restart_) view["scheduled_restart"] = scheduled_restart_();
  writeJSON(call.res, 200, view);
}

void StatusEndpoints::check(Call& call) const {
  preflight::Options options;
  options.SkipPort = process_->Status().State != supervisor::State::kStopped;
  preflight::Report report = check_(options);
  Json body = Json::object();
  body["checks"] = Json::array();
  for (const preflight::CheckResult& r : report.results) body["checks"].push_back(r);
  body["status"] = worstStatus(report.results);
  writeJSON(call.res, 200, body);
}

// With "mine=hide", the engine's echoes of this program's own remote-console
// commands are left out: ET: Legacy's one line "Rcon from <ip>:<port>:
// <command>" (after its time stamp), the stock engine's "Rcon from
// <ip>:<port>:" and the line after it with the command's first word.
void StatusEndpoints::logs(Call& call) const {
  std::vector<std::string> lines = process_->Tail(tailCount(call.queryParam("tail")));
  const bool hide =
      call.queryParam("mine") == std::optional<std::string>("hide") && !rcon_from_.empty();
  Json results = Json::array();
  bool skip_next = false;
  for (std::string& line : lines) {
    if (skip_next) {
      skip_next = false;
      continue;
    }
    if (hide) {
      if (std::optional<etproto::RconEcho> echo = etproto::findRconEcho(line, rcon_from_)) {
        skip_next = echo->commandOnNextLine;
        continue;
      }
    }
    results.push_back(std::move(line));
  }
  writeJSON(call.res, 200, page(std::move(results)));
}

void StatusEndpoints::start(Call& call) const {
  command(call, [this](const Context&) { return process_->Start(); });
}

void StatusEndpoints::stop(Call& call) const {
  command(call, [this](const Context& ctx) { return process_->Stop(ctx); });
}

void StatusEndpoints::restart(Call& call) const {
  command(call, [this](const Context& ctx) { return process_->Restart(ctx); });
}

void StatusEndpoints::command(Call& call,
                              const std::function<zarvo::Status(const Context&)>& run) const {
  // A client that goes away does not cut the command short.
  Context ctx = Context::background().withTimeout(API::kProcessTimeout);
  zarvo::Status done = run(ctx);
  game_->Refresh();
  if (done) return writeJSON(call.res, 200, process_->Status());
  writeError(call.res, Failed::kProcess, done.error());
}

void StatusEndpoints::masters(Call& call) const {
  masters::List list = registry_->List();
  Result<std::vector<masters::Server>> servers =
      ordered(call.queryParam("ordering").value_or(""), std::move(list.Data), serverColumns());
  if (!servers) return writeError(call.res, 400, servers.error());
  Json results = Json::array();
  for (const masters::Server& s : *servers) results.push_back(s);
  writeJSON(call.res, 200, page(std::move(results), Json(list.Meta)));
}

void StatusEndpoints::server(Call& call) const {
  const bool anonymous = !common_.identify(call).ok;
  std::optional<AddressGate::Pass> pass =
      anonymous ? details_gate_->enter(call.req.remoteAddr) : std::nullopt;
  if (anonymous && !pass) {
    setHeader(call.res, "Retry-After", "1");
    return writeError(call.res, 429, "too many server details asked at once from your address");
  }
  Result<masters::Details> details = registry_->Details(call.ctx, call.param("address"));
  if (details) return writeJSON(call.res, 200, *details);
  writeError(call.res, Failed::kMasters, details.error());
}

}  // namespace zarvo::api
