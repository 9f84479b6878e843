// The game process as the rest of the program drives it: started, stopped,
// restarted, its state, a cvar set on its console, its last console lines.
// The supervisor implements it; the API and the mod switch take it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "supervisor/status.h"

namespace zarvo::supervisor {

// Every operation may be called from many threads at once.
class Process {
 public:
  virtual ~Process() = default;
  // Errors: ErrAlreadyRunning, ErrPreflightFailed and the platform's.
  virtual zarvo::Status Start() = 0;
  virtual zarvo::Status Stop(const Context& ctx) = 0;
  virtual zarvo::Status Restart(const Context& ctx) = 0;
  virtual supervisor::Status Status() const = 0;
  virtual zarvo::Status Set(std::string_view cvar, std::string_view value) = 0;
  // The last n console lines, oldest first (all of them for n <= 0).
  virtual std::vector<std::string> Tail(int n) const = 0;
};

}  // namespace zarvo::supervisor
