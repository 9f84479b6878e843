// GET /metrics: the state of the game and of this program for a Prometheus
// scrape.
#include "api/metrics_endpoints.h"

#include <unistd.h>

#include <map>

#include "etproto/game.h"
#include "metrics/exposition.h"
#include "monitor/player.h"
#include "procstat/files.h"

namespace zarvo::api {

namespace {

using metrics::Text;

}  // namespace

// Groups by the route that matched, written as a method, a space and a path, so names made up by
// clients do not become new label values. The response status is read for unrouted requests, so it
// must be set before this call.
std::string routeGroup(const Call& call) {
  if (call.route.empty()) {
    bool read = call.req.method == "GET" || call.req.method == "HEAD";
    // A GET or HEAD answered below 400 outside /api/ counts as "ui". A 404, another method or an
    // unrouted /api/ path counts as "other".
    return read && call.res.status < 400 && !call.path.starts_with("/api/") ? "ui" : "other";
  }
  // "GET /metrics" becomes "/metrics". Without a space, find gives npos, and npos + 1 wraps to 0,
  // which keeps the whole string.
  std::string_view path = call.route.substr(call.route.find(' ') + 1);
  constexpr std::string_view kAPI = "/api/v1/";
  if (path.starts_with(kAPI)) {
    path.remove_prefix(kAPI.size());
    // "/api/v1/process" gives "process". With no further slash, find returns npos and substr takes
    // the rest.
    return std::string(path.substr(0, path.find('/')));
  }
  // Drops the leading slash, so a route's path must not be empty.
  path.remove_prefix(1);
  return std::string(path.substr(0, path.find('/')));
}

// The Common object is kept by reference and must outlive this one. The uptime counts from here,
// on the monotonic clock.
MetricsEndpoints::MetricsEndpoints(const Config& cfg, const Common& common)
    : common_(common),
      version_(cfg.Version),
      recorder_(cfg.Metrics),
      public_(cfg.MetricsPublic),
      token_(cfg.Token),
      process_(cfg.Process),
      game_(cfg.Game),
      registry_(cfg.Registry),
      resources_(cfg.Resources),
      audit_(cfg.Audit),
      history_(cfg.History),
      ban_count_(cfg.BanCount),
      started_(common.monotonic()) {}

void MetricsEndpoints::addRoutes(Router& router) const {
  using E = MetricsEndpoints;
  common_.add(router, *this, {{"GET /metrics", kPublic, &E::metrics, &E::allowed}});
}

// The order of the checks decides the answer. Without a recorder the request is refused even when
// the metrics are public; public metrics need no credentials; without a configured token no
// request could qualify, so the answer is 403 rather than 401.
bool MetricsEndpoints::allowed(Call& call) const {
  if (!setUp(call, recorder_ != nullptr, "metrics")) return false;
  if (public_) return true;
  if (token_.empty()) {
    writeError(call.res, 403, "disabled on this server: no token (see --metrics-public)");
    return false;
  }
  Identity who = common_.identify(call);
  // Being identified is not enough: a caller known by another method than the token, such as a
  // signed-in user, gets the 401.
  if (who.ok && who.method == "token") return true;
  setHeader(call.res, "WWW-Authenticate", "Bearer");
  writeError(call.res, 401, "bearer token required");
  return false;
}

// Runs after allowed, which has made sure that recorder_ is set. Each family is declared before
// its samples, as the text format wants, and parts that are absent or fail are left out while the
// scrape still succeeds.
void MetricsEndpoints::metrics(Call& call) const {
  Text text;
  text.family("zarvo_build_info", "gauge", "The running zarvo's version.");
  text.sample("zarvo_build_info", {{"version", version_}}, 1);
  text.family("zarvo_uptime_seconds", "gauge", "Time since this zarvo started.");
  text.sample("zarvo_uptime_seconds", {},
              std::chrono::duration<double>(common_.monotonic() - started_).count());

  // One copy of the status serves the state, the relaunches and the uptime, so the three describe
  // the same moment.
  supervisor::Status status = process_->Status();
  text.family("zarvo_game_state", "gauge", "The game process's state: 1 for the current one.");
  // Each state gets a sample, 0 or 1, so a series does not vanish when the state changes. A
  // running game gives 1 for running and 0 for the other three.
  for (supervisor::State s : {supervisor::State::kStopped, supervisor::State::kRunning,
                              supervisor::State::kStopping, supervisor::State::kBackoff}) {
    text.sample("zarvo_game_state", {{"state", std::string(supervisor::stateWord(s))}},
                status.State == s ? 1 : 0);
  }
  text.family("zarvo_game_relaunches_total", "counter",
              "Relaunches of the game after it ended while wanted.");
  text.sample("zarvo_game_relaunches_total", {}, status.Restarts);
  text.family("zarvo_game_uptime_seconds", "gauge",
              "Time since the game process started; 0 without one.");
  double uptime = 0;
  // The start is a wall-clock time, so a clock set back could make the difference negative; the
  // maximum holds it at 0.
  if (status.PID > 0 && !status.StartedAt.isZero()) {
    uptime = std::max(
        0.0, std::chrono::duration<double>(common_.now() - status.StartedAt.timePoint()).count());
  }
  text.sample("zarvo_game_uptime_seconds", {}, uptime);

  monitor::Snapshot snap = game_->Snapshot();
  text.family("zarvo_game_up", "gauge", "Whether the game answered the last status query.");
  text.sample("zarvo_game_up", {}, snap.Up ? 1 : 0);
  // Humans by team and bots, from the last status answer.
  std::map<std::string, int> teams = {
      {"axis", 0}, {"allies", 0}, {"spectator", 0}, {"connecting", 0}, {"unknown", 0}};
  int bots = 0;
  // The team counts start at 0 and are filled only while the game is up, so a game that is down
  // still yields the five team series, at 0. Bots are counted apart and never enter a team.
  if (snap.Up && snap.Status) {
    for (const monitor::Player& p : monitor::playersFromStatus(*snap.Status)) {
      if (monitor::isBot(p)) {
        ++bots;
        continue;
      }
      std::string team(etproto::TeamName(p.team));
      // A team name outside the prepared keys goes to "unknown", which keeps the label values
      // fixed at five.
      ++teams[teams.count(team) ? team : "unknown"];
    }
  }
  text.family("zarvo_players", "gauge", "Human players in the game by team.");
  for (const auto& [team, n] : teams) text.sample("zarvo_players", {{"team", team}}, n);
  text.family("zarvo_bots", "gauge", "Bots in the game.");
  text.sample("zarvo_bots", {}, bots);

  // Without a counting function the family is left out; a 0 would claim that there are no bans.
  if (ban_count_) {
    text.family("zarvo_bans", "gauge", "Bans kept by zarvo.");
    text.sample("zarvo_bans", {}, ban_count_());
  }
  masters::Report report = registry_->Report();
  int listing = 0, reachable = 0;
  // Listed and reachable are added up independently, and both can be compared with the total
  // below.
  for (const masters::MasterState& m : report.Masters) {
    listing += m.Listed ? 1 : 0;
    reachable += m.Reachable ? 1 : 0;
  }
  text.family("zarvo_masters", "gauge", "Master servers checked.");
  text.sample("zarvo_masters", {}, static_cast<double>(report.Masters.size()));
  text.family("zarvo_masters_reachable", "gauge", "Master servers whose list arrived.");
  text.sample("zarvo_masters_reachable", {}, reachable);
  text.family("zarvo_masters_listing", "gauge", "Master servers that list this server.");
  text.sample("zarvo_masters_listing", {}, listing);

  if (resources_) {
    // A failed reading drops these four families and nothing else.
    if (Result<procstat::Usage> self = resources_->Usage(static_cast<int>(::getpid()))) {
      text.family("zarvo_process_resident_memory_bytes", "gauge", "zarvo's resident memory.");
      text.sample("zarvo_process_resident_memory_bytes", {},
                  static_cast<double>(self->MemoryBytes));
      text.family("zarvo_process_threads", "gauge", "zarvo's threads.");
      text.sample("zarvo_process_threads", {}, self->Threads);
      text.family("zarvo_process_open_fds", "gauge", "zarvo's open file descriptors.");
      text.sample("zarvo_process_open_fds", {}, self->FDs);
      text.family("zarvo_process_cpu_seconds_total", "counter", "zarvo's CPU time.");
      text.sample("zarvo_process_cpu_seconds_total", {}, self->CPUSeconds);
    }
  }
  // Read directly, not through resources_, so it can appear without a sampler.
  if (Result<int64_t> mine = procstat::ownPrivateBytes()) {
    text.family("zarvo_process_private_memory_bytes", "gauge",
                "zarvo's resident memory not shared with other processes.");
    text.sample("zarvo_process_private_memory_bytes", {}, static_cast<double>(*mine));
  }
  if (audit_) {
    text.family("zarvo_audit_dropped_total", "counter",
                "Audit entries lost to a full queue or a refusing disk.");
    text.sample("zarvo_audit_dropped_total", {}, static_cast<double>(audit_->Dropped()));
  }
  if (history_) {
    // Taken once, so the three history values come from the same reading.
    history::Counters h = history_->counters();
    text.family("zarvo_history_dropped_total", "counter",
                "History records lost to a full queue or a refused write.");
    text.sample("zarvo_history_dropped_total", {}, static_cast<double>(h.dropped));
    text.family("zarvo_history_paused", "gauge",
                "Whether history is paused: its file cannot be used now.");
    text.sample("zarvo_history_paused", {}, h.paused ? 1 : 0);
    text.family("zarvo_history_file_bytes", "gauge", "The history file's size, journal included.");
    text.sample("zarvo_history_file_bytes", {}, static_cast<double>(h.file_bytes));
  }
  // The request counters come last. The scrape being answered is not yet among them; the next one
  // shows it.
  recorder_->Write(text);
  call.res.status = 200;
  setHeader(call.res, "Content-Type", metrics::kContentType);
  // HEAD gets the same status and content type without the text.
  if (call.req.method != "HEAD") call.res.body = text.str();
}

}  // namespace zarvo::api
