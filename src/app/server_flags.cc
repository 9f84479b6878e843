/*
 * Binds command-line flags to the fields of ServerFlags and ServeFlags, then turns the parsed
 * values into the options and engine a server is launched with. Registration comes first and hands
 * the flag set pointers into the caller's struct; once parsing has filled the fields, options()
 * resolves what needs a lookup or a check: engine, mod, binary and cvars. The structs also
 * remember their flag set, so later code can tell a flag that was given from one left at its
 * default.
 */
#include "app/server_flags.h"

#include <fmt/format.h>

#include "etserver/masters.h"
#include "mods/mods.h"

namespace zarvo::app {

// Flags that need no further work write straight into f.opts, while engine, binary and sets stay
// in f as raw text until options() resolves them. The flag set keeps the addresses of these
// fields, so f must stay where it is until parsing is done.
void registerServerFlags(FlagSet& fs, ServerFlags& f) {
  etserver::Options& o = f.opts;
  fs.text("et-base", &o.Base, "fs_basepath: the engine binary and etmain");
  fs.text("et-home", &o.Home, "fs_homepath: mod folder, omni-bot, logs");
  // Only the name is stored here. options() looks it up with engineNamed and returns the error for
  // a name that has no engine.
  fs.text("engine", &f.engine,
          "server engine: " + engineNames() +
              " (etlegacy64: ET: Legacy's 64-bit build, running the mods' qagame.mp.x86_64.so)");
  fs.text("binary", &f.binary,
          "server binary, relative to --et-base or absolute (default: the engine's, etded.x86, "
          "etlded.i386, etlded.x86_64)");
  // This holds the flag's value only. options() passes it to pickMod as one candidate and
  // overwrites Mod with the result in its own copy.
  fs.text("mod", &o.Mod,
          "fs_game when no mod was chosen in the UI (<et-home>/mod); not installed: the first "
          "one found");
  fs.text("ip", &o.IP, "net_ip: address to bind (default all)");
  fs.integer("port", &o.Port, "net_port");
  fs.text("config", &o.Config, "config exec'd at startup");
  fs.integer("hunkmegs", &o.HunkMegs, "com_hunkmegs");
  fs.integer("zonemegs", &o.ZoneMegs, "com_zonemegs");
  fs.boolean("punkbuster", &o.PunkBuster, "sv_punkbuster");
  fs.boolean("heartbeat", &o.Heartbeat,
             "etded heartbeats the masters itself (dedicated 2); default: never (dedicated 1), "
             "tunsko does it");
  fs.text("omnibot-path", &o.OmnibotPath,
          "omni-bot folder, enables omnibot (empty: no bots; the default only when installed "
          "there)");
  // Kept as raw text and parsed one by one in options(), so a malformed entry is reported there
  // and not while the flags are read.
  fs.list("set", &f.sets, "cvar=value applied after --config, repeatable (e.g. --set sv_master1=)");
  // isSet() asks this flag set later, so fs has to outlive f and every copy made of it.
  f.fs = &fs;
}

// Registers the server flags in the same flag set, so f.server.fs also points to it. Defaults that
// the help texts derive from another flag, such as <users-file>.key, are not computed here: the
// field just keeps the value it has.
void registerServeFlags(FlagSet& fs, ServeFlags& f) {
  registerServerFlags(fs, f.server);
  fs.text("listen", &f.listen, "HTTP API and UI address");
  fs.list("host", &f.hosts,
          "name the API and UI answer to (the Host header, port and case aside), repeatable; "
          "others get 421 (default: any; set it on a public server, against DNS rebinding)");
  fs.list("trusted-proxy", &f.trustedProxies,
          "CIDR of a reverse proxy (e.g. 127.0.0.1/32 for nginx on this host), repeatable; the "
          "client of its requests is the one its X-Forwarded-For or X-Real-IP names (default: "
          "none, those headers are ignored)");
  fs.text("tls-cert", &f.tlsCert,
          "TLS certificate (PEM): serve HTTPS; default HTTP, e.g. behind a reverse proxy");
  fs.text("tls-key", &f.tlsKey, "TLS private key (PEM), with --tls-cert");
  fs.text("token-file", &f.tokenFile,
          "file holding the API bearer token for scripts (or $ZARVO_TOKEN)");
  fs.text("users-file", &f.usersFile,
          "UI users file, \"user:hash\" lines written by \"zarvo passwd\"; enables login");
  fs.text("session-key-file", &f.sessionKey,
          "session signing key, created when missing (default <users-file>.key)");
  fs.duration("session-ttl", &f.sessionTTL, "UI session lifetime");
  fs.boolean("insecure-cookie", &f.insecure,
             "send the session cookie over plain HTTP too (tests only: default, HTTPS only, the "
             "reverse proxy's or --tls-cert)");
  fs.text("rcon-password-file", &f.rconFile,
          "file holding the rcon password (or $ZARVO_RCON_PASSWORD); default: random, set "
          "through the console");
  fs.text("public-addr", &f.publicAddr,
          "server address as the masters see it (host:port, the tunsko front); enables the "
          "masters check");
  fs.text("download-url", &f.downloadURL,
          "HTTP download server base URL, pk3 checked at <url>/<mod or etmain>/<file>.pk3 "
          "(default: sv_wwwBaseURL from the config)");
  fs.text("relay-url", &f.relayURL,
          "tunsko's control API (http://<tunnel address>:<port>): zarvo registers the server "
          "there (public port, masters), real player addresses, bans");
  fs.text("relay-token-file", &f.relayToken,
          "file holding tunsko's token, to register with (or $ZARVO_RELAY_TOKEN)");
  fs.text("relay-file", &f.relayFile,
          "where the relay set from the UI is kept, over --relay-url (default <users-file "
          "dir>/relay; none without --users-file: flags only)");
  fs.text("relay-key-file", &f.relayKeyFile,
          "zarvo's key on tunsko, created when missing (default <users-file dir>/relay-key; none "
          "without --users-file: a new key at each start)");
  fs.integer("relay-port", &f.relayPort,
             "public port asked to tunsko (default: the port of --public-addr, else 27960)");
  fs.text("relay-game-addr", &f.relayGameAddr,
          "the ET server's IP address as tunsko sees it (default: the address zarvo calls "
          "tunsko from)");
  fs.text("addresses-file", &f.addresses,
          "last real address of each player, to ban one who left (default: memory only)");
  fs.duration("addresses-keep", &f.addrKeep, "how long a player's last address is kept");
  // The help text is built from the same list that masterList() falls back to, so the two can't
  // drift apart.
  fs.list("master", &f.masters,
          fmt::format("master server host:port, repeatable (default: {})",
                      fmt::join(etserver::kDefaultMasters, ", ")));
  fs.duration("masters-interval", &f.mastersEvery, "masters check interval");
  fs.duration("poll-interval", &f.pollEvery, "ET server getstatus interval");
  fs.duration("stop-timeout", &f.stopTimeout,
              "wait for etded to exit after quit, then after SIGTERM, before the next signal");
  fs.duration("backoff-min", &f.minBackoff, "first delay before relaunching a crashed etded");
  fs.duration("backoff-max", &f.maxBackoff, "longest delay before relaunching a crashed etded");
  fs.text("log-dir", &f.logDir, "console log files folder (default <et-home>/logs)");
  fs.integer("log-keep", &f.logKeep, "console log files kept");
  fs.boolean("console-echo", &f.echo, "copy the ET console to stderr");
  fs.boolean("no-autostart", &f.noAutostart,
             "don't launch etded at startup (POST /api/v1/process/start)");
  fs.boolean("debug", &f.debug, "debug logs");
  fs.integer("audit-max-bytes", &f.auditMaxBytes,
             "size at which <et-home>/audit.log (changes made through the API and by admins in "
             "the game) is rotated");
  fs.integer("audit-files", &f.auditFiles, "audit files kept, the current one included (0: none)");
  fs.integer("history-days", &f.historyDays,
             "days of players' sessions and server samples kept in <et-home>/history.db (0: no "
             "history)");
  fs.boolean("metrics-public", &f.metricsPublic,
             "serve GET /metrics (Prometheus) without the bearer token");
  fs.list("alert-webhook", &f.alertWebhooks,
          "http(s) URL told of crashes and outages, repeatable (also <et-home>/alerts.json)");
  fs.integer("alert-unanswered", &f.alertUnanswered,
             "unanswered polls of a running game before an alert");
  // Stored as text: registration doesn't interpret the HH:MM form.
  fs.text("restart-at", &f.restartAt,
          "daily restart at this local time (HH:MM), once no human player is on");
  fs.duration("restart-postpone-max", &f.restartPostponeMax,
              "longest wait for the players to leave before the daily restart");
}

// Masters given by flag replace the defaults and are not added to them: a single --master a:1
// yields a list of just a:1.
std::vector<std::string> masterList(const ServeFlags& f) {
  if (!f.masters.empty()) return f.masters;
  return {etserver::kDefaultMasters.begin(), etserver::kDefaultMasters.end()};
}

// Tells a flag that was given from one left at its default, even when both hold the same value.
// The name has no dashes and must match the registration. Without a registered flag set the answer
// is false.
bool isSet(const ServerFlags& f, std::string_view name) {
  return f.fs != nullptr && f.fs->isSet(name);
}

namespace {

// The mod to run: the web interface's choice, the --mod flag, "legacy", or
// the first installed (one built for the engine's machine first); empty
// when none is installed.
Result<std::string> pickMod(const etserver::Options& opts) {
  // With Home at /srv/et the choice is read from /srv/et/mod. A failed load ends the start with an
  // error and does not fall through to the flag or the installed mods.
  mods::Choice choice{opts.Home + "/mod"};
  Result<std::string> chosen = choice.Load();
  if (!chosen) return fail(wrap(chosen.error(), "chosen mod"));
  return mods::Pick(*chosen, opts.Mod, mods::Discover(opts.Base, opts.Home), opts.Module());
}

}  // namespace

Result<std::pair<etserver::Options, Engine>> options(const ServerFlags& f,
                                                     const std::vector<std::string>& extra) {
  Result<Engine> engine = engineNamed(f.engine);
  if (!engine) return fail(engine.error());
  // Work on a copy: f stays as parsed, with Mod still the flag's value, so a later call resolves
  // the mod afresh from the same input.
  etserver::Options opts = f.opts;
  // Set before pickMod runs, because that calls Module() on these options to prefer a mod built
  // for the engine's machine.
  opts.EngineArch = engine->arch;
  opts.Extra = extra;
  // An explicit --omnibot-path makes the folder required, even if it repeats the default path.
  opts.OmnibotOptional = !isSet(f, "omnibot-path");
  Result<std::string> mod = pickMod(opts);
  if (!mod) return fail(mod.error());
  // Having no mod installed is not an error here: Mod is then empty in a successful result.
  opts.Mod = *mod;
  opts.Binary = f.binary.empty() ? engine->binary : f.binary;
  // The engine's cvars go in first and the user's follow in command-line order. Two engine entries
  // plus --set a=1 --set a=2 give four entries, with a=2 last; duplicates are kept.
  opts.Sets = engine->sets;
  for (const std::string& raw : f.sets) {
    Result<etserver::Set> set = etserver::ParseSet(raw);
    // The first bad entry ends the call, and its message gets the flag's name in front so the user
    // knows where to look.
    if (!set) return fail(wrapAs(set.error(), "--set " + set.error().message()));
    opts.Sets.push_back(*set);
  }
  return std::pair{opts, *engine};
}

}  // namespace zarvo::app
