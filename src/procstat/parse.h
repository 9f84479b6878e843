// The texts of the process file system that zarvo reads, parsed without
// touching a file: a process's stat line, its command line, the lines of its
// maps and its statm line.
//
//   Result<procstat::StatFields> stat = procstat::parseStat(text, "/proc/42/stat");
//   Result<int64_t> pages = procstat::parsePrivatePages(statm_text, "/proc/self/statm");
//   std::vector<std::string> args = procstat::splitCmdline(cmdline_text);
//   std::string_view file = procstat::replacedPath(maps_line);  // "" for most lines
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zarvo::procstat {

// The fields of /proc/<pid>/stat that zarvo reads: the usage, and the state
// and parent the supervisor checks a process by.
struct StatFields {
  char State = 0;         // 'R', 'S', ... 'Z' (zombie), 'X' (dead)
  int64_t Parent = 0;     // the parent's process id
  uint64_t CPUTicks = 0;  // user + system time, in 1/100 s
  int64_t Threads = 0;
  uint64_t Start = 0;  // the process's start, in 1/100 s after boot
  int64_t ResidentPages = 0;

  bool operator==(const StatFields&) const = default;
};

// The fields of a stat file's text. The command name, in parentheses after
// the pid, may hold blanks and parentheses of its own, so the fields start
// after the last ")". `path` names the file in the errors: "<path>: no
// command name", "<path>: <n> fields" when fewer than 22 follow the command
// name, "<path>: field <n>: \"<text>\" is not a number" (or "is not a
// state" for a state longer than one character).
Result<StatFields> parseStat(std::string_view text, std::string_view path);

// The arguments of a cmdline file's text, program first: split at the zero
// bytes, the last one ending the last argument; none for an empty text.
std::vector<std::string> splitCmdline(std::string_view text);

// The file of a maps line ("<range> <perms> <offset> <dev> <inode>", blanks,
// then the path) that was replaced or removed on disk (" (deleted)" at the
// end); empty for every other line and for memory objects that only look
// like files ("/memfd:...", "/SYSV...", anything under "/dev/"). Points into
// `line`.
std::string_view replacedPath(std::string_view line);

// The pages of a statm file's text that are resident and not shared with
// another process: its second field (resident) less its third (shared).
// Errors: "<path>: <n> fields" when fewer than three, "<path>: field <n>:
// \"<text>\" is not a number".
Result<int64_t> parsePrivatePages(std::string_view text, std::string_view path);

}  // namespace zarvo::procstat
