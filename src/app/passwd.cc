#include <ostream>

#include "app/cli.h"
#include "base/flags.h"

namespace zarvo::app {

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
