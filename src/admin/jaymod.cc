/*
 * Reads and changes the levels of Jaymod users by two routes: console commands, whose answers are
 * checked for a refusal, and the text files in the mod's folder, parsed into records. A level
 * change first checks its target and looks the level up in level.db, then sends a command and has
 * the game save. A change by GUID also has a file route, chosen from the error the command gave:
 * game down, or user unknown. Lists of levels and users come from the files, slot levels from a
 * console answer. The one mutable member is the mutex held during changes by GUID.
 */
#include "admin/jaymod.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include "admin/errors.h"
#include "admin/shared.h"
#include "base/atomic_file.h"
#include "base/text.h"

namespace zarvo::admin {

namespace {

// A row of the "!listplayers" table: "|", the slot, "|", the level, "|" at
// the start of a line. Only the first two columns are read: the name comes
// after them and may hold "|" and digits of its own.
const RE2& jaymodPlayersPattern() {
  // "(?m)" lets "^" match at the start of each line, not just of the whole answer. "[ \t]" is used
  // instead of "\s", which would also take line feeds and let a match run over two rows. "|  3 |
  // 5 | Bob" gives "3" and "5". Being static, the pattern is compiled at the first call and then
  // reused.
  static const RE2 pattern(R"re((?m)^\|[ \t]*(\d+)[ \t]*\|[ \t]*(-?\d+)[ \t]*\|)re");
  return pattern;
}

// What "!useredit" answers for a GUID Jaymod does not know.
constexpr std::string_view kUnknownUser = "USER not found";

}  // namespace

Jaymod::Jaymod(std::string dir, const Console& console) : dir_(std::move(dir)), console_(console) {}

std::vector<Flag> Jaymod::Flags() const { return jaymodFlags(); }

Status Jaymod::Kick(const Context& ctx, int slot, std::string_view reason) {
  return kick(ctx, console_, slot, reason, kJaymodMarkers);
}

Result<std::vector<Level>> Jaymod::Levels() {
  Result<std::vector<DBRecord>> records = this->records("level.db", "level");
  if (!records) return fail(records.error());
  std::vector<Level> levels;
  for (DBRecord& r : *records) {
    std::optional<int> level = parseDecimal(r["level"]);
    // operator[] yields an empty string for a key the record lacks, so a level without a name or
    // acl line is still listed. It may insert, which is why the records are not const here.
    if (level) levels.push_back(Level{.Level = *level, .Name = r["name"], .Flags = r["acl"]});
  }
  return levels;
}

Status Jaymod::SetGUIDLevel(const Context& ctx, std::string_view guid, int level) {
  if (Status s = checkGUID(guid); !s) return s;
  Result<std::vector<Level>> levels = Levels();
  if (!levels) return fail(levels.error());
  // Checked before the lock is taken and before any command is sent, so an unknown level leaves
  // both the game and user.db untouched.
  if (Status s = checkLevel(*levels, level); !s) return s;
  std::string lower = toLower(guid);
  // Held until return, over the console calls and the file edit alike, so a second change by GUID
  // waits for the whole first one.
  std::lock_guard lock(mu_);
  Status edited = useredit(ctx, lower, level);
  if (edited) return save(ctx);
  // With no game there is no memory copy to update or save: the file edit is the whole change, and
  // its result is returned.
  if (is(edited.error(), ErrNotRunning)) return editUserFile(lower, level);
  const CommandError* refusal = as<CommandError>(edited.error());
  // Only a refusal holding the unknown user text goes on to add a user. Other refusals and console
  // errors return as they are, before user.db is touched.
  if (refusal == nullptr || refusal->Message.find(kUnknownUser) == std::string::npos) {
    return edited;
  }
  if (level == 0) return {};
  return addUser(ctx, lower, level);
}

Status Jaymod::SetSlotLevel(const Context& ctx, int slot, int level) {
  if (Status s = checkSlot(slot); !s) return s;
  Result<std::vector<Level>> levels = Levels();
  if (!levels) return fail(levels.error());
  if (Status s = checkLevel(*levels, level); !s) return s;
  // There is no file route here: user.db is keyed by GUID and a slot does not give one, so
  // ErrNotRunning goes back to the caller.
  if (Status s = run(ctx, fmt::format("!setlevel {} {}", slot, level), "setlevel"); !s) return s;
  return save(ctx);
}

Result<std::map<int, int>> Jaymod::SlotLevels(const Context& ctx) {
  return slotLevels(ctx, console_, jaymodPlayersPattern());
}

std::vector<Token> Jaymod::Tokens(std::string_view acl) const {
  const std::vector<Flag> table = jaymodFlags();
  std::vector<Token> tokens;
  for (std::string_view word : fields(acl)) {
    Token t{.Text = std::string(word), .Flag = {}, .Denied = word.starts_with('-')};
    // Skips a whole run of signs: "-c/kick" is denied and names "C/kick", while "+C/kick" names
    // the same flag without being denied. A word of signs alone leaves an empty name, which
    // matches no row, so its token keeps an empty Flag.
    size_t name = word.find_first_not_of("+-");
    std::string_view bare = name == std::string_view::npos ? "" : word.substr(name);
    for (const Flag& f : table) {
      if (equalFold(f.Flag, bare)) t.Flag = f.Flag;
    }
    tokens.push_back(std::move(t));
  }
  return tokens;
}

Result<std::vector<User>> Jaymod::Users(const Context& ctx) {
  Result<std::string> saved = console_.Exec(ctx, "!dbsave");
  // A stopped game has nothing newer in memory than the file, so only other console errors end the
  // call.
  if (!saved && !is(saved.error(), ErrNotRunning)) return fail(saved.error());
  Result<std::vector<DBRecord>> records = this->records("user.db", "guid");
  if (!records) return fail(records.error());
  std::vector<User> users;
  for (DBRecord& r : *records) {
    // The key is in lower case because dbLine lowers keys: the file's "authLevel" is stored as
    // "authlevel".
    std::optional<int> level = parseDecimal(r["authlevel"]);
    if (level && *level > 0)
      users.push_back(User{.GUID = r["guid"], .Name = r["name"], .Level = *level});
  }
  return users;
}

Result<std::vector<DBRecord>> Jaymod::records(std::string_view file, std::string_view key) const {
  Result<std::string> text = readFile(dir_ + "/" + std::string(file));
  if (!text) return fail(text.error());
  return parseRecords(*text, key);
}

Status Jaymod::run(const Context& ctx, const std::string& command, std::string_view name) const {
  Result<std::string> answer = console_.Exec(ctx, command);
  // Two kinds of failure leave here: the console could not run the command, or it ran and
  // commandError found a refusal in the answer.
  if (!answer) return fail(answer.error());
  return commandError(name, *answer, kJaymodMarkers);
}

// Jaymod names a user by the last 8 characters of its GUID.
Status Jaymod::useredit(const Context& ctx, std::string_view guid, int level) const {
  // Needs a GUID of at least 8 characters: with fewer, the unsigned subtraction wraps and substr
  // throws. For 32 characters it starts at 24, so "0123456789abcdef0123456789abcdef" gives
  // "89abcdef".
  std::string_view id = guid.substr(guid.size() - kShortIDLength);
  return run(ctx, fmt::format("!useredit {} -level {}", id, level), "useredit");
}

Status Jaymod::save(const Context& ctx) const {
  Result<std::string> answer = console_.Exec(ctx, "!dbsave");
  // The level is already changed in the game at this point, so the message tells this error apart
  // from a change that did not happen.
  if (!answer) return fail(wrap(answer.error(), "level set, user.db not saved yet (at map end)"));
  return commandError("dbsave", *answer, kJaymodMarkers);
}

Status Jaymod::addUser(const Context& ctx, std::string_view guid, int level) const {
  // The order matters: the record must be in the file before "!dbload" reads it, and the reload
  // must come before useredit, which would otherwise meet an unknown user again. A failed step
  // ends the sequence, and a record already written stays in user.db.
  if (Status s = editUserFile(guid, level); !s) return s;
  if (Status s = run(ctx, "!dbload", "dbload"); !s) return s;
  if (Status s = useredit(ctx, guid, level); !s) return s;
  return save(ctx);
}

Status Jaymod::editUserFile(std::string_view guid, int level) const {
  std::string path = dir_ + "/user.db";
  Result<std::string> text = readFile(path);
  // A read error returns before the write, so a missing user.db is not replaced by a file holding
  // a single user.
  if (!text) return fail(text.error());
  std::optional<std::string> edited = editUserDB(*text, guid, level);
  // No text means the GUID has no record and the level is 0: success, with the file left alone.
  if (!edited) return {};
  return writeFile(path, *edited);
}

}  // namespace zarvo::admin
