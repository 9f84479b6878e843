#include "admin/jaymod_db.h"

#include <fmt/format.h>

#include "admin/shared.h"
#include "base/text.h"

namespace zarvo::admin {

namespace {

// The lines of a text, each with its line feed (the last one may lack it).
std::vector<std::string> cutLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    lines.emplace_back(text.substr(0, len));
    text.remove_prefix(len);
  }
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line;
  return out;
}

bool isGUIDLine(std::string_view line) {
  std::optional<DBLine> d = dbLine(line);
  return d && d->key == "guid";
}

// Sets the level in the record whose guid line is lines[start]. The record
// runs to the next guid line, over comments, as the readers of the file
// take it: an authLevel line after a comment is still the record's.
void setLevel(std::vector<std::string>& lines, size_t start, const std::string& level_line) {
  size_t last_data = start;
  bool replaced = false;
  for (size_t i = start + 1; i < lines.size(); ++i) {
    if (isGUIDLine(lines[i])) break;
    std::optional<DBLine> d = dbLine(lines[i]);
    if (!d) continue;
    last_data = i;
    // Every authLevel line: a reader takes the last one.
    if (d->key == "authlevel") {
      lines[i] = level_line;
      replaced = true;
    }
  }
  if (replaced) return;
  std::string& before = lines[last_data];
  if (!before.ends_with('\n')) before += '\n';
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last_data + 1), level_line);
}

std::string appendUser(std::string_view text, std::string_view guid, int level) {
  while (text.ends_with('\n')) text.remove_suffix(1);
  std::string out(text);
  if (!out.empty()) out += '\n';
  out += '\n' + std::string(79, '#') + "\n\n";
  out += fmt::format("guid = {}\nname = {}\nauthLevel = {}\n", guid,
                     guid.substr(guid.size() - kShortIDLength), level);
  return out;
}

}  // namespace

std::optional<DBLine> dbLine(std::string_view line) {
  line = trimSpace(line);
  if (line.empty() || line.starts_with('#')) return std::nullopt;
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return DBLine{toLower(trimSpace(line.substr(0, eq))),
                std::string(trimSpace(line.substr(eq + 1)))};
}

std::vector<DBRecord> parseRecords(std::string_view text, std::string_view key) {
  std::vector<DBRecord> records;
  for (std::string_view line : splitLines(text)) {
    std::optional<DBLine> d = dbLine(line);
    if (!d) continue;
    if (d->key == key) records.emplace_back();
    if (!records.empty()) records.back().insert_or_assign(d->key, d->value);
  }
  return records;
}

std::optional<std::string> editUserDB(std::string_view text, std::string_view guid, int level) {
  std::vector<std::string> lines = cutLines(text);
  std::vector<size_t> starts;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::optional<DBLine> d = dbLine(lines[i]);
    if (d && d->key == "guid" && equalFold(d->value, guid)) starts.push_back(i);
  }
  if (starts.empty()) {
    if (level == 0) return std::nullopt;
    return appendUser(text, guid, level);
  }
  // From the last record back, so that an insertion leaves the earlier
  // starts where they are.
  const std::string level_line = fmt::format("authLevel = {}\n", level);
  for (auto it = starts.rbegin(); it != starts.rend(); ++it) setLevel(lines, *it, level_line);
  return join(lines);
}

}  // namespace zarvo::admin
