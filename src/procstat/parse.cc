/*
 * Cuts the text of stat, cmdline, maps and statm files into string views and converts only the
 * pieces needed. The path given to parseStat and parsePrivatePages serves the error messages
 * alone. replacedPath returns a view into its argument, so the line must outlive the result, while
 * splitCmdline copies its pieces.
 */
#include "procstat/parse.h"

#include <fmt/core.h>

#include <concepts>
#include <optional>

#include "base/number.h"
#include "base/text.h"

namespace zarvo::procstat {

namespace {

// Positions in the stat file's fields after the command name, where the
// process state is position 0 (field 3 in the numbering of proc(5)).
constexpr size_t kState = 0;
constexpr size_t kParent = 1;
// Each position is the proc(5) field number less 3: the user time is field 14, so it stands at 11.
constexpr size_t kUserTime = 11;
constexpr size_t kSystemTime = 12;
constexpr size_t kThreads = 17;
constexpr size_t kStartTime = 19;
constexpr size_t kResident = 21;
// One more than kResident, the highest position read, so a single size check covers every index
// used in parseStat.
constexpr size_t kMinFields = 22;

// Reads field `index` of `fields` into `out`.
template <std::integral T>
Status number(const std::vector<std::string_view>& fields, size_t index, std::string_view path,
              T& out) {
  std::optional<T> value = parseInteger<T>(fields[index]);
  if (!value) return failf("{}: field {}: {:?} is not a number", path, index + 3, fields[index]);
  out = *value;
  return {};
}

constexpr std::string_view kDeleted = " (deleted)";

}  // namespace

Result<StatFields> parseStat(std::string_view text, std::string_view path) {
  size_t close = text.rfind(')');
  if (close == std::string_view::npos) return failf("{}: no command name", path);
  std::vector<std::string_view> fields = zarvo::fields(text.substr(close + 1));
  if (fields.size() < kMinFields) return failf("{}: {} fields", path, fields.size());

  StatFields stat;
  uint64_t user = 0;
  uint64_t system = 0;
  if (fields[kState].size() != 1) {
    return failf("{}: field {}: {:?} is not a state", path, kState + 3, fields[kState]);
  }
  stat.State = fields[kState][0];
  // The first error sticks: once `ok` holds one, the later reads are skipped and the message names
  // the first bad field.
  Status ok = number(fields, kParent, path, stat.Parent);
  if (ok) ok = number(fields, kUserTime, path, user);
  if (ok) ok = number(fields, kSystemTime, path, system);
  if (ok) ok = number(fields, kThreads, path, stat.Threads);
  if (ok) ok = number(fields, kStartTime, path, stat.Start);
  if (ok) ok = number(fields, kResident, path, stat.ResidentPages);
  if (!ok) return fail(std::move(ok).error());
  stat.CPUTicks = user + system;
  return stat;
}

std::vector<std::string> splitCmdline(std::string_view text) {
  std::vector<std::string> args;
  if (text.empty()) return args;
  // Drops one terminator only, so an empty last argument survives: a text of "a" and two zero
  // bytes gives "a" and "".
  if (text.ends_with('\0')) text.remove_suffix(1);
  for (;;) {
    size_t zero = text.find('\0');
    args.emplace_back(text.substr(0, zero));
    if (zero == std::string_view::npos) return args;
    text.remove_prefix(zero + 1);
  }
}

std::string_view replacedPath(std::string_view line) {
  if (!line.ends_with(kDeleted)) return {};
  // Steps over range, permissions, offset, device and inode, one blank each. Splitting the whole
  // line instead would break paths that hold blanks.
  for (int part = 0; part < 5; ++part) {
    size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return {};
    line.remove_prefix(blank + 1);
  }
  std::string_view path = trimSpace(line);
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  if (!path.starts_with('/')) return {};
  for (std::string_view memory : {"/memfd:", "/SYSV", "/dev/"}) {
    if (path.starts_with(memory)) return {};
  }
  return path;
}

Result<int64_t> parsePrivatePages(std::string_view text, std::string_view path) {
  std::vector<std::string_view> fields = zarvo::fields(text);
  if (fields.size() < 3) return failf("{}: {} fields", path, fields.size());
  std::optional<int64_t> resident = parseInteger<int64_t>(fields[1]);
  if (!resident) return failf("{}: field 2: {:?} is not a number", path, fields[1]);
  std::optional<int64_t> shared = parseInteger<int64_t>(fields[2]);
  if (!shared) return failf("{}: field 3: {:?} is not a number", path, fields[2]);
  return *resident - *shared;
}

}  // namespace zarvo::procstat
