/*
 * Splits the shrubbot file into blocks of raw lines and joins them again. A block starts at a
 * header line and runs up to the next one, and its lines keep their line feeds, so unchanged lines
 * are rendered exactly as read. Keys are looked up in those lines on demand, and an edit replaces
 * or inserts single lines.
 */
#include "admin/shrubbot_file.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "admin/shared.h"
#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/text.h"

namespace zarvo::admin {

namespace {

// The trimmed key and value of a line holding "=".
struct KeyValue {
  std::string_view key;
  std::string_view value;
};

// The first "=" splits the line, so "exec = set a=b" gives the value "set a=b". The views point
// into the line and must not outlive it.
std::optional<KeyValue> keyValue(std::string_view line) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return KeyValue{trimSpace(line.substr(0, eq)), trimSpace(line.substr(eq + 1))};
}

// The kind of a header line, or nothing when the line is no header. The
// mods read the file with the game's parser, which skips a "//" comment, so
// "[admin] // x" is a header too.
std::optional<std::string> headerKind(std::string_view line) {
  std::string_view t = trimSpace(line);
  // For "[admin] // x" the bracket is at 6 and the rest starts with "//" once trimmed, so t is cut
  // to its first 7 characters.
  if (size_t comment = t.find("]"); t.starts_with('[') && comment != std::string_view::npos &&
                                    trimSpace(t.substr(comment + 1)).starts_with("//")) {
    t = t.substr(0, comment + 1);
  }
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return std::nullopt;
  return toLower(t.substr(1, t.size() - 2));
}

void endLine(std::string& line) {
  if (!line.ends_with('\n')) line += '\n';
}

}  // namespace

// The first match wins, and a missing key looks the same as an empty value.
std::string Block::get(std::string_view key) const {
  for (size_t i = Header ? 1 : 0; i < Lines.size(); ++i) {
    std::optional<KeyValue> kv = keyValue(Lines[i]);
    if (kv && equalFold(kv->key, key)) return std::string(kv->value);
  }
  return {};
}

void Block::set(std::string_view key, std::string_view value) {
  size_t first = Header ? 1 : 0;
  for (size_t i = first; i < Lines.size(); ++i) {
    std::optional<KeyValue> kv = keyValue(Lines[i]);
    if (kv && equalFold(kv->key, key)) {
      Lines[i] = keyValueLine(key, value);
      return;
    }
  }
  size_t at = first;
  // Walking back to the last line with "=" puts a new key before the empty lines that end a block:
  // with header, guid and an empty line, at is 2. Without such a line the key goes right after the
  // header.
  for (size_t i = Lines.size(); i > first; --i) {
    if (Lines[i - 1].find('=') != std::string::npos) {
      at = i;
      break;
    }
  }
  // A line without its line feed is the file's last one; the new line
  // must not run into it.
  if (at > 0) endLine(Lines[at - 1]);
  Lines.insert(Lines.begin() + static_cast<std::ptrdiff_t>(at), keyValueLine(key, value));
}

void Block::blankLine() {
  if (Lines.empty()) return;
  endLine(Lines.back());
  if (!trimSpace(Lines.back()).empty()) Lines.emplace_back("\n");
}

std::string keyValueLine(std::string_view key, std::string_view value) {
  // Keys are padded to 8 characters, and longer ones are not cut.
  return fmt::format("{:<8}= {}\n", key, value);
}

std::vector<Block> parseShrubbot(std::string_view text) {
  // The first block takes the lines before any header. It has an empty Kind and may stay without
  // lines, but it keeps blocks.back() valid from the start.
  std::vector<Block> blocks(1);
  while (!text.empty()) {
    size_t nl = text.find('\n');
    size_t len = nl == std::string_view::npos ? text.size() : nl + 1;
    std::string_view line = text.substr(0, len);
    text.remove_prefix(len);
    if (std::optional<std::string> kind = headerKind(line)) {
      blocks.push_back(Block{.Kind = std::move(*kind), .Header = true, .Lines = {}});
    }
    blocks.back().Lines.emplace_back(line);
  }
  return blocks;
}

std::string renderShrubbot(const std::vector<Block>& blocks) {
  std::string out;
  for (const Block& b : blocks) {
    for (const std::string& line : b.Lines) out += line;
  }
  return out;
}

Result<std::vector<Block>> readShrubbot(const std::string& path) {
  Result<std::string> text = readFile(path);
  if (!text) {
    // A missing file gives no blocks at all, while an empty file gives one block without lines.
    if (is(text.error(), ErrNotExist)) return std::vector<Block>{};
    return fail(text.error());
  }
  return parseShrubbot(*text);
}

Status writeShrubbot(const std::string& path, std::string_view bytes) {
  // errno is read right after access fails, before another call can change it. Failures other than
  // ENOENT go on to writeFile.
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) {
    return writeFileAtomic(path, bytes, 0644, ".zarvo-");
  }
  return writeFile(path, bytes);
}

}  // namespace zarvo::admin
