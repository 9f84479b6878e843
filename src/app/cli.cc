/*
 * Chooses a command by the first argument and hands it the ones that follow. Text the user asked
 * for goes to the output stream with status 0; usage shown because the command is missing or
 * unknown goes to the error stream with status 2, so a script can tell the two apart.
 */
#include "app/cli.h"

#include <fmt/format.h>

#include <ostream>

namespace zarvo::app {

std::string usage() {
  return fmt::format(
      "zarvo {}: Wolfenstein: Enemy Territory server supervisor + HTTP API\n\n"
      "Usage:\n"
      "  zarvo serve [flags] [-- extra etded arguments]   launch etded, serve the API\n"
      "  zarvo check [flags]                              check the install, exit 1 on failure\n"
      "  zarvo passwd [--force] --users-file <file> <user>  add a UI user or change their "
      "password\n"
      "  zarvo version\n\n"
      "Run \"zarvo <command> -h\" for the flags.\n",
      kVersion);
}

int Main(const std::vector<std::string>& args, const Io& io) {
  if (args.empty()) {
    io.err << usage();
    return 2;
  }
  const std::string& command = args.front();
  // begin() + 1 is valid because the empty case has returned above; for `zarvo serve` alone, rest
  // is empty.
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "help" || command == "--help") {
    io.out << usage();
    return 0;
  }
  if (command == "-v" || command == "version" || command == "--version") {
    io.out << kVersion << "\n";
    return 0;
  }
  if (command == "serve") return serve(rest, io);
  if (command == "check") return check(rest, io);
  if (command == "passwd") return passwd(rest, io);
  // {:?} quotes and escapes the word, so a trailing blank or a control character in it can be
  // seen.
  io.err << fmt::format("unknown command {:?}\n\n", command) << usage();
  return 2;
}

}  // namespace zarvo::app
