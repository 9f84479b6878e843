// A Linux process file system laid out in a folder, for tests of what reads
// /proc: per process its stat, cmdline, fd and maps entries in the kernel's
// formats, and the system's uptime.
//
//   zarvo::testing::TempDir dir;
//   FakeProcess game{.UserTicks = 1500, .StartTicks = 100000, .Args = {"./etlded", "+set", "x",
//   "1"}}; writeProcess(dir.path(), 4242, game); writeUptime(dir.path(), 1050.25);
//   procstat::Sampler sampler(dir.path(), clock);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::procstat::testing {

struct FakeProcess {
  std::string Comm = "etlded.i386";  // the command name, as written between the parentheses
  char State = 'S';
  uint64_t UserTicks = 0;    // CPU time in user mode, in 1/100 s
  uint64_t SystemTicks = 0;  // and in the kernel
  int64_t Threads = 1;
  uint64_t StartTicks = 0;  // the start, in 1/100 s after boot
  int64_t ResidentPages = 0;
  std::vector<std::string> Args = {"./etlded.i386", "+set", "dedicated", "2"};
  int FDs = 3;         // entries of fd/, symbolic links as the kernel shows them
  std::string Maps{};  // the whole maps text (mapsLine)
};

// The stat line of process `pid` with all 52 fields of a current kernel and a
// final line feed.
std::string statLine(int pid, const FakeProcess& process);

// One line of a maps file, with its line feed: the fields, then the path at
// the column where the kernel of a 64-bit machine puts it, or a single blank
// for an anonymous mapping (empty path).
//   mapsLine("08048000-08149000", "r-xp", "00000000", "fe:00", 1311, "/srv/et/etlded.i386")
std::string mapsLine(std::string_view range, std::string_view perms, std::string_view offset,
                     std::string_view device, uint64_t inode, std::string_view path);

// Writes root/<pid> afresh (stat, cmdline, maps and the fd folder), removing
// what was there.
void writeProcess(const std::string& root, int pid, const FakeProcess& process);

// Writes root/uptime: the seconds since boot and the idle seconds, two
// decimals each.
void writeUptime(const std::string& root, double seconds);

// Writes `content` to the file at `path`, replacing it.
void writeFile(const std::string& path, std::string_view content);

}  // namespace zarvo::procstat::testing
