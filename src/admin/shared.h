// What the admin systems (shrubbot, Jaymod) share: the checks of slots,
// GUIDs and levels, the refusal check of console answers, the kick, the
// slot levels read from "!listplayers", and the replacement of the files
// they edit.
//
//   if (Status s = checkGUID(guid); !s) return s;
//   Result<std::string> answer = console.Exec(ctx, "!setlevel 3 5");
//   if (!answer) return fail(answer.error());
//   return commandError("setlevel", *answer, kShrubbotMarkers);
//
// Pure functions, or functions over the given console or file; safe from
// any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"
#include "admin/errors.h"
#include "admin/records.h"
#include "base/context.h"
#include "base/error.h"

namespace re2 {
class RE2;
}

namespace zarvo::admin {

// What follows a command's name at the start of an answer line that
// refuses it: shrubbot writes "setlevel: ..." or "kick usage: ...",
// Jaymod "setlevel error: ...".
inline constexpr std::array<std::string_view, 2> kShrubbotMarkers = {":", " usage:"};
inline constexpr std::array<std::string_view, 1> kJaymodMarkers = {" error:"};

// The refusal check of an answer to the command `name`: with colour codes
// removed, the first line (trimmed) that begins with the name directly
// followed by one of the markers (markers tried in order for each line)
// gives a CommandError {name, rest of the line trimmed}. Success when no
// line does.
[[nodiscard]] Status commandError(std::string_view name, std::string_view answer,
                                  std::span<const std::string_view> markers);

// The reason of a kick as it can go into a console command: control
// characters, '"', ';' and '\' become blanks, the words are joined with
// single blanks, and the result is cut after 100 characters (code points).
// May be empty.
std::string kickMessage(std::string_view reason);

// The text on one line: control characters become blanks, runs of white
// space one blank, no blank at either end.
std::string oneLine(std::string_view text);

// The slot must be 0 to 63, else ErrBadSlot.
[[nodiscard]] Status checkSlot(int slot);

// The GUID must be 32 ASCII letters or digits, else ErrBadGUID.
[[nodiscard]] Status checkGUID(std::string_view guid);

// The level must be the Level of one of `levels`, else ErrUnknownLevel
// with the text "unknown admin level: <level>".
[[nodiscard]] Status checkLevel(const std::vector<Level>& levels, int level);

// Kicks the player in `slot` with "!kick <slot> <kickMessage(reason)>".
// Errors: ErrBadSlot (nothing sent), the console's error unchanged, or the
// refusal of "kick" under `markers`.
[[nodiscard]] Status kick(const Context& ctx, const Console& console, int slot,
                          std::string_view reason, std::span<const std::string_view> markers);

// The admin levels of the connected players, from the answer to
// "!listplayers" with colour codes removed: each match of `pattern` gives
// a slot (group 1) and a level (group 2), kept when both are decimal
// integers; a later match for a slot wins. Errors: the console's error
// unchanged.
[[nodiscard]] Result<std::map<int, int>> slotLevels(const Context& ctx, const Console& console,
                                                    const re2::RE2& pattern);

// Replaces the existing file at `path` with `bytes`, keeping its permission
// bits: through a temporary ".zarvo-*" file in the same folder and one
// rename, so that a reader sees the old file or the new one. Never creates
// the file: a missing file fails with "stat <path>: ..." of kind
// ErrNotExist. On failure the old file is left as it was.
[[nodiscard]] Status writeFile(const std::string& path, std::string_view bytes);

// A decimal integer: optional sign and digits, nothing else, within int.
std::optional<int> parseDecimal(std::string_view text);

// `s` with ASCII letters a-z in upper case; every other byte unchanged.
std::string toUpperASCII(std::string_view s);

// Whether `a` and `b` are equal ignoring the case of ASCII letters.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace zarvo::admin
