// The users file: "user:hash" lines, one user a line, read anew at every
// sign-in and session check and rewritten atomically by `zarvo passwd`.
//
//   Result<Users> users = readUsers("/etc/zarvo/users");
//   Status s = SetPassword("/etc/zarvo/users", "alice", password);
//
// Reading: each line is trimmed of white space; empty lines, lines starting
// with '#' and lines without a colon are skipped; the name is what stands
// before the first colon, the hash what follows it; the last line of a name
// wins.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::auth {

// User name to hash text.
using Users = std::map<std::string, std::string, std::less<>>;

// The error text of a refused user name.
inline constexpr std::string_view kBadUserName = "username: letters, digits, '.', '_' and '-' only";
// The temporary-file prefix of the users file's replacement.
inline constexpr std::string_view kUsersTempPrefix = ".users-";

// Whether `name` may be a user: 1 to 64 bytes, each an ASCII letter or digit,
// '.', '_' or '-'.
bool ValidUser(std::string_view name);

// The users of a users file's text.
Users parseUsers(std::string_view text);

// The users of the file at `path`; a missing file has none. Other read errors
// are returned ("open <path>: permission denied"). Thread-safe.
[[nodiscard]] Result<Users> readUsers(const std::string& path);

// Adds `user` with a new hash of `password` to the users file, or replaces
// that user's hash. Errors: kBadUserName, "empty password", a hashing, read
// or write error. The file is replaced atomically with mode 0600; on failure
// the old file is untouched. Writers of one file, in this process or in
// others, take turns: each holds an exclusive lock on "<path>.lock" (made
// with mode 0600 when missing) from its read to its rename, so no change is
// lost.
[[nodiscard]] Status SetPassword(const std::string& path, std::string_view user,
                                 std::string_view password);

// The file rewrite of SetPassword with a given hash text: every line naming
// `user` becomes "user:hash\n", every other line stays byte for byte (a line
// feed added to an unterminated last line), and the line is appended when no
// line named the user, all under the lock of SetPassword. Precondition:
// ValidUser(user) and `hash` holds no line feed.
[[nodiscard]] Status setHash(const std::string& path, std::string_view user, std::string_view hash);

}  // namespace zarvo::auth
