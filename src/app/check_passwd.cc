/*
 * Turns the arguments of `check` and `passwd` into variables through a FlagSet that reports to the
 * error stream, and the outcome into an exit status. When parsing ends a command early the status
 * is the parser's own: 0 for -h, 2 for an unknown flag. Arguments that parse lead on to a message
 * on the error stream and a status of 2 or 1.
 */
#include <ostream>

#include "app/cli.h"
#include "app/server_flags.h"
#include "base/flags.h"

namespace zarvo::app {

int check(const std::vector<std::string>& args, const Io& io) {
  FlagSet fs("check", io.err);
  ServerFlags flags;
  // Registration ties the flags to these locals and parse fills them in, so it has to come before
  // parse, and the locals must outlive it.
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
  // Flags that parse one by one can still be refused here: `--engine quake` ends check with 2,
  // where serve gives 1 for the same value.
  Result<std::pair<etserver::Options, Engine>> opts = options(flags, fs.args());
  if (!opts) {
    io.err << opts.error().message() << "\n";
    return 2;
  }
  io.err << "check: the install checks are not built into this version yet\n";
  return 1;
}

int passwd(const std::vector<std::string>& args, const Io& io) {
  FlagSet fs("passwd", io.err);
  std::string users_file = "/etc/zarvo/users";
  bool force = false;
  fs.text("users-file", &users_file,
          "users file: the one given to serve's --users-file (default: the package's)");
  fs.boolean("force", &force, "accept a password shorter than 8 characters");
  FlagParse parsed = fs.parse(args);
  if (!parsed.ok()) return parsed.exitStatus();
  io.err << "passwd: user files are not built into this version yet\n";
  return 1;
}

}  // namespace zarvo::app
