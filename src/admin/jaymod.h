// The admin system of Jaymod. Jaymod keeps its levels and users in memory
// and in two text databases in its folder, level.db and user.db, which it
// writes at the end of each map or on "!dbsave" and reads again on
// "!dbload". The program reads both files, changes levels through
// Jaymod's own commands ("!setlevel", "!useredit"), and edits user.db
// itself only when the game cannot: while it is not running, or when
// Jaymod does not know the user yet.
//
//   Jaymod jaymod(home + "/jaymod", console);
//   Result<std::vector<User>> users = jaymod.Users(ctx);   // "!dbsave", user.db
//   Status s = jaymod.SetGUIDLevel(ctx, guid, 5);          // "!useredit ...", "!dbsave"
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"
#include "admin/jaymod_db.h"
#include "admin/records.h"
#include "admin/system.h"
#include "base/context.h"
#include "base/error.h"

namespace zarvo::admin {

// The flag table of Jaymod: 85 rows, the command privileges (C/...), the
// behaviour privileges (B/...) and the special flags "@all", "@behaviors"
// and "@commands". No row lists commands: a C/ flag names its command.
std::vector<Flag> jaymodFlags();

// Safe for concurrent use: level changes by GUID are serialised; the other
// operations take no lock (the game runs its commands one at a time, and
// user.db is replaced by one rename).
class Jaymod final : public System {
 public:
  // `dir` is Jaymod's folder in the game's home folder. `console` must
  // outlive the object.
  Jaymod(std::string dir, const Console& console);

  std::vector<Flag> Flags() const override;
  // "!kick <slot> <reason>"; a refusal ("kick error: ...") is a
  // CommandError.
  Status Kick(const Context& ctx, int slot, std::string_view reason) override;
  // The level.db records whose level is a decimal integer, in file order,
  // with their name and acl. Errors: the file's read error (a missing file
  // included).
  Result<std::vector<Level>> Levels() override;
  // Gives the user with `guid` the level, GUID in lower case:
  // "!useredit <last 8 characters> -level <level>", then "!dbsave". With
  // the game down, user.db is edited instead. When Jaymod does not know
  // the user ("USER not found"), level 0 is done already; another level
  // is written to user.db, which the game reloads ("!dbload") before the
  // level is set again and saved. Errors: ErrBadGUID, the read error of
  // Levels, ErrUnknownLevel, the console's, a CommandError when the game
  // refuses, the read or write error of user.db (never created), or
  // "level set, user.db not saved yet (at map end): ..." when "!dbsave"
  // fails after the level was set.
  Status SetGUIDLevel(const Context& ctx, std::string_view guid, int level) override;
  // "!setlevel <slot> <level>", then "!dbsave". Errors: ErrBadSlot, the
  // read error of Levels, ErrUnknownLevel, the console's, a CommandError,
  // or the "not saved yet" error above.
  Status SetSlotLevel(const Context& ctx, int slot, int level) override;
  // The levels shown by "!listplayers": each table row "| slot | level |".
  Result<std::map<int, int>> SlotLevels(const Context& ctx) override;
  // One token per word of the acl: Denied when it begins with "-", Flag
  // the table flag it names without its leading "+" and "-" (ignoring
  // case, in the table's spelling).
  std::vector<Token> Tokens(std::string_view acl) const override;
  // "!dbsave", so that user.db is current, then the user.db records whose
  // authLevel is an integer above 0, in file order. With the game down
  // the file is read as it is. Errors: the console's other than
  // ErrNotRunning, the file's read error (a missing file included).
  Result<std::vector<User>> Users(const Context& ctx) override;

 private:
  // The records of a database file of `dir_`.
  Result<std::vector<DBRecord>> records(std::string_view file, std::string_view key) const;
  // Runs a Jaymod command and checks its answer for a refusal of `name`.
  Status run(const Context& ctx, const std::string& command, std::string_view name) const;
  Status useredit(const Context& ctx, std::string_view guid, int level) const;
  Status save(const Context& ctx) const;
  // The level of a user Jaymod does not know yet.
  Status addUser(const Context& ctx, std::string_view guid, int level) const;
  // The offline edit of user.db.
  Status editUserFile(std::string_view guid, int level) const;

  // Set at construction.
  const std::string dir_;
  const Console& console_;

  // Serialises SetGUIDLevel, whose steps (edit the file, reload, edit
  // again, save) must not interleave with another's.
  std::mutex mu_;
};

}  // namespace zarvo::admin
