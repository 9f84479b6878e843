/*
 * Turns a few files under /proc into typed values: each function reads one file whole, passes on a
 * read error, and leaves the text to the parsers of parse.h. No state is kept between calls.
 */
#include "procstat/files.h"

#include <fmt/core.h>
#include <unistd.h>

#include "base/atomic_file.h"

namespace zarvo::procstat {

Result<StatFields> readStat(int pid) {
  std::string path = fmt::format("/proc/{}/stat", pid);
  Result<std::string> text = readFile(path);
  if (!text) return fail(std::move(text).error());
  return parseStat(*text, path);
}

Result<std::vector<std::string>> ownCmdline() {
  Result<std::string> text = readFile("/proc/self/cmdline");
  if (!text) return fail(std::move(text).error());
  return splitCmdline(*text);
}

Result<int64_t> ownPrivateBytes() {
  const std::string path = "/proc/self/statm";
  Result<std::string> text = readFile(path);
  if (!text) return fail(std::move(text).error());
  Result<int64_t> pages = parsePrivatePages(*text, path);
  if (!pages) return fail(std::move(pages).error());
  // statm counts in pages, so 538 private pages of 4096 bytes give 2203648 bytes.
  return *pages * static_cast<int64_t>(::sysconf(_SC_PAGESIZE));
}

}  // namespace zarvo::procstat
