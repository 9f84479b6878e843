/*
 * Exercises the key loader and the settings store against real files in temporary folders, so that
 * modes, leftover files and error texts are checked as they are on disk. The key tests go through
 * LoadKey and Proof; the store tests drive a Store through its calls in turn, and later steps
 * build on the files that earlier ones left.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"
#include "relay/key.h"
#include "relay/store.h"

namespace zarvo::relay {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Gives 0 when stat fails, so a missing file fails a comparison with 0600.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 0777;
}

std::vector<std::string> names(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    out.push_back(entry.path().filename().string());
  }
  // The iterator's order is unspecified, while ElementsAre compares in order.
  std::sort(out.begin(), out.end());
  return out;
}

// The temporary stream is closed at the end of the statement, so the text is in the file before
// the next read.
void put(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(KeyTest, MissingFileGetsANewKeyThatLaterStartsRead) {
  zarvo::testing::TempDir dir;
  std::string path = dir.file("relay.key");
  Result<std::string> key = LoadKey(path);
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_THAT(*key, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_EQ(readFile(path).value(), *key + "\n");
  EXPECT_EQ(modeOf(path), 0600u);
  // Just the key remains: the temporary file of the atomic write is gone.
  EXPECT_THAT(names(dir.path()), ElementsAre("relay.key"));

  EXPECT_EQ(LoadKey(path).value(), *key);
  // Exactly 32 characters once trimmed, the shortest key LoadKey accepts.
  put(path, "  \t" + std::string(32, 'k') + "\r\n\n");
  EXPECT_EQ(LoadKey(path).value(), std::string(32, 'k'));
}

TEST(KeyTest, RefusesShortKeysAndFilesItCannotWrite) {
  zarvo::testing::TempDir dir;
  std::string path = dir.file("relay.key");
  put(path, std::string(20, 'k') + "\n");
  Result<std::string> key = LoadKey(path);
  ASSERT_FALSE(key);
  EXPECT_EQ(key.error().message(), path + ": not a relay key (remove it to get a new one)");
  // 51 characters on disk but 31 after trimming, one short of the limit: the length is measured on
  // the trimmed text.
  put(path, std::string(31, 'k') + std::string(20, ' '));
  EXPECT_FALSE(LoadKey(path));

  // The parent folder does not exist, so a new key cannot be written there either.
  key = LoadKey(dir.file("gone/relay.key"));
  ASSERT_FALSE(key);
  EXPECT_THAT(key.error().message(), ::testing::HasSubstr(dir.file("gone")));
}

TEST(KeyTest, EmptyPathGivesAFreshKeyEveryTime) {
  Result<std::string> a = LoadKey("");
  Result<std::string> b = LoadKey("");
  ASSERT_TRUE(a && b);
  EXPECT_THAT(*a, MatchesRegex("[0-9a-f]{64}"));
  EXPECT_NE(*a, *b);
}

TEST(KeyTest, ProofIsTheDigestsFirstHalfInHex) {
  // printf %s <key> | sha256sum | cut -c1-32
  EXPECT_EQ(Proof("00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff"),
            "2a8abfa8cb9906290437854193ca6bca");
}

TEST(StoreTest, SavesLoadsAndRemovesTheSettings) {
  zarvo::testing::TempDir dir;
  Store store{.Path = dir.file("relay.json")};
  Result<std::optional<Settings>> none = store.Load();
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, std::nullopt);
  EXPECT_TRUE(store.Remove());

  Settings bare{.URL = "http://10.8.0.1:8080", .Token = "tok", .Port = 0, .GameAddr = ""};
  ASSERT_TRUE(store.Save(bare));
  EXPECT_EQ(readFile(store.Path).value(), R"({
  "url": "http://10.8.0.1:8080",
  "token": "tok"
}
)");
  EXPECT_EQ(modeOf(store.Path), 0600u);
  EXPECT_EQ(store.Load().value(), bare);

  // The quote in the token has to survive JSON escaping, and the port and address, left out above,
  // are now written.
  Settings full{
      .URL = "https://[fd00::1]:8443", .Token = "t\"k", .Port = 27960, .GameAddr = "192.0.2.7"};
  ASSERT_TRUE(store.Save(full));
  EXPECT_EQ(store.Load().value(), full);
  EXPECT_THAT(readFile(store.Path).value(), ::testing::HasSubstr("\"game_addr\": \"192.0.2.7\""));
  EXPECT_THAT(names(dir.path()), ElementsAre("relay.json"));

  ASSERT_TRUE(store.Remove());
  EXPECT_EQ(store.Load().value(), std::nullopt);
}

TEST(StoreTest, OffMarkBesideTheSettings) {
  zarvo::testing::TempDir dir;
  Store store{.Path = dir.file("relay.json")};
  EXPECT_EQ(store.Off().value(), false);
  ASSERT_TRUE(store.SetOff(true));
  EXPECT_EQ(store.Off().value(), true);
  EXPECT_EQ(readFile(store.Path + "-off").value(), "");
  EXPECT_EQ(modeOf(store.Path + "-off"), 0600u);
  EXPECT_EQ(store.Load().value(), std::nullopt);
  ASSERT_TRUE(store.SetOff(false));
  EXPECT_EQ(store.Off().value(), false);
  EXPECT_TRUE(store.SetOff(false));
  EXPECT_TRUE(names(dir.path()).empty());

  // A path through a plain file makes stat fail with ENOTDIR, not ENOENT, so Off reports an error
  // rather than "not off".
  Store inside_file{.Path = dir.file("file/relay.json")};
  put(dir.file("file"), "");
  EXPECT_FALSE(inside_file.Off());
}

TEST(StoreTest, BadFilesAreErrorsNamingThem) {
  zarvo::testing::TempDir dir;
  Store store{.Path = dir.file("relay.json")};
  // Text that stops early, JSON that is not an object, and a member of the wrong type.
  for (const char* text : {"{", "[]", R"({"port":"27960"})"}) {
    put(store.Path, text);
    Result<std::optional<Settings>> got = store.Load();
    ASSERT_FALSE(got) << text;
    EXPECT_THAT(got.error().message(), ::testing::StartsWith(store.Path + ": "));
  }
  // The file still holds the loop's last text, whose port is a string.
  EXPECT_EQ(store.Load().error().message(), store.Path + ": port: want an integer");
  put(store.Path, R"({"url":"u","token":"t","other":1,"game_addr":null})");
  EXPECT_EQ(store.Load().value(), (Settings{.URL = "u", .Token = "t", .Port = 0, .GameAddr = ""}));
}

}  // namespace
}  // namespace zarvo::relay
