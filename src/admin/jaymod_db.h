// Jaymod's text databases, level.db and user.db, as the program reads and
// edits them. Lines that, trimmed, are empty or begin with "#" are not
// data; a data line is "key = value". A record begins at each line whose
// key is the file's record key ("level" in level.db, "guid" in user.db)
// and takes the data lines that follow, up to the next one. Private to
// the admin component.
//
//   std::vector<DBRecord> users = parseRecords(text, "guid");
//   std::optional<std::string> edited = editUserDB(text, guid, 5);
//   if (edited) ... writeFile(path, *edited);
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo::admin {

// Jaymod names a user by the last 8 characters of its GUID.
inline constexpr size_t kShortIDLength = 8;

// One data line: the key trimmed and in lower case, the value trimmed.
struct DBLine {
  std::string key;
  std::string value;
};

// The data of one line (the line may end in a line feed); nothing for an
// empty line, a comment or a line without "=".
std::optional<DBLine> dbLine(std::string_view line);

// A record: its keys (lower case) and values; a later line with the same
// key wins.
using DBRecord = std::map<std::string, std::string>;

// The records of a database text whose record key is `key` (lower case),
// in order. Data lines before the first record key belong to none. Never
// fails.
std::vector<DBRecord> parseRecords(std::string_view text, std::string_view key);

// The text of user.db with the admin level of `guid` set to `level`, every
// other line unchanged; nothing when there is nothing to write.
// - Each record whose guid equals `guid` ignoring case gets "authLevel =
//   <level>" in place of each of its authLevel lines, or, when it has
//   none, right after its last data line. A record ends at the next guid
//   line (comments in it do not end it, as for parseRecords).
// - Without such a record, level 0 writes nothing; another level appends
//   a record (guid, the GUID's last 8 characters as name, authLevel) after
//   an empty line, a line of 79 "#" and another empty line.
// Precondition: guid is 32 letters or digits.
std::optional<std::string> editUserDB(std::string_view text, std::string_view guid, int level);

}  // namespace zarvo::admin
