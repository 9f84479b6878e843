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

// A console command was sent but the game had not read it when the wait
// ended: it takes effect later, when the game reads it.
inline const ErrorKind ErrNotTaken{"the game has not read its console yet"};

// Every operation may be called from many threads at once.
class Process {
 public:
  virtual ~Process() = default;
  // Errors: ErrAlreadyRunning, ErrPreflightFailed and the platform's.
  virtual zarvo::Status Start() = 0;
  virtual zarvo::Status Stop(const Context& ctx) = 0;
  virtual zarvo::Status Restart(const Context& ctx) = 0;
  virtual supervisor::Status Status() const = 0;
  // Sets a cvar on the game's console, kept for the next starts too;
  // returns once the running game has read it. Errors: ErrNotTaken (sent,
  // not yet read), the console's.
  virtual zarvo::Status Set(std::string_view cvar, std::string_view value) = 0;
  // The last n console lines, oldest first (all of them for n <= 0).
  virtual std::vector<std::string> Tail(int n) const = 0;
};

// What the admin console needs of the game process: whether it runs, and
// a line on the game's input that the game has read. The supervisor
// implements it. Both may be called from many threads at once.
class GameInput {
 public:
  virtual ~GameInput() = default;
  virtual supervisor::Status Status() const = 0;
  // Writes `line` to the game's input and waits until the game has read
  // it. Errors: ErrNotRunning (supervisor.h), ErrNotTaken (sent, not yet
  // read), the platform's write errors.
  virtual zarvo::Status SendAndAwait(std::string_view line) = 0;
};

}  // namespace zarvo::supervisor
