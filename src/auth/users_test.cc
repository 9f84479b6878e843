/*
 * Tests the name rules, the parsing and the rewriting of the users file, on real files in a
 * temporary directory per test or case. The rewrite tests call setHash with a short made-up hash,
 * so that the whole file text can be compared; only the last test pays for a real password hash.
 * File modes and leftover files are checked along with the contents.
 */
#include "auth/users.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::auth {
namespace {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const std::string& path) {
  std::ostringstream out;
  out << std::ifstream(path, std::ios::binary).rdbuf();
  return out.str();
}

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits.
  return st.st_mode & 07777;
}

TEST(UsersTest, ValidUserTakesOnlyShortAsciiNames) {
  for (const std::string& name :
       std::vector<std::string>{"a", "a.b_c-d", "Alice42", std::string(64, 'x')}) {
    EXPECT_TRUE(ValidUser(name)) << name;
  }
  // 65 bytes is one over the limit. The last name is built with an explicit length, since a plain
  // literal would end at its NUL byte and pass as "a".
  for (const std::string& name :
       std::vector<std::string>{"", std::string(65, 'x'), "a b", "a:b", "caf\xc3\xa9", "a/b", "a\n",
                                "a@b", std::string("a\0b", 3)}) {
    EXPECT_FALSE(ValidUser(name)) << name;
  }
}

TEST(UsersTest, ParsesLinesTrimmedWithCommentsAndLastLineWinning) {
  Users users = parseUsers(
      "alice:h1\r\n"
      "  bob:h2  \n"
      "\n"
      "# carol:h3\n"
      "no colon here\n"
      "alice:h4\n"
      "dave:with:colons\n"
      "\t\n"
      "erin:");
  // The carriage return after h1 is trimmed, h4 wins as the later line, and erin has an empty hash
  // but is still a user.
  Users want{{"alice", "h4"}, {"bob", "h2"}, {"dave", "with:colons"}, {"erin", ""}};
  EXPECT_EQ(users, want);
}

TEST(UsersTest, ReadUsersOfMissingAndUnreadableFiles) {
  testing::TempDir dir;
  Result<Users> missing = readUsers(dir.file("users"));
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->empty());
  // A directory exists but can't be read as a file, so this must be an error and not an empty map.
  Result<Users> folder = readUsers(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().message().find(dir.path()), std::string::npos);
  writeText(dir.file("users"), "alice:h1\n");
  EXPECT_EQ(readUsers(dir.file("users")), (Users{{"alice", "h1"}}));
}

TEST(UsersTest, SetHashRewritesOnlyTheUsersLines) {
  struct Case {
    std::string name;
    std::string before;  // "-" for no file
    std::string after;
  };
  // In the byte for byte case "  alice : not her" stays: trimming the line leaves the name "alice
  // " with a space before the colon, which is not "alice".
  const Case cases[] = {
      {"no file", "-", "alice:new\n"},
      {"empty file", "", "alice:new\n"},
      {"appends to an unterminated last line", "bob:h2", "bob:h2\nalice:new\n"},
      {"keeps other lines byte for byte",
       "# users\r\nbob:h2\r\n  alice : not her\n\nalice:old\r\nalicia:h3\n",
       "# users\r\nbob:h2\r\n  alice : not her\n\nalice:new\nalicia:h3\n"},
      {"replaces every line of the user, trimmed", "  alice:old1\nbob:h2\n\talice:old2 \r\n",
       "alice:new\nbob:h2\nalice:new\n"},
      {"replaces an unterminated last line", "bob:h2\nalice:old", "bob:h2\nalice:new\n"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    std::string path = dir.file("users");
    if (c.before != "-") writeText(path, c.before);
    ::chmod(path.c_str(), 0644);
    // The file was just given mode 0644, so the 0600 expected below must come from the rewrite.
    // With no file that chmod fails, which is ignored.
    Status s = setHash(path, "alice", "new");
    ASSERT_TRUE(s) << c.name << ": " << s.error().message();
    EXPECT_EQ(readText(path), c.after) << c.name;
    EXPECT_EQ(modeOf(path), 0600u) << c.name;
    // The users file and the writers' lock file, nothing else.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2)
        << c.name << ": a temporary file was left";
    EXPECT_EQ(modeOf(path + ".lock"), 0600u) << c.name;
  }
}

TEST(UsersTest, SetPasswordRefusesBadInputBeforeTouchingTheFile) {
  testing::TempDir dir;
  std::string path = dir.file("users");
  writeText(path, "bob:h2\n");
  // The space makes the name invalid while the password is acceptable; the next call reverses
  // this, so each refusal has one cause.
  Status bad_name = SetPassword(path, "a b", "long enough");
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().message(), "username: letters, digits, '.', '_' and '-' only");
  Status empty = SetPassword(path, "alice", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "empty password");
  EXPECT_EQ(readText(path), "bob:h2\n");
}

TEST(UsersTest, SetPasswordWritesAFullCostHash) {
  testing::TempDir dir;
  std::string path = dir.file("users");
  ASSERT_TRUE(SetPassword(path, "alice", "secret"));
  Result<Users> users = readUsers(path);
  ASSERT_TRUE(users);
  ASSERT_EQ(users->size(), 1u);
  // Each hash has a new salt, so only the prefix with the cost can be compared; rfind from
  // position 0 matches at the start only.
  EXPECT_EQ(users->at("alice").rfind("pbkdf2-sha256$600000$", 0), 0u);
  EXPECT_EQ(modeOf(path), 0600u);
}

}  // namespace
}  // namespace zarvo::auth
