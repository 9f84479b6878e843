// The process files that zarvo reads about a process outside the sampler:
// a process's stat file, the program's own command line and its private
// memory. Each reads the file once and parses it with parse.h.
//
//   Result<procstat::StatFields> stat = procstat::readStat(pid);
//   if (stat && stat->State != 'Z') ...
//   Result<std::vector<std::string>> args = procstat::ownCmdline();
//   Result<int64_t> bytes = procstat::ownPrivateBytes();
//
// Safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "procstat/parse.h"

namespace zarvo::procstat {

// The fields of /proc/<pid>/stat. Errors: reading the file ("open
// /proc/42/stat: no such file or directory"), parseStat's.
[[nodiscard]] Result<StatFields> readStat(int pid);

// The command line the program was started with, its first element
// included, from /proc/self/cmdline. Errors: reading the file.
[[nodiscard]] Result<std::vector<std::string>> ownCmdline();

// The program's memory that is resident and not shared with another
// process, in bytes, from /proc/self/statm. Errors: reading the file,
// parsePrivatePages's.
[[nodiscard]] Result<int64_t> ownPrivateBytes();

}  // namespace zarvo::procstat
