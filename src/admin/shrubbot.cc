/*
 * Reads the shrubbot file, edits the levels of admins in it and sends the kick, level and reload
 * commands to the game's console. The file is parsed into blocks again on each call, so no copy of
 * it lives between calls. A level change by GUID goes from the blocks through changeAdmin to a
 * rewritten file, and only then to "!readconfig". A level change by slot sends a command and
 * writes nothing itself. Both hold mu_ for the change, and the GUID path releases it before the
 * reload.
 */
#include "admin/shrubbot.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <optional>

#include "admin/shared.h"
#include "admin/shrubbot_file.h"
#include "base/text.h"

namespace zarvo::admin {

namespace {

// A line of "!listplayers" that begins with the slot, one non-blank item
// (the team) and the level.
const RE2& shrubbotPlayersPattern() {
  // (?m) lets ^ match at the start of each line. The blank required after the level keeps part of
  // a longer word from being read as a number: " 3 R 5 x" gives slot 3 and level 5, while "3 R 5x"
  // gives nothing.
  static const RE2 pattern(R"re((?m)^\s*(\d+)\s+\S\s+(-?\d+)\s)re");
  return pattern;
}

std::vector<Level> levelsOf(const std::vector<Block>& blocks) {
  std::vector<Level> levels;
  for (const Block& b : blocks) {
    if (b.Kind != "level") continue;
    // A level that does not parse drops the block instead of counting as level 0, which would make
    // 0 look defined to checkLevel.
    std::optional<int> level = parseDecimal(b.get("level"));
    if (level)
      levels.push_back(Level{.Level = *level, .Name = b.get("name"), .Flags = b.get("flags")});
  }
  return levels;
}

bool isAdminOf(const Block& b, std::string_view guid) {
  return b.Kind == "admin" && equalFold(b.get("guid"), guid);
}

// The block of a new admin, as the mod writes it.
Block newAdmin(std::string_view guid, int level) {
  return Block{
      .Kind = "admin",
      .Header = true,
      .Lines = {"[admin]\n", keyValueLine("name", ""), keyValueLine("guid", guid),
                keyValueLine("level", std::to_string(level)), keyValueLine("flags", ""), "\n"}};
}

// Gives the GUID the level in the blocks. Every [admin] block of the GUID
// is changed, not only the first: a second block left behind would keep
// the old level once the first is gone.
void changeAdmin(std::vector<Block>& blocks, std::string_view guid, int level) {
  bool found = false;
  // Removal takes whole blocks, so whatever stands between the header and the next one, comments
  // included, goes too.
  if (level == 0) {
    std::erase_if(blocks, [&](const Block& b) { return isAdminOf(b, guid); });
    return;
  }
  for (Block& b : blocks) {
    if (!isAdminOf(b, guid)) continue;
    b.set("level", std::to_string(level));
    found = true;
  }
  if (found) return;
  // With the blocks preamble, level, admin, ban the loop stops at i = 3: the new block takes index
  // 3 and the ban moves to 4. With neither kind present it goes to the end. Counting down to 1 and
  // reading i - 1 keeps the unsigned index from wrapping.
  size_t at = blocks.size();
  for (size_t i = blocks.size(); i > 0; --i) {
    if (blocks[i - 1].Kind == "admin" || blocks[i - 1].Kind == "level") {
      at = i;
      break;
    }
  }
  // Without its line feed, the preceding line would swallow the "[admin]" header, and the new keys
  // would fall into the block before.
  if (at > 0 && !blocks[at - 1].Lines.empty() && !blocks[at - 1].Lines.back().ends_with('\n')) {
    blocks[at - 1].Lines.back() += '\n';
  }
  blocks.insert(blocks.begin() + static_cast<std::ptrdiff_t>(at), newAdmin(guid, level));
}

// A command name that goes into a console command unchanged: no blank,
// control character, ";", quote or backslash.
bool safeCommandName(std::string_view name) {
  if (name.empty()) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // Where char is signed, bytes from 0x80 up are negative and would count as <= 0x20; the cast
    // lets UTF-8 names through.
    unsigned char b = static_cast<unsigned char>(c);
    return b <= 0x20 || b == 0x7f || c == ';' || c == '"' || c == '\\';
  });
}

// The highest N of the placeholders "[N]" (N from 1 to 9) in exec; 0 when
// none.
int paramsOf(std::string_view exec) {
  int params = 0;
  // The bound i + 2 avoids subtracting from the size of a short string. "say [1] [3]" gives 3;
  // "[10]" does not count, because "]" must follow the first digit.
  for (size_t i = 0; i + 2 < exec.size(); ++i) {
    if (exec[i] == '[' && exec[i + 1] >= '1' && exec[i + 1] <= '9' && exec[i + 2] == ']') {
      params = std::max(params, exec[i + 1] - '0');
    }
  }
  return params;
}

}  // namespace

Shrubbot::Shrubbot(std::string path, const Console& console, Logger logger)
    : path_(std::move(path)), console_(console), logger_(std::move(logger)) {}

std::vector<Flag> Shrubbot::Flags() const { return shrubbotFlags(); }

Status Shrubbot::Kick(const Context& ctx, int slot, std::string_view reason) {
  return kick(ctx, console_, slot, reason, kShrubbotMarkers);
}

Result<std::vector<Level>> Shrubbot::Levels() {
  Result<std::vector<Block>> blocks = readShrubbot(path_);
  if (!blocks) return fail(blocks.error());
  return levelsOf(*blocks);
}

Status Shrubbot::SetGUIDLevel(const Context& ctx, std::string_view guid, int level) {
  if (Status s = checkGUID(guid); !s) return s;
  std::string upper = toUpperASCII(guid);
  {
    std::lock_guard lock(mu_);
    // The level is checked against the very blocks that are edited and written back, under one
    // lock, so no other edit through this object comes between.
    Result<std::vector<Block>> blocks = readShrubbot(path_);
    if (!blocks) return fail(blocks.error());
    if (Status s = checkLevel(levelsOf(*blocks), level); !s) return s;
    changeAdmin(*blocks, upper, level);
    if (Status s = writeFile(path_, renderShrubbot(*blocks)); !s) return s;
  }
  reload(ctx, upper);
  return {};
}

Status Shrubbot::SetSlotLevel(const Context& ctx, int slot, int level) {
  if (Status s = checkSlot(slot); !s) return s;
  Result<std::vector<Level>> levels = Levels();
  if (!levels) return fail(levels.error());
  if (Status s = checkLevel(*levels, level); !s) return s;
  // mu_ is not recursive: Levels above works without it, and nothing called from here on may lock
  // it again.
  std::lock_guard lock(mu_);
  Result<std::string> answer = console_.Exec(ctx, fmt::format("!setlevel {} {}", slot, level));
  if (!answer) return fail(answer.error());
  return commandError("setlevel", *answer, kShrubbotMarkers);
}

Result<std::map<int, int>> Shrubbot::SlotLevels(const Context& ctx) {
  return slotLevels(ctx, console_, shrubbotPlayersPattern());
}

std::vector<Token> Shrubbot::Tokens(std::string_view flags) const {
  const std::vector<Flag> table = shrubbotFlags();
  std::vector<Token> tokens;
  while (!flags.empty()) {
    // The step is one decoded character, so a multi-byte one becomes a single token with all its
    // bytes. The loop ends only if r.size is at least 1.
    DecodedRune r = decodeRune(flags);
    Token t{.Text = std::string(flags.substr(0, r.size)), .Flag = {}, .Denied = false};
    for (const Flag& f : table) {
      if (f.Flag == t.Text) t.Flag = t.Text;
    }
    tokens.push_back(std::move(t));
    flags.remove_prefix(r.size);
  }
  return tokens;
}

Result<std::vector<User>> Shrubbot::Users(const Context&) {
  Result<std::vector<Block>> blocks = readShrubbot(path_);
  if (!blocks) return fail(blocks.error());
  std::vector<User> users;
  for (const Block& b : *blocks) {
    if (b.Kind != "admin") continue;
    users.push_back(User{.GUID = b.get("guid"),
                         .Name = b.get("name"),
                         .Level = parseDecimal(b.get("level")).value_or(0)});
  }
  return users;
}

Result<std::vector<Command>> Shrubbot::Commands() {
  Result<std::vector<Block>> blocks = readShrubbot(path_);
  if (!blocks) return fail(blocks.error());
  std::vector<Command> commands;
  for (const Block& b : *blocks) {
    if (b.Kind != "command") continue;
    std::string name = b.get("command");
    if (!safeCommandName(name)) continue;
    std::string exec = b.get("exec");
    // The lower-case copy serves only this search, so "[N]" excludes a command as "[n]" does.
    std::string lower = toLower(exec);
    if (lower.find("[n]") != std::string::npos || lower.find("[i]") != std::string::npos) continue;
    commands.push_back(
        Command{.Name = std::move(name), .Description = b.get("desc"), .Params = paramsOf(exec)});
  }
  return commands;
}

Status Shrubbot::readConfig(const Context& ctx) {
  Result<std::string> answer = console_.Exec(ctx, "!readconfig");
  if (answer || is(answer.error(), ErrNotRunning)) return {};
  return fail(answer.error());
}

void Shrubbot::reload(const Context& ctx, const std::string& guid) {
  Status s = readConfig(ctx);
  if (s) return;
  logger_.warn("shrubbot edited, reload failed: applied at the next map",
               {{"guid", guid}, {"err", s.error()}});
}

}  // namespace zarvo::admin
