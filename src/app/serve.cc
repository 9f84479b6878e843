#include "app/serve.h"

#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "addrbook/book.h"
#include "api/api.h"
#include "app/admin_console.h"
#include "app/cli.h"
#include "app/downloads.h"
#include "app/handover.h"
#include "app/http_server.h"
#include "app/mod_switch.h"
#include "app/relay_switch.h"
#include "app/signals.h"
#include "auth/service.h"
#include "bans/manager.h"
#include "bans/records.h"
#include "base/flags.h"
#include "base/netaddr.h"
#include "base/random.h"
#include "base/text.h"
#include "control/kept_file.h"
#include "etcfg/config.h"
#include "masters/checker.h"
#include "monitor/monitor.h"
#include "preflight/checker.h"
#include "procstat/sampler.h"
#include "restart/checker.h"
#include "supervisor/supervisor.h"
#include "web/webfiles.h"

extern char** environ;

namespace zarvo::app {

using namespace std::chrono_literals;

namespace {

constexpr Duration kShutdownLimit = 45s;

// What run has settled before it builds the components.
struct Settled {
  etserver::Options opts;
  Engine engine;
  std::string token;
  std::string rconPassword;  // never logged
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
  return Settled{opts->first, opts->second, *token, ""};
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

// The engine's environment: ours, with LD_LIBRARY_PATH set to the base
// folder in place of an inherited value.
std::vector<std::string> engineEnvironment(const std::string& base) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    if (!entry.starts_with("LD_LIBRARY_PATH=")) env.emplace_back(entry);
  }
  env.push_back("LD_LIBRARY_PATH=" + base);
  return env;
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
    const ServeFlags& flags) {
  supervisor::Config cfg;
  cfg.Command = [current] {
    etserver::Options opts = current();
    return supervisor::ProcessSpec{opts.BinaryPath(), opts.Args(), opts.Base,
                                   engineEnvironment(opts.Base)};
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
  if (flags.echo) cfg.Echo = supervisor::fdWriter(STDERR_FILENO);
  cfg.OnLine = std::move(on_line);
  cfg.TailSize = 1000;
  cfg.StopTimeout = 10s;
  cfg.MinBackoff = 1s;
  cfg.MaxBackoff = 60s;
  cfg.Logger = sup_log;
  return std::make_shared<supervisor::Supervisor>(std::move(cfg));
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

  enum class Kind { kHangup, kStop, kServed };
  // Waits for the next event; a stop wins over the others.
  std::pair<Kind, std::optional<Error>> next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return hangup_ || stop_ || served_; });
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

Status listenAndServe(Events& events, const Handler& handler, Listener& listener,
                      supervisor::Supervisor& process, const std::string& rcon_password,
                      const std::string& lock_password, const Logger& log,
                      const ServeFlags& flags) {
  ServeOptions options{flags.tlsCert, flags.tlsKey, {}};
  auto serveListener = [&] {
    log.info("API listening", {{"addr", listener.address()}, {"tls", !flags.tlsCert.empty()}});
    return HttpServer::serveOn(handler, listener, options, [&](Error e) { events.served(e); });
  };
  std::unique_ptr<HttpServer> server = serveListener();
  while (true) {
    auto [kind, err] = events.next();
    switch (kind) {
      case Events::Kind::kHangup: {
        Result<std::optional<Listener>> next =
            handover::run(process, rcon_password, lock_password, log, server, listener);
        if (!next) {
          (void)process.Stop(Context::background());
          return fail(wrap(next.error(), "listener after a failed handover"));
        }
        if (*next) {
          listener = std::move(**next);
          server = serveListener();
        }
        break;
      }
      case Events::Kind::kStop:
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

  auth::SessionsConfig sessions_cfg;
  sessions_cfg.users_file = flags.usersFile;
  sessions_cfg.session_key_file = flags.sessionKey;
  sessions_cfg.ttl = flags.sessionTTL;
  Result<std::unique_ptr<auth::Service>> sessions = auth::newSessions(sessions_cfg, log);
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

  preflight::Checker checker;
  if (!*taken && !opts.Mod.empty()) {
    preflight::Report report = checker.Run({}, opts);
    logReport(log, report);
    if (report.Failed() && !flags.noAutostart) {
      return fail(wrapAs(report.Err().error(),
                         "preflight failed, fix the install or run with --no-autostart:\n" +
                             report.Err().error().message()));
    }
  }

  std::shared_ptr<etproto::GameClient> client = makeClient(settled->engine.client);

  monitor::Config mon_cfg;
  mon_cfg.Client = std::make_shared<monitor::GameClientQueries>(*client);
  mon_cfg.Addr = opts.QueryAddr();
  mon_cfg.RconPassword = [password] { return password; };
  mon_cfg.PollInterval = flags.pollEvery;
  mon_cfg.PlayersTTL = 2s;
  mon_cfg.Logger = log.with("component", "monitor");
  auto game = std::make_shared<monitor::Monitor>(std::move(mon_cfg));

  // The launch options and the mod's components, as the mod switch holds
  // them now.
  auto mods = std::make_shared<ModSwitch>(
      [checker](const preflight::Options& check, const etserver::Options& launch) {
        return checker.Run(check, launch);
      },
      log, opts);
  std::function<etserver::Options()> current = [mods] { return mods->Options(); };

  // The engine executes the kept file last at every launch: it must exist.
  if (!opts.Kept.empty()) {
    if (Status s = control::KeptFile(opts.KeptPath()).Ensure(); !s) {
      log.warn("config kept by zarvo: the server's name and the game type can't be set",
               {{"path", opts.KeptPath()}, {"err", s.error()}});
    }
  }

  supervisor::LineFunc on_line = [client, game](std::string_view line) {
    game->ConsoleLine(client->ConsoleLine(line));
  };
  std::shared_ptr<supervisor::Supervisor> process =
      newSupervisor(current, checker, password, on_line, log, flags);
  auto console = std::make_shared<AdminConsole>(client, opts.QueryAddr(), password, *process);
  mods->attach(console, process);

  Result<std::shared_ptr<RelaySwitch>> relay_switch =
      newRelaySwitch(console, opts.Port, log, flags, getenv);
  if (!relay_switch) return fail(relay_switch.error());
  std::shared_ptr<RelaySwitch> relays = std::move(*relay_switch);

  addrbook::Config book_cfg;
  book_cfg.Path = flags.addresses;
  book_cfg.Keep = flags.addrKeep;
  Result<std::unique_ptr<addrbook::Book>> book = addrbook::Load(std::move(book_cfg));
  if (!book) return fail(wrap(book.error(), "--addresses-file"));
  std::shared_ptr<addrbook::Book> addresses = std::move(*book);

  Result<std::unique_ptr<bans::Records>> records =
      bans::LoadRecords(opts.Home + "/" + std::string(bans::kFileName));
  if (!records) return fail(wrap(records.error(), "bans"));
  std::shared_ptr<bans::Records> ban_records = std::move(*records);
  bans::Config bans_cfg;
  bans_cfg.Game = [mods] { return mods->Bans(); };
  bans_cfg.Relay = [relays]() -> std::shared_ptr<bans::RelayBans> { return relays->Relay(); };
  bans_cfg.Records = ban_records.get();
  bans_cfg.Launch = [process] { return launchID(*process); };
  bans_cfg.Mod = [mods] { return mods->Current(); };
  bans_cfg.Logger = log.with("component", "bans");
  auto ban_manager = std::make_shared<bans::Manager>(std::move(bans_cfg));
  // Weak: the manager holds the relay switch already.
  relays->setSynced([weak = std::weak_ptr(ban_manager)](const Context& ctx) {
    if (auto manager = weak.lock()) (void)manager->SyncRelay(ctx);
  });

  masters::Config masters_cfg;
  masters_cfg.Client = std::make_shared<masters::UDPClient>();
  masters_cfg.Resolve = masters::ResolveIPv4;
  masters_cfg.Masters = masterList(flags);
  // The address the relay holds for the server, else the flag's.
  masters_cfg.Public = [relays, public_addr = flags.publicAddr] {
    std::string held = relays->Public();
    return held.empty() ? public_addr : held;
  };
  masters_cfg.Interval = flags.mastersEvery;
  masters_cfg.Timeout = 10s;
  masters_cfg.Logger = log.with("component", "masters");
  auto registry = std::make_shared<masters::Checker>(std::move(masters_cfg));

  api::Config api_cfg;
  api_cfg.Version = std::string(kVersion);
  api_cfg.Token = settled->token;
  api_cfg.Sessions = std::shared_ptr<auth::Service>(std::move(*sessions));
  api_cfg.SecureCookie = !flags.insecure;
  api_cfg.UI =
      std::make_shared<const api::FileTree>(api::FileTree::of(web::EmbeddedFiles()).Sub("static"));
  api_cfg.Process = process;
  api_cfg.Mods = mods;
  api_cfg.Bans = ban_manager;
  api_cfg.Addresses = addresses;
  api_cfg.RelayConfig = relays;
  api_cfg.Relay = [relays]() -> std::shared_ptr<relay::Tunnels> { return relays->Relay(); };
  api_cfg.Admin = [mods] { return mods->Admin(); };
  api_cfg.Control = [mods]() -> std::shared_ptr<control::GameControl> { return mods->Control(); };
  api_cfg.Game = game;
  api_cfg.Registry = registry;
  auto sampler =
      std::make_shared<procstat::Sampler>("/proc", [] { return std::chrono::steady_clock::now(); });
  api_cfg.Resources = sampler;
  api_cfg.Restart = std::make_shared<restart::Checker>(
      current, [process] { return process->Status(); }, sampler);
  api_cfg.LockPassword = *taken ? (*taken)->State.LockPassword : lockPassword(opts, log);
  const std::string lock_password = api_cfg.LockPassword;
  api_cfg.Check = [checker, current](const preflight::Options& check_opts) {
    return checker.Run(check_opts, current());
  };
  api_cfg.DownloadURL = downloadLink(flags.downloadURL, opts);
  api_cfg.CheckDownloads = [flag = flags.downloadURL, current](const Context& ctx) {
    preflight::Report report;
    report.results = checkDownloads(ctx, newDownloadChecker(), flag, current());
    return report;
  };
  api_cfg.Logger = log.with("component", "api");
  if (settled->token.empty() && !api_cfg.Sessions) {
    log.warn(
        "neither --users-file nor --token-file / $ZARVO_TOKEN: control endpoints and player "
        "data disabled");
  }
  auto api = std::make_shared<api::API>(std::move(api_cfg));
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
  tasks.emplace_back([game, service = service] { game->Run(service); });
  tasks.emplace_back([registry, service = service] { registry->Run(service); });
  tasks.emplace_back([ban_manager, service = service] { ban_manager->Run(service, 30s); });
  // Destroyed before the tasks: whatever way run ends, the tasks see the
  // service end and return before they are joined.
  std::unique_ptr<void, std::function<void(void*)>> end_tasks(
      reinterpret_cast<void*>(1), [cancel = cancel](void*) { cancel(); });

  // The download server, once; the start waits for it.
  {
    preflight::Report downloads;
    downloads.results = checkDownloads(service, newDownloadChecker(), flags.downloadURL, opts);
    logReport(log, downloads);
  }

  Result<Listener> listener = *taken && (*taken)->Listener
                                  ? Result<Listener>(std::move(*(*taken)->Listener))
                                  : Listener::open(flags.listen);
  if (!listener) return fail(listener.error());

  Status launched;
  if (*taken) {
    supervisor::Handoff state = (*taken)->State.Supervisor;
    if (state.PID == 0 && !flags.noAutostart) state.WantRunning = true;
    launched = process->Adopt((*taken)->Stdin, (*taken)->Output, state);
  } else if (!flags.noAutostart && !opts.Mod.empty()) {
    launched = process->Start();
  }
  if (!launched) {
    listener->close();
    return fail(launched.error());
  }
  return listenAndServe(events, handler, *listener, *process, password, lock_password, log, flags);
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
