// The HTTP API: one request handler answering JSON under /api/v1/, a health
// probe at /healthz and, when given the web interface's files, those at /.
//
// The serve assembly fills a Config with the other components, each seen
// through the role it plays for the API (an interface beside the component
// that implements it), builds the API once and serves its handler for every
// method and path:
//
//   api::Config cfg;
//   cfg.Version = "0.9.9";
//   cfg.Process = supervisor;   // std::shared_ptr<supervisor::Process>
//   ...
//   api::API api(std::move(cfg));
//   HttpServer::serveOn(api.Handler(), listener, options, ended);
//
// The handler runs every request through the middleware chain (a debug
// record "http" per request, the headers X-Content-Type-Options "nosniff"
// and Cache-Control "no-store", the cross-origin check) and the router
// (clean-path redirects, 404 and 405, the route's guards, its handler).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "addrbook/book.h"
#include "admin/system.h"
#include "api/files.h"
#include "audit/trail.h"
#include "auth/service.h"
#include "bans/manager.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/log.h"
#include "control/control.h"
#include "events/hub.h"
#include "history/history.h"
#include "httpserver/lane.h"
#include "httpserver/message.h"
#include "masters/registry.h"
#include "metrics/recorder.h"
#include "mods/catalog.h"
#include "monitor/game.h"
#include "preflight/checker.h"
#include "procstat/sampler.h"
#include "relay/client.h"
#include "relay/configurable.h"
#include "restart/checker.h"
#include "supervisor/process.h"

namespace zarvo::api {

class Roster;
class LaneChooser;

struct Config {
  // The program's version text, reported by /healthz and /api/v1/status.
  std::string Version;
  // The bearer token for scripts; empty means no token access.
  std::string Token;
  // Sign-in sessions; null when no users file is configured.
  std::shared_ptr<auth::Sessions> Sessions;
  // Whether the session cookie carries the Secure attribute.
  bool SecureCookie = true;
  // The web interface's files, rooted at the folder holding index.html;
  // null serves no interface.
  std::shared_ptr<const FileTree> UI;
  // Required: the supervisor, the game monitor, the masters checker.
  std::shared_ptr<supervisor::Process> Process;
  std::shared_ptr<monitor::Game> Game;
  std::shared_ptr<masters::Registry> Registry;
  // The join password that locking the game sets.
  std::string LockPassword;
  // The download server base URL now in force; unset when none.
  std::function<std::string()> DownloadURL;
  // The address this program's remote-console requests come from as the
  // engine prints it ("127.0.0.1"): the console's lines that echo them can
  // be left out of the logs. Empty: none are.
  std::string RconFrom;
  // The admin system and the game control of the running mod, asked anew
  // at every use; unset, or giving null, when there is none.
  std::function<std::shared_ptr<admin::System>()> Admin;
  std::function<std::shared_ptr<control::GameControl>()> Control;
  // Kicks the player in a slot through the engine, which also keeps the
  // player's address out for `bar` (none when zero): the kick of mods
  // without an admin system. Unset: those mods cannot kick.
  std::function<zarvo::Status(const Context&, int slot, std::chrono::seconds bar)> EngineKick;
  // Each null when not set up.
  std::shared_ptr<mods::Catalog> Mods;
  std::function<std::shared_ptr<relay::Tunnels>()> Relay;
  std::shared_ptr<relay::Configurable> RelayConfig;
  std::shared_ptr<bans::Bans> Bans;
  std::shared_ptr<addrbook::Addresses> Addresses;
  std::shared_ptr<procstat::Usages> Resources;
  std::shared_ptr<restart::Check> Restart;
  // The live updates' hub (GET /api/v1/events); null: not served.
  std::shared_ptr<events::Hub> Events;
  // The trail every change request is written to; null: none kept.
  std::shared_ptr<audit::Trail> Audit;
  // The history of the server and its players; null: history is off.
  std::shared_ptr<history::Records> History;
  // What /metrics shows of the requests and the round trips to the game;
  // null: no /metrics. The metrics ask for the bearer token unless public.
  std::shared_ptr<metrics::Recorder> Metrics;
  bool MetricsPublic = false;
  // The number of bans kept; unset: not shown.
  std::function<int()> BanCount;
  // The daily restart's state for the process view; unset when there is
  // none.
  std::function<nlohmann::ordered_json()> ScheduledRestart;
  // Runs the install checks on the current launch options. Required.
  std::function<preflight::Report(const preflight::Options&)> Check;
  // Checks the download server; unset when not set up.
  std::function<preflight::Report(const Context&)> CheckDownloads;
  // The API's records; should carry component=api. Unset: standard error
  // at level info.
  std::optional<zarvo::Logger> Logger;
  // The wall clock (times shown) and the steady clock (uptime, request
  // time limits); the system's when unset. For tests.
  std::function<std::chrono::system_clock::time_point()> Now;
  std::function<std::chrono::steady_clock::time_point()> Monotonic;
};

// The request handler: called for every method and path, from many threads
// at once.
using HandlerFunc = std::function<void(const httpserver::Request&, httpserver::Response&)>;

class API {
 public:
  // Time limit of a request's context, unless its endpoint has its own.
  static constexpr std::chrono::seconds kRequestTimeout{30};
  // Time limit of the process commands (start, stop, restart), counted from
  // the request but not ended by it.
  static constexpr std::chrono::seconds kProcessTimeout{60};
  // Time limit of a mod switch, likewise counted apart from the request.
  static constexpr std::chrono::seconds kModSwitchTimeout{60};
  // How long after a lock or unlock the monitor is asked for an early
  // poll, so that the game has taken the password by then.
  static constexpr std::chrono::milliseconds kLockPollDelay{500};
  // How long after the game's launch the health probe calls a game that
  // does not answer yet "starting" rather than down: the engine loads its
  // map before it answers anything.
  static constexpr std::chrono::seconds kStartingGrace{30};

  // Copies the configuration and notes the start time. Precondition:
  // Process, Game, Registry and Check are set.
  explicit API(const Config& cfg);
  ~API();
  API(const API&) = delete;
  API& operator=(const API&) = delete;

  // The handler with every route and the middleware chain, built once. It
  // keeps what it needs alive, so it may outlive the API.
  HandlerFunc Handler() const;

  // The lane of each request for the server's workers (lanes.h); it keeps
  // what it needs alive.
  std::function<httpserver::Lane(const httpserver::Request&)> Lanes() const;

  // The player tracking: until the context ends, every `interval` (the
  // first after one interval) records the real addresses of the players in
  // the game in the address book. Returns at once without an address book.
  void Track(const Context& ctx, Duration interval) const;

  class Impl;

 private:
  std::shared_ptr<const Roster> roster_;
  std::shared_ptr<const Impl> impl_;
  std::shared_ptr<const LaneChooser> lanes_;
};

}  // namespace zarvo::api
