#include "app/serve.h"

#include <fmt/format.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "addrbook/book.h"
#include "admin/system.h"
#include "api/api.h"
#include "app/alerting.h"
#include "app/cli.h"
#include "app/daily.h"
#include "app/descriptors.h"
#include "app/downloads.h"
#include "app/handover.h"
#include "app/history_feed.h"
#include "app/http_server.h"
#include "app/map_starts.h"
#include "app/relay_flags.h"
#include "app/signals.h"
#include "audit/game_lines.h"
#include "audit/trail.h"
#include "auth/service.h"
#include "bans/manager.h"
#include "bans/records.h"
#include "base/flags.h"
#include "base/netaddr.h"
#include "base/random.h"
#include "base/scope.h"
#include "base/text.h"
#include "control/admin_console.h"
#include "control/kept_file.h"
#include "etcfg/config.h"
#include "events/console.h"
#include "events/hub.h"
#include "events/watch.h"
#include "httpserver/server.h"
#include "masters/checker.h"
#include "metrics/recorder.h"
#include "modswitch/switch.h"
#include "monitor/monitor.h"
#include "notify/notify.h"
#include "preflight/checker.h"
#include "procstat/sampler.h"
#include "restart/checker.h"
#include "supervisor/game_file.h"
#include "supervisor/supervisor.h"
#include "web/webfiles.h"

extern char** environ;

namespace zarvo::app {

using namespace std::chrono_literals;

namespace {

constexpr Duration kShutdownLimit = 45s;
// How long a start or a handover that fails waits for its alert to go out.
constexpr Duration kAlertDrainLimit = 15s;

// What run has settled before it builds the components.
struct Settled {
  etserver::Options opts;
  Engine engine;
  std::string token;
  std::string rconPassword;  // never logged
  // The --trusted-proxy blocks' test of a peer; null without any.
  std::function<bool(std::string_view)> trustedPeer;
};

// Steps 2 to 4 of the start: the launch options, the API token, the TLS pair.
Result<Settled> settle(const std::vector<std::string>& extra, const ServeFlags& flags,
                       const Getenv& getenv) {
  Result<std::pair<etserver::Options, Engine>> opts = options(flags.server, extra);
  if (!opts) return fail(opts.error());
  Result<std::string> token = secret(flags.tokenFile, "ZARVO_TOKEN", getenv);
  if (!token) return fail(wrap(token.error(), "token"));
  if (flags.tlsCert.empty() != flags.tlsKey.empty()) {
    return failf("--tls-cert and --tls-key go together");
  }
  if (flags.stopTimeout <= Duration::zero())
    return failf("--stop-timeout: want a positive duration");
  if (flags.minBackoff <= Duration::zero() || flags.maxBackoff < flags.minBackoff) {
    return failf("--backoff-min and --backoff-max: want 0 < min <= max");
  }
  if (flags.auditMaxBytes < 4096) return failf("--audit-max-bytes: want 4096 or more");
  if (flags.auditFiles < 0) return failf("--audit-files: want 0 or more");
  if (flags.historyDays < 0) return failf("--history-days: want 0 or more");
  Result<std::function<bool(std::string_view)>> trusted = trustedPeers(flags.trustedProxies);
  if (!trusted) return fail(wrap(trusted.error(), "--trusted-proxy"));
  return Settled{opts->first, opts->second, *token, "", *trusted};
}

// Steps 7 and 8: the remote-console password and the public address.
Status settleSecrets(Settled& settled, const ServeFlags& flags, const Getenv& getenv) {
  Result<std::string> password = rconSecret(flags.rconFile, getenv);
  if (!password) return fail(wrap(password.error(), "rcon password"));
  settled.rconPassword = *password;
  if (!flags.publicAddr.empty()) {
    Result<HostPort> public_addr = splitHostPort(flags.publicAddr);
    if (!public_addr) return fail(wrap(public_addr.error(), "--public-addr"));
  }
  return {};
}

// One record per check: error for "fail", warning for "warn", info else.
void logReport(const Logger& log, const preflight::Report& report) {
  for (const preflight::CheckResult& r : report.results) {
    LogLevel level = r.status == preflight::kFail   ? LogLevel::kError
                     : r.status == preflight::kWarn ? LogLevel::kWarn
                                                    : LogLevel::kInfo;
    log.log(level, "preflight", {{"check", r.name}, {"result", r.status}, {"detail", r.detail}});
  }
}

// The identity of the game launch: "<pid>@<start in Unix seconds>" while
// the game runs, else empty.
std::string launchID(const supervisor::Supervisor& process) {
  supervisor::Status st = process.Status();
  if (st.State != supervisor::State::kRunning) return "";
  auto started =
      std::chrono::duration_cast<std::chrono::seconds>(st.StartedAt.timePoint().time_since_epoch());
  return fmt::format("{}@{}", st.PID, started.count());
}

std::shared_ptr<supervisor::Supervisor> newSupervisor(
    const std::function<etserver::Options()>& current, const preflight::Checker& checker,
    const std::string& password, supervisor::LineFunc on_line, const Logger& log,
    const ServeFlags& flags, ClientVariant engine, const Alerting& alerting) {
  supervisor::Config cfg;
  // The stock engine reads 256 bytes of its input a frame, ET: Legacy 512.
  cfg.InputRead = engine == ClientVariant::kET ? 256 : 512;
  cfg.Command = [current] {
    etserver::Options opts = current();
    return supervisor::ProcessSpec{opts.BinaryPath(), opts.Args(), opts.Base,
                                   engineEnvironment(opts.Base, environ)};
  };
  cfg.Preflight = [current, checker]() -> Status { return checker.Run({}, current()).Err(); };
  Logger sup_log = log.with("component", "supervisor");
  cfg.OnStart = [password, sup_log](supervisor::Console& console) {
    // The password holds no blanks or quotes, so it goes unquoted.
    if (Status s = console.Send("set rconpassword " + password); !s) {
      sup_log.error("set rcon password", {{"err", s.error()}});
    }
  };
  cfg.LogDir = flags.logDir.empty() ? flags.server.opts.Home + "/logs" : flags.logDir;
  cfg.LogKeep = flags.logKeep;
  cfg.GameFile = flags.server.opts.Home + "/" + supervisor::kGameFileName;
  if (flags.echo) cfg.Echo = supervisor::fdWriter(STDERR_FILENO);
  cfg.OnLine = std::move(on_line);
  cfg.TailSize = 1000;
  cfg.StopTimeout = flags.stopTimeout;
  cfg.MinBackoff = flags.minBackoff;
  cfg.MaxBackoff = flags.maxBackoff;
  cfg.OnRelaunch = alerting.relaunchHook(flags.maxBackoff);
  cfg.Logger = sup_log;
  return std::make_shared<supervisor::Supervisor>(std::move(cfg));
}

// The login service; none without --users-file.
Result<std::shared_ptr<auth::Service>> newSessions(const Logger& log, const ServeFlags& flags) {
  auth::SessionsConfig cfg;
  cfg.users_file = flags.usersFile;
  cfg.session_key_file = flags.sessionKey;
  cfg.ttl = flags.sessionTTL;
  Result<std::unique_ptr<auth::Service>> sessions = auth::newSessions(cfg, log);
  if (!sessions) return fail(sessions.error());
  return std::shared_ptr<auth::Service>(std::move(*sessions));
}

// Without a game taken over and with a mod installed: the install checks,
// logged, a failure alerted; it ends the start unless --no-autostart.
Status checkInstall(const preflight::Checker& checker, const etserver::Options& opts,
                    bool taken_over, const Logger& log, const ServeFlags& flags,
                    const Alerting& alerting) {
  if (taken_over || opts.Mod.empty()) return {};
  preflight::Report report = checker.Run({}, opts);
  logReport(log, report);
  if (!report.Failed()) return {};
  alerting.watch->PreflightFailed(report.Err().error());
  if (flags.noAutostart) return {};
  (void)alerting.sender->Drain(Context::background().withTimeout(kAlertDrainLimit));
  return fail(wrapAs(report.Err().error(),
                     "preflight failed, fix the install or run with --no-autostart:\n" +
                         report.Err().error().message()));
}

std::shared_ptr<monitor::Monitor> newMonitor(etproto::GameClient& client,
                                             const etserver::Options& opts,
                                             const std::string& password, const Logger& log,
                                             const ServeFlags& flags,
                                             std::function<void(bool, std::string_view)> on_poll) {
  monitor::Config cfg;
  cfg.Client = std::make_shared<monitor::GameClientQueries>(client);
  cfg.Addr = opts.QueryAddr();
  cfg.RconPassword = [password] { return password; };
  cfg.PollInterval = flags.pollEvery;
  cfg.PlayersTTL = 2s;
  cfg.OnPoll = std::move(on_poll);
  cfg.Logger = log.with("component", "monitor");
  return std::make_shared<monitor::Monitor>(std::move(cfg));
}

// The engine executes the kept file last at every launch: it must exist.
void ensureKept(const etserver::Options& opts, const Logger& log) {
  if (opts.Kept.empty()) return;
  if (Status s = control::KeptFile(opts.KeptPath()).Ensure(); !s) {
    log.warn("config kept by zarvo: the server's name and the game type can't be set",
             {{"path", opts.KeptPath()}, {"err", s.error()}});
  }
}

Result<std::shared_ptr<relay::Switch>> newRelays(std::shared_ptr<const admin::Console> console,
                                                 int game_port, const Logger& log,
                                                 const ServeFlags& flags, const Getenv& getenv) {
  Result<relay::SwitchConfig> cfg = relaySwitchConfig(flags, getenv);
  if (!cfg) return fail(cfg.error());
  cfg->GamePort = game_port;
  cfg->Console = std::move(console);
  cfg->Logger = log;
  return relay::newSwitch(std::move(*cfg));
}

Result<std::shared_ptr<addrbook::Book>> newAddresses(const ServeFlags& flags) {
  addrbook::Config cfg;
  cfg.Path = flags.addresses;
  cfg.Keep = flags.addrKeep;
  Result<std::unique_ptr<addrbook::Book>> book = addrbook::Load(std::move(cfg));
  if (!book) return fail(wrap(book.error(), "--addresses-file"));
  return std::shared_ptr<addrbook::Book>(std::move(*book));
}

// How the ban manager kicks a banned player: with the mod's admin system
// the player reads the ban message; the engine's kick carries none of its
// own.
std::function<Status(const Context&, int, std::string_view)> banKick(
    std::shared_ptr<modswitch::ModSwitch> mods, std::shared_ptr<control::AdminConsole> console) {
  return [mods, console](const Context& ctx, int slot, std::string_view message) -> Status {
    if (std::shared_ptr<admin::System> system = mods->Admin()) {
      return system->Kick(ctx, slot, message);
    }
    Result<std::string> answer = console->Exec(ctx, fmt::format("clientkick {}", slot));
    if (!answer) return fail(answer.error());
    return {};
  };
}

// The engine's kick, for mods without an admin system: "clientkick" drops
// the player with "player kicked" and keeps its address out for `bar`
// (none when zero).
std::function<Status(const Context&, int, std::chrono::seconds)> engineKick(
    std::shared_ptr<control::AdminConsole> console) {
  return [console](const Context& ctx, int slot, std::chrono::seconds bar) -> Status {
    Result<std::string> answer =
        console->Exec(ctx, fmt::format("clientkick {} {}", slot, bar.count()));
    if (!answer) return fail(answer.error());
    for (std::string_view refusal : {"Bad client slot", "is not active", "is not connected"}) {
      if (answer->find(refusal) != std::string::npos) {
        return failf("clientkick {}: {}", slot, trimSpace(*answer));
      }
    }
    return {};
  };
}

// The ban manager together with the records it holds by pointer.
struct BansWithRecords {
  BansWithRecords(std::unique_ptr<bans::Records> kept, bans::Config cfg)
      : records(std::move(kept)), manager(over(std::move(cfg), records.get())) {}
  static bans::Config over(bans::Config cfg, bans::Records* kept) {
    cfg.Records = kept;
    return cfg;
  }
  std::unique_ptr<bans::Records> records;
  bans::Manager manager;
};

// The ban manager over the records of the home folder's bans file, the
// running mod's game bans and the relay in use. The relay switch gets the
// manager's relay synchronisation as its synced hook.
Result<std::shared_ptr<bans::Manager>> newBans(
    const std::string& home, std::shared_ptr<modswitch::ModSwitch> mods,
    std::shared_ptr<relay::Switch> relays, std::function<std::string()> launch,
    std::function<Status(const Context&, int slot, std::string_view message)> kick,
    const Logger& log, std::function<int()>& count,
    std::function<void(std::string_view, const IP&)> on_change) {
  Result<std::unique_ptr<bans::Records>> records =
      bans::LoadRecords(home + "/" + std::string(bans::kFileName));
  if (!records) return fail(wrap(records.error(), "bans"));
  bans::Config cfg;
  cfg.Game = [mods] { return mods->Bans(); };
  cfg.Relay = [relays]() -> std::shared_ptr<bans::RelayBans> { return relays->Relay(); };
  cfg.Launch = std::move(launch);
  cfg.Mod = [mods] { return mods->Current(); };
  cfg.Kick = std::move(kick);
  cfg.OnChange = std::move(on_change);
  cfg.RealAddress = [relays](const Context& ctx, std::string_view shown) -> std::optional<IP> {
    std::shared_ptr<relay::Client> relay = relays->Relay();
    if (!relay) return std::nullopt;
    Result<relay::Sessions> sessions = relay->Sessions(ctx);
    if (!sessions) return std::nullopt;
    std::optional<std::string> real = sessions->Real(shown);
    if (!real) return std::nullopt;
    std::optional<AddrPort> parsed = parseAddrPort(*real);
    if (!parsed) return std::nullopt;
    return parsed->ip;
  };
  cfg.Logger = log.with("component", "bans");
  auto held = std::make_shared<BansWithRecords>(std::move(*records), std::move(cfg));
  std::shared_ptr<bans::Manager> manager(held, &held->manager);
  count = [held] { return static_cast<int>(held->records->All().size()); };
  // Weak: the manager holds the relay switch already.
  relays->setSynced([weak = std::weak_ptr(manager)](const Context& ctx) {
    if (auto held_manager = weak.lock()) (void)held_manager->SyncRelay(ctx);
  });
  return manager;
}

std::shared_ptr<masters::Checker> newMasters(std::shared_ptr<relay::Switch> relays,
                                             const Logger& log, const ServeFlags& flags,
                                             const Alerting& alerting) {
  masters::Config cfg;
  cfg.Client = std::make_shared<masters::UDPClient>();
  cfg.Resolve = masters::ResolveIPv4;
  cfg.Masters = masterList(flags);
  // The address the relay holds for the server, else the flag's.
  cfg.Public = [relays, public_addr = flags.publicAddr] {
    std::string held = relays->Public();
    return held.empty() ? public_addr : held;
  };
  cfg.Interval = flags.mastersEvery;
  cfg.Timeout = 10s;
  cfg.OnChecked = alerting.mastersHook();
  cfg.Logger = log.with("component", "masters");
  return std::make_shared<masters::Checker>(std::move(cfg));
}

// The components of the service, built in this order by build.
struct Components {
  std::shared_ptr<etproto::GameClient> client;
  std::shared_ptr<monitor::Monitor> game;
  std::shared_ptr<modswitch::ModSwitch> mods;
  std::shared_ptr<MapStarts> map_starts;
  std::shared_ptr<supervisor::Supervisor> process;
  std::shared_ptr<control::AdminConsole> console;
  std::shared_ptr<relay::Switch> relays;
  std::shared_ptr<addrbook::Book> addresses;
  std::shared_ptr<bans::Manager> bans;
  std::shared_ptr<masters::Checker> registry;
  std::shared_ptr<procstat::Sampler> sampler;
  std::shared_ptr<events::Hub> hub;
  std::shared_ptr<audit::Trail> audit;  // null: no trail kept
  std::shared_ptr<metrics::Recorder> metrics;
  std::function<int()> ban_count;                 // the bans kept
  std::shared_ptr<schedule::DailyRestart> daily;  // null without --restart-at
  std::shared_ptr<history::History> history;      // null with --history-days 0
  std::shared_ptr<HistoryFeed> history_feed;      // likewise
};

// Builds the components and wires them to each other.
Result<Components> build(const Settled& settled, const preflight::Checker& checker,
                         const std::string& password, const Logger& log, const ServeFlags& flags,
                         const Getenv& getenv, const Alerting& alerting) {
  const etserver::Options& opts = settled.opts;
  Components c;
  c.hub = std::make_shared<events::Hub>(events::Limits{});
  if (flags.auditFiles > 0) {
    c.audit = std::make_shared<audit::Trail>(audit::Options{.Path = opts.Home + "/audit.log",
                                                            .MaxBytes = flags.auditMaxBytes,
                                                            .Files = flags.auditFiles},
                                             log.with("component", "audit"));
  }
  c.metrics = std::make_shared<metrics::Recorder>();
  // The round trips of the game client, timed for the metrics.
  c.client = makeClient(settled.engine.client, [metrics = c.metrics](const etproto::Exchange& e) {
    if (e.kind == etproto::Exchange::Kind::kRcon) return metrics->Rcon(e.seconds, e.ok);
    metrics->Query(e.seconds, e.ok);
  });
  // The supervisor comes after the monitor; the monitor's thread starts
  // once both are built.
  auto process_slot = std::make_shared<std::weak_ptr<supervisor::Supervisor>>();
  std::function<void(bool, std::string_view)> alert_poll = alerting.pollHook([process_slot] {
    std::shared_ptr<supervisor::Supervisor> process = process_slot->lock();
    return process && process->Status().State == supervisor::State::kRunning;
  });
  if (flags.historyDays > 0) {
    history::Config history_cfg;
    history_cfg.Path = opts.Home + "/history.db";
    history_cfg.Days = flags.historyDays;
    history_cfg.Logger = log.with("component", "history");
    c.history = std::make_shared<history::History>(std::move(history_cfg));
    c.history_feed = std::make_shared<HistoryFeed>(c.history);
  }
  c.game = newMonitor(*c.client, opts, password, log, flags,
                      [alert_poll, feed = c.history_feed](bool up, std::string_view error) {
                        alert_poll(up, error);
                        if (feed) feed->Polled(up);
                      });
  if (c.history_feed) c.history_feed->setGame(c.game);
  // The launch options and the mod's components, as the mod switch holds
  // them now.
  c.mods = std::make_shared<modswitch::ModSwitch>(
      [checker](const preflight::Options& check, const etserver::Options& launch) {
        return checker.Run(check, launch);
      },
      log, opts);
  ensureKept(opts, log);
  // The mod switch holds the supervisor: what the supervisor holds sees the
  // switch through a weak reference, or the two would keep each other (and
  // their threads, the alerts' sender among them) alive past the end of run.
  std::weak_ptr<modswitch::ModSwitch> weak_mods = c.mods;
  // A mod's configuration may undo settings at a map start: they go back in.
  c.map_starts = std::make_shared<MapStarts>(
      [weak_mods](const Context& ctx) -> Result<size_t> {
        std::shared_ptr<modswitch::ModSwitch> mods = weak_mods.lock();
        if (!mods) return 0;
        std::shared_ptr<control::Control> control = mods->Control();
        return control ? control->Reapply(ctx) : Result<size_t>(0);
      },
      1s, log.with("component", "control"));
  // The live console, for signed-in listeners only.
  std::string query = opts.QueryAddr();
  auto console_feed =
      std::make_shared<events::ConsoleFeed>(*c.hub, query.substr(0, query.rfind(':')));
  supervisor::LineFunc on_line = [client = c.client, game = c.game, map_starts = c.map_starts,
                                  console_feed, hub = c.hub, trail = c.audit,
                                  weak_mods](std::string_view line) {
    console_feed->Line(line);  // `hub` is held here for the feed
    std::string cleaned = client->ConsoleLine(line);
    if (trail && cleaned.find(": !") != std::string::npos) {
      // The kicks and bans of the mod's admins go into the audit trail; a
      // mod without an admin system has none, only players' chat.
      std::shared_ptr<modswitch::ModSwitch> mods = weak_mods.lock();
      bool admin_system = mods && mods->Admin() != nullptr;
      if (auto e = audit::gameEntry(cleaned, std::chrono::system_clock::now(), admin_system)) {
        trail->Append(*e);
      }
    }
    map_starts->ConsoleLine(cleaned);
    game->ConsoleLine(cleaned);
  };
  if (c.history_feed) {
    // The map start's line is the same before the engine's clean-up.
    on_line = [on_line, feed = c.history_feed](std::string_view line) {
      on_line(line);
      feed->ConsoleLine(line);
    };
  }
  c.process = newSupervisor(
      [weak_mods, opts] {
        std::shared_ptr<modswitch::ModSwitch> mods = weak_mods.lock();
        return mods ? mods->Options() : opts;
      },
      checker, password, on_line, log, flags, settled.engine.client, alerting);
  *process_slot = c.process;
  c.console = std::make_shared<control::AdminConsole>(
      c.client, opts.QueryAddr(), password, *c.process,
      [map_starts = c.map_starts, feed = c.history_feed](std::string_view answer) {
        map_starts->ConsoleLine(answer);
        if (feed) feed->ConsoleLine(answer);
      });
  c.mods->attach(c.console, c.process);

  Result<std::shared_ptr<relay::Switch>> relays =
      newRelays(c.console, opts.Port, log, flags, getenv);
  if (!relays) return fail(relays.error());
  c.relays = std::move(*relays);
  Result<std::shared_ptr<addrbook::Book>> addresses = newAddresses(flags);
  if (!addresses) return fail(addresses.error());
  c.addresses = std::move(*addresses);
  Result<std::shared_ptr<bans::Manager>> manager = newBans(
      opts.Home, c.mods, c.relays, [process = c.process] { return launchID(*process); },
      banKick(c.mods, c.console), log, c.ban_count,
      [hub = c.hub](std::string_view change, const IP& ip) {
        hub->Publish("bans", {{"change", change}, {"ip", ipString(ip)}}, std::nullopt);
      });
  if (!manager) return fail(manager.error());
  c.bans = std::move(*manager);
  // The ban manager kicks banned players as the monitor sees them connect.
  c.game->OnConnect([manager = std::weak_ptr<bans::Manager>(c.bans)](const monitor::Connect& in) {
    if (std::shared_ptr<bans::Manager> bans = manager.lock()) bans->Connected(in.slot, in.address);
  });
  c.registry = newMasters(c.relays, log, flags, alerting);
  c.sampler =
      std::make_shared<procstat::Sampler>("/proc", [] { return std::chrono::steady_clock::now(); });
  Result<std::shared_ptr<schedule::DailyRestart>> daily = newDailyRestart(
      flags, c.process, c.game,
      [mods = c.mods]() -> std::shared_ptr<control::GameControl> { return mods->Control(); }, log,
      c.audit);
  if (!daily) return fail(daily.error());
  c.daily = std::move(*daily);
  return c;
}

// The API over the components.
api::Config apiConfig(const Components& c, const Settled& settled,
                      std::shared_ptr<auth::Service> sessions, const preflight::Checker& checker,
                      std::string lock_password, const Logger& log, const ServeFlags& flags) {
  const etserver::Options& opts = settled.opts;
  std::function<etserver::Options()> current = [mods = c.mods] { return mods->Options(); };
  api::Config cfg;
  cfg.Version = std::string(kVersion);
  cfg.Token = settled.token;
  cfg.Sessions = std::move(sessions);
  cfg.SecureCookie = !flags.insecure;
  cfg.UI =
      std::make_shared<const api::FileTree>(api::FileTree::of(web::EmbeddedFiles()).Sub("static"));
  cfg.Process = c.process;
  cfg.Mods = c.mods;
  cfg.Bans = c.bans;
  cfg.Events = c.hub;
  cfg.Addresses = c.addresses;
  cfg.RelayConfig = c.relays;
  cfg.Relay = [relays = c.relays]() -> std::shared_ptr<relay::Tunnels> { return relays->Relay(); };
  cfg.Admin = [mods = c.mods] { return mods->Admin(); };
  cfg.EngineKick = engineKick(c.console);
  cfg.Control = [mods = c.mods]() -> std::shared_ptr<control::GameControl> {
    return mods->Control();
  };
  cfg.Game = c.game;
  cfg.Registry = c.registry;
  cfg.Resources = c.sampler;
  cfg.Audit = c.audit;
  cfg.History = c.history;
  cfg.Metrics = c.metrics;
  cfg.MetricsPublic = flags.metricsPublic;
  cfg.BanCount = c.ban_count;
  cfg.Restart = std::make_shared<restart::Checker>(
      current, [process = c.process] { return process->Status(); }, c.sampler);
  if (c.daily) {
    cfg.ScheduledRestart = [daily = c.daily] {
      return schedule::ToJSON(daily->State(), daily->At());
    };
  }
  cfg.LockPassword = std::move(lock_password);
  cfg.Check = [checker, current](const preflight::Options& check_opts) {
    return checker.Run(check_opts, current());
  };
  cfg.DownloadURL = downloadLink(flags.downloadURL, opts);
  {
    // The game sees this program's requests come from the address it asks.
    std::string query = opts.QueryAddr();
    cfg.RconFrom = query.substr(0, query.rfind(':'));
  }
  cfg.CheckDownloads = [flag = flags.downloadURL, current](const Context& ctx) {
    preflight::Report report;
    report.results = checkDownloads(ctx, newDownloadChecker(), flag, current());
    return report;
  };
  cfg.Logger = log.with("component", "api");
  if (settled.token.empty() && !cfg.Sessions) {
    log.warn(
        "neither --users-file nor --token-file / $ZARVO_TOKEN: control endpoints and player "
        "data disabled");
  }
  return cfg;
}

// The listener taken over, else a new one on --listen.
Result<Listener> listener(std::optional<handover::TakenOver>& taken, const ServeFlags& flags) {
  if (taken && taken->Listener) return std::move(*taken->Listener);
  return Listener::open(flags.listen);
}

// Adopts the game taken over, else launches the game unless --no-autostart
// or no mod is installed.
Status launch(supervisor::Supervisor& process, const std::optional<handover::TakenOver>& taken,
              const etserver::Options& opts, const ServeFlags& flags) {
  if (taken) {
    supervisor::Handoff state = taken->State.Supervisor;
    if (state.PID == 0 && !flags.noAutostart) state.WantRunning = true;
    return process.Adopt(taken->Stdin, taken->Output, state);
  }
  if (!flags.noAutostart && !opts.Mod.empty()) return process.Start();
  return {};
}

// What the serving loop waits for: a hangup, the end of the service, or the
// end of the HTTP server.
class Events {
 public:
  void hangup() {
    std::lock_guard lock(mu_);
    hangup_ = true;  // a queue of one: hangups that pile up count once
    cv_.notify_all();
  }
  void stop() {
    std::lock_guard lock(mu_);
    stop_ = true;
    cv_.notify_all();
  }
  void served(Error err) {
    std::lock_guard lock(mu_);
    if (!served_) served_ = std::move(err);
    cv_.notify_all();
  }

  enum class Kind { kHangup, kStop, kServed, kNone };
  // Waits for the next event, up to `limit` when it is above zero (kNone
  // when it passed); a stop wins over the others.
  std::pair<Kind, std::optional<Error>> next(Duration limit = Duration::zero()) {
    std::unique_lock lock(mu_);
    auto any = [this] { return hangup_ || stop_ || served_.has_value(); };
    if (limit <= Duration::zero()) {
      cv_.wait(lock, any);
    } else if (!cv_.wait_for(lock, limit, any)) {
      return {Kind::kNone, std::nullopt};
    }
    if (stop_) return {Kind::kStop, std::nullopt};
    if (served_) return {Kind::kServed, served_};
    hangup_ = false;
    return {Kind::kHangup, std::nullopt};
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool hangup_ = false;          // guarded by mu_
  bool stop_ = false;            // guarded by mu_
  std::optional<Error> served_;  // guarded by mu_
};

Status shutdown(HttpServer& server, supervisor::Supervisor& process, const Logger& log) {
  log.info("shutting down");
  Context ctx = Context::background().withTimeout(kShutdownLimit);
  std::vector<Error> errors;
  if (Status s = process.Stop(ctx); !s) errors.push_back(s.error());
  if (Status s = server.shutdown(ctx); !s) errors.push_back(s.error());
  if (errors.empty()) return {};
  return fail(join(errors));
}

// The join password that locking the game sets: g_password of the
// configuration when it holds one, else a fresh random one.
std::string lockPassword(const etserver::Options& opts, const Logger& log) {
  std::map<std::string, std::string> cvars = etcfg::configCvars(opts);
  auto it = cvars.find("g_password");
  if (it != cvars.end() && !it->second.empty() && toLower(it->second) != "none") {
    return it->second;
  }
  log.info("no g_password in the config: lock uses a generated password");
  return randomHex(4);
}

// Tells the service manager, when there is one; a failure is logged once.
class Told {
 public:
  explicit Told(const Logger& log) : log_(log) {}
  void operator()(const Status& s) {
    if (s || warned_) return;
    warned_ = true;
    log_.warn("tell the service manager", {{"err", s.error()}});
  }

 private:
  const Logger& log_;
  bool warned_ = false;
};

Status listenAndServe(Events& events, const Handler& handler,
                      const std::function<httpserver::Lane(const httpserver::Request&)>& lanes,
                      Listener& listener, supervisor::Supervisor& process,
                      const std::string& rcon_password, const std::string& lock_password,
                      const Logger& log, const ServeFlags& flags, const notify::Notifier& notifier,
                      const Alerting& alerting,
                      const std::function<bool(std::string_view)>& trusted_peer,
                      const std::shared_ptr<history::History>& history) {
  ServeOptions options;
  options.tlsCert = flags.tlsCert;
  options.tlsKey = flags.tlsKey;
  options.quick = quickAPIRequest;
  options.limits.connections = httpConnections(softDescriptorLimit());
  options.hosts = flags.hosts;
  options.trustedPeer = trusted_peer;
  options.logger = log.with("component", "http");
  options.lane = lanes;
  Told told(log);
  auto serveListener = [&] {
    log.info("API listening", {{"addr", listener.address()}, {"tls", !flags.tlsCert.empty()}});
    std::unique_ptr<HttpServer> serving =
        HttpServer::serveOn(handler, listener, options, [&](Error e) { events.served(e); });
    told(notifier.ready());
    return serving;
  };
  std::unique_ptr<HttpServer> server = serveListener();
  // The history's writer lets the file go right before the exec.
  handover::Hooks hooks;
  if (history) {
    hooks.release = [history] { history->Close(); };
    hooks.reclaim = [history] { history->Reopen(); };
  }
  while (true) {
    // The watchdog hears from this loop: it pings only while the loop
    // turns and the supervisor answers.
    auto [kind, err] = events.next(notifier.watchdogInterval());
    switch (kind) {
      case Events::Kind::kNone:
        (void)process.Status();
        told(notifier.ping());
        break;
      case Events::Kind::kHangup: {
        told(notifier.reloading());
        Result<std::optional<Listener>> next =
            handover::run(process, rcon_password, lock_password, log, server, listener, hooks);
        if (!next) {
          alerting.watch->HandoverFailed(next.error());
          (void)alerting.sender->Drain(Context::background().withTimeout(kAlertDrainLimit));
          (void)process.Stop(Context::background());
          return fail(wrap(next.error(), "listener after a failed handover"));
        }
        alerting.watch->HandoverFailed(Error("the running copy goes on; its log tells why"));
        if (*next) {
          listener = std::move(**next);
          server = serveListener();
        } else {
          told(notifier.ready());  // the old copy goes on serving
        }
        break;
      }
      case Events::Kind::kStop:
        told(notifier.stopping());
        return shutdown(*server, process, log);
      case Events::Kind::kServed:
        (void)process.Stop(Context::background());
        return fail(*err);
    }
  }
}

}  // namespace

Status run(const std::vector<std::string>& extra, const Logger& log, const ServeFlags& flags,
           const Getenv& getenv) {
  Result<Settled> settled = settle(extra, flags, getenv);
  if (!settled) return fail(settled.error());
  const etserver::Options& opts = settled->opts;
  Result<std::shared_ptr<auth::Service>> sessions = newSessions(log, flags);
  if (!sessions) return fail(sessions.error());
  Result<std::optional<handover::TakenOver>> taken = handover::takeOver();
  if (!taken) return fail(taken.error());
  if (Status s = settleSecrets(*settled, flags, getenv); !s) return s;
  // The game taken over already has the previous copy's password.
  const std::string password = *taken ? (*taken)->State.RconPassword : settled->rconPassword;

  log.info("zarvo starting", {{"version", kVersion},
                              {"listen", flags.listen},
                              {"et", opts.BinaryPath()},
                              {"mod", opts.Mod},
                              {"port", opts.Port}});
  // Before anything else is opened: many clients must not starve the game's
  // poll, its console or the state files of descriptors.
  if (Result<DescriptorLimit> fds = raiseDescriptorLimit(); !fds) {
    log.warn("raise the descriptor limit", {{"err", fds.error()}});
  } else {
    httpserver::Limits http;  // the connections served: the lower of descriptors and memory
    http.connections = httpConnections(fds->soft);
    log.info(
        "descriptor limit",
        {{"was", fds->before}, {"now", fds->soft}, {"http_connections", http.connectionCap()}});
  }

  // A game that an earlier zarvo, killed without a chance to stop it, left
  // running holds the port: it is stopped before the checks.
  if (!*taken) {
    if (Status s = supervisor::stopLeftover(opts.Home + "/" + supervisor::kGameFileName, 10s,
                                            log.with("component", "supervisor"));
        !s) {
      return fail(s.error());
    }
  }

  Result<Alerting> alerting = newAlerting(flags, opts, log);
  if (!alerting) return fail(alerting.error());
  preflight::Checker checker;
  if (Status s = checkInstall(checker, opts, taken->has_value(), log, flags, *alerting); !s) {
    return s;
  }

  Result<Components> built = build(*settled, checker, password, log, flags, getenv, *alerting);
  if (!built) return fail(built.error());
  const Components& c = *built;
  const std::string lock_password = *taken ? (*taken)->State.LockPassword : lockPassword(opts, log);
  auto api = std::make_shared<api::API>(
      apiConfig(c, *settled, *sessions, checker, lock_password, log, flags));
  Handler handler = api->Handler();

  auto [service, cancel] = Context::background().withCancel();
  Events events;
  SignalWatcher signals(
      [&events, cancel = cancel] {
        cancel();
        events.stop();
      },
      [&events] { events.hangup(); });

  std::vector<std::jthread> tasks;
  tasks.emplace_back([game = c.game, service = service] { game->Run(service); });
  tasks.emplace_back([registry = c.registry, service = service] { registry->Run(service); });
  tasks.emplace_back([bans = c.bans, service = service] { bans->Run(service, 30s); });
  tasks.emplace_back([map_starts = c.map_starts, service = service] { map_starts->Run(service); });
  tasks.emplace_back([bans = c.bans, service = service] { bans->RunKicks(service); });
  tasks.emplace_back([api, service = service] { api->Track(service, 30s); });
  tasks.emplace_back([hub = c.hub, service = service] { hub->Run(service); });
  tasks.emplace_back([hub = c.hub, process = c.process, game = c.game, service = service] {
    events::Watch(*hub, process, game).Run(service, 250ms);
  });
  if (c.daily) tasks.emplace_back([daily = c.daily, service = service] { daily->Run(service); });
  if (c.history_feed) {
    tasks.emplace_back([feed = c.history_feed, service = service] { feed->Run(service); });
  }
  // Run before the tasks are joined: whatever way run ends, the tasks see
  // the service end and return.
  ScopeExit end_tasks([cancel = cancel] { cancel(); });

  Result<Listener> listening = listener(*taken, flags);
  if (!listening) return fail(listening.error());
  if (Status launched = launch(*c.process, *taken, opts, flags); !launched) {
    listening->close();
    return fail(launched.error());
  }
  // The download server, once, in the background: a server that never
  // answers must not keep the API away.
  tasks.emplace_back([log, url = flags.downloadURL, opts, service = service] {
    preflight::Report downloads;
    downloads.results = checkDownloads(service, newDownloadChecker(), url, opts);
    logReport(log, downloads);
  });
  // A game taken over runs already: one poll before serving, so that the
  // probe does not call it down for want of one. Clients wait in the
  // listener's backlog meanwhile (a poll takes at most two seconds).
  if (*taken && (*taken)->State.Supervisor.PID != 0) c.game->Poll(service);
  notify::Notifier notifier = notify::Notifier::fromEnvironment(
      [&getenv](const char* name) -> std::optional<std::string> {
        std::string value = getenv(name);
        if (value.empty()) return std::nullopt;
        return value;
      },
      ::getpid());
  return listenAndServe(events, handler, api->Lanes(), *listening, *c.process, password,
                        lock_password, log, flags, notifier, *alerting, settled->trustedPeer,
                        c.history);
}

int serve(const std::vector<std::string>& args, const Io& io) {
  // Before any thread exists, so that every thread inherits the mask and
  // only the signal watcher takes SIGINT, SIGTERM and SIGHUP.
  blockSignals();
  FlagSet fs("serve", io.err);
  ServeFlags flags;
  registerServeFlags(fs, flags);
  FlagParse parsed = fs.parse(args);
  if (!parsed.ok()) return parsed.exitStatus();
  Logger log(std::make_shared<StreamLogSink>(io.err),
             flags.debug ? LogLevel::kDebug : LogLevel::kInfo);
  Status status = run(fs.args(), log, flags, io.getenv);
  if (!status) {
    log.error("zarvo", {{"err", status.error()}});
    return 1;
  }
  return 0;
}

}  // namespace zarvo::app
