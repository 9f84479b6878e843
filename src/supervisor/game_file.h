// The game file: the running game's process id and start time, kept in the
// home folder while the game runs, so that a program copy killed without a
// chance to stop its game (SIGKILL) lets the next one find that game, which
// still holds the server's port, and stop it before launching its own.
//
//   Status s = writeGameFile(path, pid);      // after each launch
//   removeGameFile(path, pid);                // after the game was reaped
//   Status s = stopLeftover(path, 10s, log);  // at start, before the checks
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::supervisor {

// The file's name in the home folder.
inline constexpr const char* kGameFileName = "zarvo-game";

// The process's start time in clock ticks since boot (the 22nd field of
// /proc/<pid>/stat); nothing when there is no such process.
std::optional<unsigned long long> processStartTicks(pid_t pid);

// Writes "<pid> <start ticks> <this program's pid>\n" to `path` (replaced
// atomically).
zarvo::Status writeGameFile(const std::string& path, pid_t pid);

// Removes `path` when it names `pid`.
void removeGameFile(const std::string& path, pid_t pid);

// The game `path` names, when that process still runs with the start time
// the file gives (a pid used again by another process does not count; a
// leader that has ended while other threads of it still hold its files and
// port counts as running) and
// the program copy that launched it is no longer its parent (else: "game
// <pid> is run by another zarvo (pid <p>)"): SIGTERM to its process group, then after `wait`
// SIGKILL, then a last `wait`; the file is removed unless the game outlived that. No file, or a
// file naming a process that has gone, is no error (the file is removed).
// Errors: a file that cannot be read or is malformed, and "game <pid> left
// running by an earlier zarvo did not stop".
zarvo::Status stopLeftover(const std::string& path, Duration wait, const Logger& log);

}  // namespace zarvo::supervisor
