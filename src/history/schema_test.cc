/*
 * Runs migrate on real SQLite files and reads the outcome back through the same Db: from no tables
 * to the latest version, from one version back with rows in place, and from a version above the
 * known one. Each test opens a file in its own temporary directory, so they share no state.
 */
#include "history/schema.h"

#include <gtest/gtest.h>

#include "base/testing/temp_dir.h"

namespace zarvo::history {
namespace {

// Sorted by name, so that the result compares with a fixed list; the type filter leaves the
// indexes out.
std::vector<std::string> tableNames(const Db& db) {
  Result<Stmt> st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
  EXPECT_TRUE(st.has_value());
  std::vector<std::string> names;
  while (*st->step()) names.push_back(st->text(0));
  return names;
}

TEST(Migrate, FromAnEmptyFileToTheLatest) {
  zarvo::testing::TempDir dir;
  Result<Db> db = Db::open(dir.path() + "/h.db", Db::kReadWrite);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  ASSERT_TRUE(migrate(*db).has_value());
  EXPECT_EQ(*db->integer("PRAGMA user_version"), kSchemaVersion);
  EXPECT_EQ(tableNames(*db),
            (std::vector<std::string>{"addresses", "map_plays", "names", "players", "samples",
                                      "samples_hourly", "samples_minute", "sessions"}));
  // A second open changes nothing.
  ASSERT_TRUE(migrate(*db).has_value());
  EXPECT_EQ(*db->integer("PRAGMA user_version"), kSchemaVersion);
}

TEST(Migrate, FromThePreviousVersionKeepsTheRows) {
  zarvo::testing::TempDir dir;
  Result<Db> db = Db::open(dir.path() + "/h.db", Db::kReadWrite);
  ASSERT_TRUE(db.has_value());
  // Stops one version short, so the rows below go into a file as version 1 leaves it.
  ASSERT_TRUE(migrate(*db, kSchemaVersion - 1).has_value());
  ASSERT_TRUE(
      db->exec("INSERT INTO players(guid, first_seen, last_seen) VALUES('AB', 1, 2);"
               "INSERT INTO samples(at, up, humans, bots, map) VALUES(10, 1, 3, 0, 'goldrush')")
          .has_value());
  ASSERT_TRUE(migrate(*db).has_value());
  EXPECT_EQ(*db->integer("PRAGMA user_version"), kSchemaVersion);
  // Looked up in lower case: the guid column is NOCASE, so 'ab' finds the row stored as 'AB'.
  EXPECT_EQ(*db->integer("SELECT COUNT(*) FROM players WHERE guid = 'ab'"), 1);
  EXPECT_EQ(*db->integer("SELECT humans FROM samples WHERE at = 10"), 3);
  // The migration only creates the hourly table; Writer::upkeep is what fills it.
  EXPECT_EQ(*db->integer("SELECT COUNT(*) FROM samples_hourly"), 0);
}

TEST(Migrate, LeavesANewerFileAlone) {
  zarvo::testing::TempDir dir;
  Result<Db> db = Db::open(dir.path() + "/h.db", Db::kReadWrite);
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE(db->exec("PRAGMA user_version = 99").has_value());
  Status s = migrate(*db);
  ASSERT_FALSE(s.has_value());
  EXPECT_TRUE(is(s.error(), ErrNewerSchema));
  EXPECT_EQ(s.error().message(),
            "history file written by a newer zarvo: version 99, this zarvo knows 2");
}

}  // namespace
}  // namespace zarvo::history
