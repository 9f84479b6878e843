// The `serve` command's assembly: turns the parsed flags into the running
// service.
#pragma once

#include <string>
#include <vector>

#include "app/secrets.h"
#include "app/server_flags.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::app {

// Runs the service until it is told to stop; the error that ended it, or
// success after a clean shutdown.
Status run(const std::vector<std::string>& extra, const Logger& log, const ServeFlags& flags,
           const Getenv& getenv);

}  // namespace zarvo::app
