#include "procstat/parse.h"

#include <fmt/core.h>

#include <charconv>
#include <system_error>

#include "base/text.h"

namespace zarvo::procstat {

namespace {

// Positions in the stat file's fields after the command name, where the
// process state is position 0 (field 3 in the numbering of proc(5)).
constexpr size_t kUserTime = 11;
constexpr size_t kSystemTime = 12;
constexpr size_t kThreads = 17;
constexpr size_t kStartTime = 19;
constexpr size_t kResident = 21;
constexpr size_t kMinFields = 22;

// Reads field `index` of `fields` into `out`.
template <typename T>
Status number(const std::vector<std::string_view>& fields, size_t index, std::string_view path,
              T& out) {
  std::string_view text = fields[index];
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end != text.data() + text.size()) {
    return failf("{}: field {}: {:?} is not a number", path, index + 3, text);
  }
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
  Status ok = number(fields, kUserTime, path, user);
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
  int64_t resident = 0;
  int64_t shared = 0;
  for (auto [index, out] : {std::pair{1, &resident}, std::pair{2, &shared}}) {
    std::string_view field = fields[index];
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), *out);
    if (ec != std::errc() || end != field.data() + field.size()) {
      return failf("{}: field {}: {:?} is not a number", path, index + 1, field);
    }
  }
  return resident - shared;
}

}  // namespace zarvo::procstat
