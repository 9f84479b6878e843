/*
 * Checks how database text is split into records and how a level is written back into user.db.
 * Both tests work on strings in memory, so no game or file is needed. The first compares parsed
 * records with expected maps; the second runs a table of edits for one GUID and compares the whole
 * resulting text, so a change to an unrelated line fails too.
 */
#include "admin/jaymod_db.h"

#include <gtest/gtest.h>

namespace zarvo::admin {
namespace {

// 32 characters, as editUserDB requires. The last eight, "89abcdef", are the name an appended
// record gets.
constexpr std::string_view kBobsLowerCaseGUID = "0123456789abcdef0123456789abcdef";
const std::string kHashes(79, '#');

// The sample mixes the forms a line may take: CRLF endings, keys in other cases, a value with its
// own "=", and "guid=cccc" without spaces. Only the first "=" splits a line, so the name is "Al =
// the first".
TEST(JaymodDB, RecordsBeginAtTheRecordKey) {
  constexpr std::string_view text =
      "# Jaymod user database\n"
      "version = 3\n"  // before the first record: in none
      "\n"
      "GUID = aaaa\r\n"
      "  Name =  Al = the first  \r\n"
      "authLevel = 1\n"
      "authlevel = 2\n"  // a later line wins
      "# between records\n"
      "just text\n"
      "guid = bbbb\n"
      "guid=cccc\n";
  // The expected keys are in lower case whatever the text has. "bbbb" and "cccc" hold just their
  // guid, since each new guid line opens a record at once.
  EXPECT_EQ(
      parseRecords(text, "guid"),
      (std::vector<DBRecord>{{{"guid", "aaaa"}, {"name", "Al = the first"}, {"authlevel", "2"}},
                             {{"guid", "bbbb"}},
                             {{"guid", "cccc"}}}));
  // Keys are compared whole, so "authlevel" does not open a "level" record, and lines before a
  // first record are dropped.
  EXPECT_TRUE(parseRecords(text, "level").empty());
  // The "#" is looked for after trimming, so an indented comment is no data even though it holds
  // "=".
  EXPECT_FALSE(dbLine("  # key = value"));
  EXPECT_FALSE(dbLine(" \t\n"));
}

TEST(JaymodDB, EditUserDBChangesOnlyTheLevelLines) {
  struct Case {
    std::string_view name;
    std::string_view text;
    int level;
    // std::nullopt means that nothing is to be written, which differs from a text that comes back
    // unchanged.
    std::optional<std::string> want;
  };
  // The record appended for an unknown GUID at level 5, shared by two cases that differ in what
  // stands before it.
  const std::string bob_record =
      "guid = 0123456789abcdef0123456789abcdef\nname = 89abcdef\nauthLevel = 5\n";
  // A replaced line is rewritten whole, so "authLevel   = 2" loses its padding while the guid and
  // name lines keep theirs. Before an appended record, the line feeds ending the old text are cut;
  // one is put back to end the last line and one makes the empty line. An empty file gets only the
  // second, so its result starts with a single line feed. Level 0 is written for a known GUID but
  // gives nothing for an unknown one.
  const Case cases[] = {
      {"authLevel replaced in place, GUID ignoring case",
       "# users\n\nguid    = 0123456789ABCDEF0123456789ABCDEF\nname    = ^2Bob\n"
       "authLevel   = 2\ngreeting = hi\n\nguid = x\nauthLevel = 1\n",
       5,
       "# users\n\nguid    = 0123456789ABCDEF0123456789ABCDEF\nname    = ^2Bob\n"
       "authLevel = 5\ngreeting = hi\n\nguid = x\nauthLevel = 1\n"},
      {"no authLevel: after the last data line, before blanks and comments",
       "guid = 0123456789abcdef0123456789abcdef\nname = Bob\n\n# next\nguid = x\n", 5,
       "guid = 0123456789abcdef0123456789abcdef\nname = Bob\nauthLevel = 5\n\n# next\n"
       "guid = x\n"},
      {"an authLevel after a comment is still the record's: readers take it",
       "guid = 0123456789abcdef0123456789abcdef\nname = Bob\n# note\nauthLevel = 1\n", 5,
       "guid = 0123456789abcdef0123456789abcdef\nname = Bob\n# note\nauthLevel = 5\n"},
      {"no other data line: right after the guid line, which gets its line feed",
       "guid = 0123456789abcdef0123456789abcdef", 3,
       "guid = 0123456789abcdef0123456789abcdef\nauthLevel = 3\n"},
      {"every authLevel line of the record, and every record of the GUID",
       "guid = 0123456789abcdef0123456789abcdef\nauthLevel = 1\nauthLevel = 2\n"
       "guid = 0123456789abcdef0123456789abcdef\nname = again\n",
       0,
       "guid = 0123456789abcdef0123456789abcdef\nauthLevel = 0\nauthLevel = 0\n"
       "guid = 0123456789abcdef0123456789abcdef\nname = again\nauthLevel = 0\n"},
      {"unknown GUID: a record after the separator", "guid = x\nauthLevel = 1\n\n\n", 5,
       "guid = x\nauthLevel = 1\n\n" + kHashes + "\n\n" + bob_record},
      {"unknown GUID in an empty file", "", 5, "\n" + kHashes + "\n\n" + bob_record},
      {"unknown GUID at level 0: nothing to write", "guid = x\n", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, as all cases share one EXPECT_EQ.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(editUserDB(c.text, kBobsLowerCaseGUID, c.level), c.want);
  }
}

}  // namespace
}  // namespace zarvo::admin
