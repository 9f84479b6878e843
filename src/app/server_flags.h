// The flags of `serve` and `check`, and the values the service is built
// from: the launch options, the API token, the remote-console password.
#pragma once

#include <string>
#include <vector>

#include "app/engines.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/flags.h"
#include "etserver/options.h"

namespace zarvo::app {

// The flags describing the game installation, shared by `serve` and `check`.
struct ServerFlags {
  etserver::Options opts;         // flag values over the launch defaults
  std::vector<std::string> sets;  // raw --set values, in order
  std::string engine = "etlegacy";
  std::string binary;
  const FlagSet* fs = nullptr;  // where they were registered, for isSet
};

// The flags of `serve`: the server flags and the service's own.
struct ServeFlags {
  ServerFlags server;
  std::string listen = "127.0.0.1:8080";
  // The names the API answers to (a request for another Host gets 421);
  // none: any.
  std::vector<std::string> hosts;
  // Address blocks of the reverse proxies whose X-Forwarded-For and
  // X-Real-IP name the client.
  std::vector<std::string> trustedProxies;
  std::string tlsCert, tlsKey, tokenFile, usersFile, sessionKey;
  Duration sessionTTL = std::chrono::hours(12);
  bool insecure = false;
  std::string rconFile, publicAddr, downloadURL, relayURL, relayToken, relayFile, relayKeyFile;
  int relayPort = 0;
  std::string relayGameAddr, addresses;
  Duration addrKeep = std::chrono::hours(720);
  std::vector<std::string> masters;
  Duration mastersEvery = std::chrono::minutes(5);
  Duration pollEvery = std::chrono::seconds(5);
  // The supervisor's wait after "quit" and after SIGTERM, and the bounds of
  // its relaunch delay.
  Duration stopTimeout = std::chrono::seconds(10);
  Duration minBackoff = std::chrono::seconds(1);
  Duration maxBackoff = std::chrono::seconds(60);
  std::string logDir;
  int logKeep = 20;
  bool echo = false, noAutostart = false, debug = false;
  // The audit trail's file size before rotation, and the files kept (0: no
  // trail).
  int auditMaxBytes = 5 * 1024 * 1024;
  int auditFiles = 5;
  // Days of history kept in <et-home>/history.db (0: none kept).
  int historyDays = 90;
  // GET /metrics without the bearer token.
  bool metricsPublic = false;
  // Alerts and the daily restart.
  std::vector<std::string> alertWebhooks;
  int alertUnanswered = 12;
  std::string restartAt;
  Duration restartPostponeMax = std::chrono::hours(2);
};

// Registers the server flags on `fs` in their fixed order, bound to `f`.
// `f` and `fs` must outlive the parse.
void registerServerFlags(FlagSet& fs, ServerFlags& f);
// Registers the server flags, then the serve flags.
void registerServeFlags(FlagSet& fs, ServeFlags& f);

// The master servers to use: the --master values, else the two defaults.
std::vector<std::string> masterList(const ServeFlags& f);

// Whether the flag of that name was given on the command line.
bool isSet(const ServerFlags& f, std::string_view name);

// The launch options of the flags and the extra arguments, with the engine
// row: the engine's binary and cvars, the mod picked among those installed
// (the web interface's choice in <home>/mod first), the --set values after
// the engine's cvars. Errors: engineNamed's, "chosen mod: %w", "--set %w".
Result<std::pair<etserver::Options, Engine>> options(const ServerFlags& f,
                                                     const std::vector<std::string>& extra);

}  // namespace zarvo::app
