#include "procstat/testing/fake_proc.h"

#include <fmt/core.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace zarvo::procstat::testing {

namespace fs = std::filesystem;

std::string statLine(int pid, const FakeProcess& p) {
  // pid (comm) state ppid pgrp session tty_nr tpgid flags minflt cminflt
  // majflt cmajflt utime stime cutime cstime priority nice num_threads
  // itrealvalue starttime vsize rss, then 28 more fields.
  return fmt::format(
      "{0} ({1}) {2} 1187 {0} {0} 0 -1 4194560 48213 0 37 0 {3} {4} 0 0 20 0 {5} 0 {6} "
      "212799488 {7} 18446744073709551615 134512640 136859488 4294956688 0 0 0 0 4096 17931 0 "
      "0 0 17 1 0 0 0 0 0 136862528 137004608 160571392 4294958867 4294958899 4294958899 "
      "4294959083 0\n",
      pid, p.Comm, p.State, p.UserTicks, p.SystemTicks, p.Threads, p.StartTicks, p.ResidentPages);
}

std::string mapsLine(std::string_view range, std::string_view perms, std::string_view offset,
                     std::string_view device, uint64_t inode, std::string_view path) {
  std::string line = fmt::format("{} {} {} {} {} ", range, perms, offset, device, inode);
  if (!path.empty()) {
    // The kernel pads the fields to 72 columns (25 + 6 * sizeof(void*) - 1),
    // then writes one blank.
    if (line.size() < 73) line.resize(73, ' ');
    line += path;
  }
  return line + "\n";
}

void writeFile(const std::string& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out.flush()) std::abort();  // a test cannot go on without its files
}

void writeProcess(const std::string& root, int pid, const FakeProcess& p) {
  fs::path dir = fs::path(root) / std::to_string(pid);
  fs::remove_all(dir);
  fs::create_directories(dir / "fd");
  writeFile(dir / "stat", statLine(pid, p));
  std::string cmdline;
  for (const std::string& arg : p.Args) cmdline += arg + '\0';
  writeFile(dir / "cmdline", cmdline);
  writeFile(dir / "maps", p.Maps);
  const char* targets[] = {"/dev/null", "pipe:[1702267]", "socket:[1702301]"};
  for (int fd = 0; fd < p.FDs; ++fd) {
    fs::create_symlink(targets[fd % 3], dir / "fd" / std::to_string(fd));
  }
}

void writeUptime(const std::string& root, double seconds) {
  writeFile(root + "/uptime", fmt::format("{:.2f} {:.2f}\n", seconds, seconds * 1.7));
}

}  // namespace zarvo::procstat::testing
