// The admin system of No Quarter: shrubbot, whose levels, admins, bans and
// custom commands live in one text file of blocks (the file named by the
// g_shrubbot cvar). The program reads the file itself, edits the admins'
// levels in it, and changes the levels of connected players and kicks
// through the game's "!" commands. The file is rewritten keeping every
// line it does not change, byte for byte.
//
//   Shrubbot shrubbot(home + "/nq/shrubbot.cfg", console, logger);
//   Result<std::vector<Level>> levels = shrubbot.Levels();
//   Status s = shrubbot.SetGUIDLevel(ctx, guid, 5);   // edits the file, "!readconfig"
//   Result<std::vector<Command>> commands = shrubbot.Commands();  // for game control
//   Status b = shrubbot.AddBan(ctx, ban);   // a [ban] block, "!readconfig"
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/bans.h"
#include "admin/console.h"
#include "admin/records.h"
#include "admin/system.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"

namespace zarvo::admin {

// The flag table of shrubbot: 56 rows, commands (letters), privileges
// (digits) and the special flags "*", "!", "@" and "?".
std::vector<Flag> shrubbotFlags();

// Safe for concurrent use: the edits of the file, the ban operations and
// the level changes in the game are serialised; readers see the file whole
// (it is replaced by one rename).
class Shrubbot final : public System, public GameBans {
 public:
  // `console` must outlive the object. `logger` should carry the
  // component attribute.
  Shrubbot(std::string path, const Console& console, Logger logger);

  std::vector<Flag> Flags() const override;
  // "!kick <slot> <reason>"; a refusal ("kick: ..." or "kick usage: ...")
  // is a CommandError.
  Status Kick(const Context& ctx, int slot, std::string_view reason) override;
  // The [level] blocks whose level is a decimal integer, in file order.
  // None for a missing file; errors: the file's read error.
  Result<std::vector<Level>> Levels() override;
  // Edits the [admin] block of the GUID (stored in upper case): level 0
  // removes it, another level sets it or adds a block after the last
  // [admin] or [level] block. Then asks the game to reload the file with
  // "!readconfig"; a failed reload is logged as a warning (the mod reads
  // the file at the next map) and the operation still succeeds. Errors:
  // ErrBadGUID, ErrUnknownLevel (a level no [level] block defines, so any
  // level with a missing file), the read or write error of the file.
  Status SetGUIDLevel(const Context& ctx, std::string_view guid, int level) override;
  // "!setlevel <slot> <level>"; the mod records the level in its file
  // itself. Errors: ErrBadSlot, the read error of Levels, ErrUnknownLevel,
  // the console's, or a CommandError when the game refuses.
  Status SetSlotLevel(const Context& ctx, int slot, int level) override;
  // The levels shown by "!listplayers": each line that begins with the
  // slot, one non-blank item and the level.
  Result<std::map<int, int>> SlotLevels(const Context& ctx) override;
  // One token per character of the flags; Flag set when the character is
  // a flag of the table. Never Denied.
  std::vector<Token> Tokens(std::string_view flags) const override;
  // Every [admin] block in file order: guid, name and level (0 when not an
  // integer). None for a missing file; errors: the file's read error.
  Result<std::vector<User>> Users(const Context& ctx) override;

  // The custom commands of the [command] blocks that game control can run:
  // a name safe in a console command and an exec that takes no player
  // ("[n]" or "[i]"); Params is the highest "[1]".."[9]" placeholder of the
  // exec. File order. Errors: the file's read error.
  Result<std::vector<Command>> Commands();

  // Replaces the [ban] blocks of the ban's address with one new block at
  // the end of the file: name and reason on one line (quotes written as
  // "'" and "/*" as "/ *", which the mod's reader would take to run over
  // the next lines), the GUID in upper
  // case, the address, "made" (At in the local time zone, as
  // 03/14/25 09:05:00; empty for the zero time), expires 0 (Temporary is
  // not written) and banner zarvo. Then "!readconfig". Errors: ErrBadGUID
  // for a GUID that is neither empty nor 32 letters or digits, an invalid
  // address (both before anything is touched), the file's read or write
  // error (the file is never created), or "shrubbot edited, reload
  // failed: ..." when the game fails to reload the edited file
  // (ErrNotRunning is no failure: the mod reads the file at its start).
  Status AddBan(const Context& ctx, const Ban& ban) override;
  // The [ban] blocks whose ip is an address, in file order; "made" read
  // back in the local time zone (zero when it does not read), Temporary
  // when expires is neither empty nor "0". None for a missing file;
  // errors: the file's read error.
  Result<std::vector<Ban>> Bans(const Context& ctx) override;
  // Removes every [ban] block of the address, then "!readconfig". Errors
  // as for AddBan.
  Status RemoveBan(const Context& ctx, const IP& address) override;
  // AddBan of every ban with one write of the file and one "!readconfig":
  // a ban refused before the edit (bad GUID or address) gets its own
  // error, every other the edit's.
  std::vector<Status> AddBans(const Context& ctx, const std::vector<Ban>& bans) override;
  // RemoveBan of every address with one write of the file and one
  // "!readconfig"; an address that is no address gets its own error.
  std::vector<Status> RemoveBans(const Context& ctx, const std::vector<IP>& addresses) override;

 private:
  // Sends "!readconfig"; ErrNotRunning counts as success.
  Status readConfig(const Context& ctx);
  // Logs a failed "!readconfig" after a level change.
  void reload(const Context& ctx, const std::string& guid);
  // The read-change-write-reload of the [ban] blocks: removes every [ban] block of the addresses,
  // appends a block for each of `adding`, writes the file and reloads it once.
  Status editBans(const Context& ctx, const std::vector<IP>& addresses,
                  const std::vector<Ban>& adding);

  // Set at construction.
  const std::string path_;
  const Console& console_;
  const Logger logger_;

  // Serialises the read-change-write of the file and the level changes in
  // the game, so that two edits never lose each other. Not held while the
  // game reloads the file.
  std::mutex mu_;
};

}  // namespace zarvo::admin
