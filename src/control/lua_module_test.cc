/*
 * Checks the embedded module against its source, the digest against known values, the two list
 * functions against tables of cases, and the writing against a real temporary folder. The first
 * test needs ZARVO_SOURCE_DIR in the environment. The writing test is one sequence, in which later
 * steps build on the folder that earlier ones left.
 */
#include "control/lua_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::control {
namespace {

TEST(LuaModuleTest, EmbedsTheSourceByteForByte) {
  const char* source = std::getenv("ZARVO_SOURCE_DIR");
  // Without this check, a missing variable would build a std::string from a null pointer.
  ASSERT_NE(source, nullptr);
  Result<std::string> file = readFile(std::string(source) + "/src/control/zarvo.lua");
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(LuaModule(), *file);
  EXPECT_EQ(moduleSignature(), signature(*file));
}

TEST(LuaModuleTest, SignatureIsUpperCaseSHA1) {
  // The SHA-1 values of "abc" and of empty input are well known, so the code is not measured
  // against itself.
  EXPECT_EQ(signature("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(signature(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
}

TEST(LuaModuleTest, LuaListsTheModuleOnceAtTheEnd) {
  struct Case {
    std::string list;
    bool add;
    std::string want;
  };
  const Case cases[] = {
      {"", true, "zarvo.lua"},
      {"", false, ""},
      {"  a.lua\tzarvo.lua  b.lua ", false, "a.lua b.lua"},
      {"zarvo.lua a.lua zarvo.lua", true, "a.lua zarvo.lua"},
      // Only the exact name is the module's.
      {"ZARVO.LUA", true, "ZARVO.LUA zarvo.lua"},
      {"x/zarvo.lua", false, "x/zarvo.lua"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lua(c.list, c.add), c.want) << c.list << " " << c.add;
  }
}

TEST(LuaModuleTest, AllowedAddsTheSignatureWhereItFits) {
  const std::string own = moduleSignature();
  const std::string lower = [&] {
    std::string s = own;
    // std::tolower needs the value of an unsigned char or EOF, hence the inner cast.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }();
  // A list of `n` characters.
  auto of = [](size_t n) { return std::string(n, 'A'); };
  struct Case {
    std::string label, list, want;
  };
  // The signature has 40 digits and needs a blank before it: 214 + 1 + 40 = 255 is the longest
  // result, while 215 would give 256 and so comes back unchanged.
  const Case cases[] = {
      {"empty accepts every module", "", ""},
      {"blank", "   ", ""},
      {"one other", " B1  B2 ", "B1 B2 " + own},
      {"already there in lower case", "B1 " + lower, "B1 " + lower},
      {"255 characters with it", of(214), of(214) + " " + own},
      {"256 characters with it", of(215), of(215)},
      {"230 characters", of(230), of(230)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(allowed(c.list), c.want) << c.label;
  }
}

TEST(LuaModuleTest, WriteLuaModuleWritesOnlyWhatDiffers) {
  zarvo::testing::TempDir dir;
  const std::string folder = dir.file("nq");
  const std::string path = folder + "/zarvo.lua";

  ASSERT_TRUE(WriteLuaModule(folder));
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  Result<std::string> written = readFile(path);
  ASSERT_TRUE(written);
  EXPECT_EQ(signature(*written), moduleSignature());

  // The same content is left alone: the file keeps its inode.
  const ino_t first = st.st_ino;
  ASSERT_TRUE(WriteLuaModule(folder));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // An atomic write puts a new file in place by renaming it, which would show as another inode.
  EXPECT_EQ(st.st_ino, first);

  // A changed module is put back.
  ASSERT_TRUE(writeFileAtomic(path, std::string(LuaModule()) + "os.execute('x')\n", 0644, ".t-"));
  ASSERT_TRUE(WriteLuaModule(folder));
  EXPECT_EQ(readFile(path).value_or(""), LuaModule());

  // A folder in place of the file, or no parent folder, is an error.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // The path can be neither read as a file nor replaced by one while a folder stands there. The
  // call after it fails earlier, at mkdir, which makes one level only.
  EXPECT_FALSE(WriteLuaModule(folder));
  EXPECT_FALSE(WriteLuaModule(dir.file("missing/nq")));
}

}  // namespace
}  // namespace zarvo::control
