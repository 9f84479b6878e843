// Creating, waiting for and reaping the game process. Private to the
// supervisor.
#pragma once

#include <sys/types.h>

#include "base/error.h"
#include "supervisor/supervisor.h"

namespace zarvo::supervisor {

// Starts `spec` in a new process group whose id is its process id, with
// `stdin_fd` as its standard input and `output_fd` as both its standard
// output and error. Every other descriptor is closed in the child, the
// signal mask is emptied and every signal has its default action. Errors:
// "start <path>: <reason>" (a missing program included: the start is
// complete only once the program runs).
Result<pid_t> spawnProcess(const ProcessSpec& spec, int stdin_fd, int output_fd);

// Waits until the child `pid` has exited, leaving it waitable (not reaped).
// Retries when interrupted by a signal.
zarvo::Status waitExited(pid_t pid);

// Reaps the exited child `pid` without waiting and returns its wait status.
// Error when it has not exited or cannot be reaped.
Result<int> reapExited(pid_t pid);

}  // namespace zarvo::supervisor
