/*
 * Runs LoadKey on real files in a temporary folder, covering creation, reuse, the length limit and
 * a path that can't be written.
 */
#include "auth/key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/testing/temp_dir.h"

namespace zarvo::auth {
namespace {

TEST(KeyTest, CreatesAMissingKeyFileWithOwnerOnlyMode) {
  testing::TempDir dir;
  std::string path = dir.file("users.key");
  Result<std::string> key = LoadKey(path);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(key->size(), 32u);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // The second call must read the stored key, not make another.
  Result<std::string> again = LoadKey(path);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *key);
  EXPECT_NE(*LoadKey(dir.file("other.key")), *key);
}

TEST(KeyTest, UsesTheWholeFileOfAtLeast32Bytes) {
  testing::TempDir dir;
  std::string short_key = dir.file("short.key");
  std::ofstream(short_key) << std::string(31, 'a');
  Result<std::string> refused = LoadKey(short_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), short_key + ": key shorter than 32 bytes");
  std::string long_key = dir.file("long.key");
  // 39 letters and the line feed make a 40-byte key; trimming the line feed would change it.
  std::ofstream(long_key) << std::string(39, 'b') << "\n";
  EXPECT_EQ(LoadKey(long_key), std::string(39, 'b') + "\n");
  // The missing folder reads as a missing file, so the error comes from the attempt to write the
  // new key.
  Result<std::string> no_folder = LoadKey(dir.file("missing/users.key"));
  EXPECT_FALSE(no_folder);
}

}  // namespace
}  // namespace zarvo::auth
