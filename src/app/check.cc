#include <ostream>

#include "app/cli.h"
#include "app/server_flags.h"
#include "base/flags.h"

namespace zarvo::app {

int check(const std::vector<std::string>& args, const Io& io) {
  FlagSet fs("check", io.err);
  ServerFlags flags;
  registerServerFlags(fs, flags);
  std::string public_addr, download_url;
  std::vector<std::string> masters;
  bool skip_port = false;
  fs.text("public-addr", &public_addr,
          "server address as the masters see it (host:port): also check the registration");
  fs.list("master", &masters, "master server host:port, repeatable");
  fs.boolean("skip-port", &skip_port,
             "don't check the UDP port is free (server already running)");
  fs.text("download-url", &download_url,
          "HTTP download server base URL, pk3 checked at <url>/<mod or etmain>/<file>.pk3 "
          "(default: sv_wwwBaseURL from the config)");
  FlagParse parsed = fs.parse(args);
  if (!parsed.ok()) return parsed.exitStatus();
  Result<std::pair<etserver::Options, Engine>> opts = options(flags, fs.args());
  if (!opts) {
    io.err << opts.error().message() << "\n";
    return 2;
  }
  io.err << "check: the install checks are not built into this version yet\n";
  return 1;
}

}  // namespace zarvo::app
