#include "app/serve.h"

#include <memory>

#include "app/cli.h"
#include "base/flags.h"
#include "base/netaddr.h"

namespace zarvo::app {

namespace {

// What run has settled before it builds the components.
struct Settled {
  etserver::Options opts;
  Engine engine;
  std::string token;
  std::string rconPassword;  // never logged
};

Result<Settled> settle(const std::vector<std::string>& extra, const ServeFlags& flags,
                       const Getenv& getenv) {
  Result<std::pair<etserver::Options, Engine>> opts = options(flags.server, extra);
  if (!opts) return fail(opts.error());
  Result<std::string> token = secret(flags.tokenFile, "ZARVO_TOKEN", getenv);
  if (!token) return fail(wrap(token.error(), "token"));
  if (flags.tlsCert.empty() != flags.tlsKey.empty()) {
    return failf("--tls-cert and --tls-key go together");
  }
  Result<std::string> password = rconSecret(flags.rconFile, getenv);
  if (!password) return fail(wrap(password.error(), "rcon password"));
  if (!flags.publicAddr.empty()) {
    Result<HostPort> public_addr = splitHostPort(flags.publicAddr);
    if (!public_addr) return fail(wrap(public_addr.error(), "--public-addr"));
  }
  return Settled{opts->first, opts->second, *token, *password};
}

}  // namespace

Status run(const std::vector<std::string>& extra, const Logger& log, const ServeFlags& flags,
           const Getenv& getenv) {
  Result<Settled> settled = settle(extra, flags, getenv);
  if (!settled) return fail(settled.error());
  (void)log;
  // The supervisor, the game client and the API join here as they are built;
  // until then serve refuses rather than pretend to run the game.
  return failf("serve: launching the game is not built into this version yet");
}

int serve(const std::vector<std::string>& args, const Io& io) {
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
