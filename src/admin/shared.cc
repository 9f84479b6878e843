/*
 * Checks input before it reaches the game, sends console commands and reads their answers, and
 * replaces files on disk. A call passes through up to three stages: a check that fails before
 * anything is sent, the console's own error handed on unchanged, and a scan of the answer, since a
 * refusal arrives as ordinary text in a successful reply. No state is kept between calls.
 */
#include "admin/shared.h"

#include <fmt/format.h>
#include <re2/re2.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>

#include "base/atomic_file.h"
#include "base/number.h"
#include "base/syserror.h"
#include "base/text.h"
#include "etproto/text.h"

namespace zarvo::admin {

namespace {

constexpr int kMaxSlot = 63;
constexpr size_t kKickMessageLength = 100;

// The words of `text` joined with single blanks.
std::string joinFields(std::string_view text) {
  std::string out;
  for (std::string_view word : fields(text)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

bool isControl(char c) {
  // Where char is signed, bytes from 0x80 up are negative and would pass for control characters,
  // which would blank out UTF-8 text.
  unsigned char b = static_cast<unsigned char>(c);
  return b < 0x20 || b == 0x7f;
}

}  // namespace

Status commandError(std::string_view name, std::string_view answer,
                    std::span<const std::string_view> markers) {
  // Colour codes go first because they may stand before or inside the name, as in "^1set^2level:".
  std::string text = etproto::StripColors(answer);
  for (std::string_view line : splitLines(text)) {
    line = trimSpace(line);
    if (!line.starts_with(name)) continue;
    // A marker must follow the name at once: "setlevels: x" leaves "s: x", which matches none, and
    // the search goes on to the next line.
    std::string_view rest = line.substr(name.size());
    for (std::string_view marker : markers) {
      if (rest.starts_with(marker)) {
        // The call with two arguments is another overload, which makes the error value; this is no
        // recursion.
        return fail(commandError(name, trimSpace(rest.substr(marker.size()))));
      }
    }
  }
  return {};
}

std::string kickMessage(std::string_view reason) {
  std::string cleaned(reason);
  for (char& c : cleaned) {
    // A blank rather than nothing, so that "bye;quit" becomes two words and not one.
    if (isControl(c) || c == '"' || c == ';' || c == '\\') c = ' ';
  }
  // Joining comes before the cut, so surplus blanks do not use up the 100 characters.
  return std::string(cutCodePoints(joinFields(cleaned), kKickMessageLength));
}

std::string oneLine(std::string_view text) {
  std::string cleaned(text);
  for (char& c : cleaned) {
    if (isControl(c)) c = ' ';
  }
  return joinFields(cleaned);
}

Status checkSlot(int slot) {
  if (slot < 0 || slot > kMaxSlot) return fail(ErrBadSlot);
  return {};
}

Status checkGUID(std::string_view guid) {
  if (guid.size() != 32) return fail(ErrBadGUID);
  for (char c : guid) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return fail(ErrBadGUID);
  }
  return {};
}

Status checkLevel(const std::vector<Level>& levels, int level) {
  for (const Level& l : levels) {
    if (l.Level == level) return {};
  }
  return fail(Error(ErrUnknownLevel, fmt::format("{}: {}", ErrUnknownLevel.text(), level)));
}

Status kick(const Context& ctx, const Console& console, int slot, std::string_view reason,
            std::span<const std::string_view> markers) {
  if (Status s = checkSlot(slot); !s) return s;
  Result<std::string> answer =
      console.Exec(ctx, fmt::format("!kick {} {}", slot, kickMessage(reason)));
  if (!answer) return fail(answer.error());
  return commandError("kick", *answer, markers);
}

// Matches run over the whole answer so that ^ keeps its line meaning; each
// search starts past the last match.
Result<std::map<int, int>> slotLevels(const Context& ctx, const Console& console,
                                      const re2::RE2& pattern) {
  Result<std::string> answer = console.Exec(ctx, "!listplayers");
  if (!answer) return fail(answer.error());
  std::string text = etproto::StripColors(*answer);
  std::map<int, int> levels;
  std::array<re2::StringPiece, 3> groups;
  size_t pos = 0;
  while (pos < text.size() &&
         pattern.Match(text, pos, text.size(), RE2::UNANCHORED, groups.data(), groups.size())) {
    std::optional<int> slot = parseDecimal(std::string_view(groups[1].data(), groups[1].size()));
    std::optional<int> level = parseDecimal(std::string_view(groups[2].data(), groups[2].size()));
    // Digits that do not fit an int, such as 99999999999, give no value; that row is skipped and
    // the rest still count.
    if (slot && level) levels.insert_or_assign(*slot, *level);
    size_t end = static_cast<size_t>(groups[0].data() - text.data()) + groups[0].size();
    // A pattern may match the empty string; moving on by at least one byte keeps the loop from
    // standing still.
    pos = end > pos ? end : pos + 1;
  }
  return levels;
}

Status writeFile(const std::string& path, std::string_view bytes) {
  struct stat st {};
  // The stat supplies the mode to keep and also stops a missing file here, before writeFileAtomic
  // could create it.
  if (::stat(path.c_str(), &st) != 0) return fail(errnoError(errno, fmt::format("stat {}", path)));
  return writeFileAtomic(path, bytes, st.st_mode & 0777, ".zarvo-");
}

std::optional<int> parseDecimal(std::string_view text) { return parseInteger<int>(text); }

std::string toUpperASCII(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equalFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && toLower(a) == toLower(b);
}

}  // namespace zarvo::admin
