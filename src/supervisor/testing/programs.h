// Small shell programs that stand in for the game in the supervisor's tests,
// and helpers to wait for what they do.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "supervisor/supervisor.h"

namespace zarvo::supervisor::testing {

// Echoes each input line as "got <line>"; "quit" ends it with status 0.
inline constexpr char kEchoProgram[] =
    "echo started; while read -r line; do echo \"got $line\"; "
    "[ \"$line\" = quit ] && exit 0; done";
// Ignores "quit"; SIGTERM ends it.
inline constexpr char kQuitIgnoringProgram[] = "echo ready; while read -r line; do :; done";
// Ignores "quit" and SIGTERM; only SIGKILL ends it.
inline constexpr char kStubbornProgram[] =
    "trap '' TERM; echo ready; while read -r line; do :; done";
// Exits at once with status 3.
inline constexpr char kCrashingProgram[] = "exit 3";
// Prints a line, then a last line without a line feed, and exits.
inline constexpr char kNoFinalLineFeedProgram[] = "printf 'first\\nno newline'";

// Runs `script` with /bin/sh.
inline ProcessSpec shell(const std::string& script, const std::string& dir = "") {
  return ProcessSpec{"/bin/sh", {"-c", script}, dir, std::nullopt};
}

// Polls `cond` every millisecond until it holds or `limit` passes; whether
// it held.
inline bool waitUntil(const std::function<bool()>& cond,
                      std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

inline bool waitForState(const Supervisor& sup, State state) {
  return waitUntil([&] { return sup.Status().State == state; });
}

// Whether the tail holds `line`.
inline bool tailHas(const Supervisor& sup, const std::string& line) {
  for (const std::string& l : sup.Tail(0)) {
    if (l == line) return true;
  }
  return false;
}

}  // namespace zarvo::supervisor::testing
