/*
 * Builds small folder trees under the temporary directory and checks what discovery and the choice
 * file make of them. The fixture gives its tests an empty base and an empty home folder, which
 * they fill through `mod` and `write` before they call the code under test. The test of `Pick`
 * needs no files: it passes hand-built lists, so the order of preference is checked apart from the
 * disk.
 */
#include "mods/mods.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace zarvo::mods {
namespace {

namespace fs = std::filesystem;

class ModsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep trees apart when tests run in parallel processes.
    // The removal below clears what an aborted run with the same id left behind.
    root_ = fs::temp_directory_path() /
            ("zarvo-mods-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(base());
    fs::create_directories(home());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string base() const { return (root_ / "base").string(); }
  std::string home() const { return (root_ / "home").string(); }
  void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  void mod(const std::string& root, const std::string& name, const std::string& desc = "",
           const std::string& module = "qagame.mp.i386.so") {
    // An empty file will do, since discovery looks at the library's name and kind, not its
    // content. A second call with another module adds to the same folder, as for "legacy" below.
    write(fs::path(root) / name / module, "");
    if (!desc.empty()) write(fs::path(root) / name / "description.txt", desc);
  }

  fs::path root_;
};

TEST_F(ModsTest, DiscoverPrefersHomeAndSkipsWhatIsNotAMod) {
  mod(base(), "nq", "No Quarter (base)");
  // The first line is empty and the second holds only blanks, so the description is the third,
  // trimmed at both ends.
  mod(home(), "nq", "\n  \r\n  No Quarter 1.2.9  \nsecond line\n");
  mod(base(), "etmain");
  mod(base(), "jaymod");
  fs::create_directories(fs::path(base()) / "empty");
  fs::create_directories(fs::path(base()) / "lib.so" / "qagame.mp.i386.so");  // folder, not a file
  fs::create_directory_symlink(fs::path(base()) / "jaymod", fs::path(home()) / "linked");
  // The first line is 70 * 1024 = 71680 characters long. The description expected below is empty:
  // neither that line nor the "late" after it is taken.
  mod(home(), "legacy", std::string(70 * 1024, 'x') + "\nlate");
  mod(home(), "legacy", "", "qagame.mp.x86_64.so");
  // The engine writes its saved settings under the home folder's mod
  // folder: without a module there, the base folder's mod is the one.
  write(fs::path(home()) / "etpro" / "etconfig_server.cfg", "");
  mod(base(), "etpro", "", "qagame.mp.x86_64.so");
  write(fs::path(home()) / "stray.txt", "");

  std::vector<Mod> got = Discover(base(), home());
  const std::vector<std::string> wide = {"qagame.mp.x86_64.so"};
  const std::vector<std::string> narrow = {"qagame.mp.i386.so"};
  const std::vector<std::string> both = {"qagame.mp.i386.so", "qagame.mp.x86_64.so"};
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0], (Mod{"etpro", base() + "/etpro", "", wide}));
  EXPECT_EQ(got[1], (Mod{"jaymod", base() + "/jaymod", "", narrow}));
  EXPECT_EQ(got[2], (Mod{"legacy", home() + "/legacy", "", both}));
  EXPECT_EQ(got[3], (Mod{"nq", home() + "/nq", "No Quarter 1.2.9", narrow}));
}

TEST_F(ModsTest, DiscoverFollowsLinksToTheLibrary) {
  write(fs::path(root_) / "lib" / "qagame.so", "");
  fs::create_directories(fs::path(home()) / "etpro");
  fs::create_symlink(root_ / "lib" / "qagame.so", fs::path(home()) / "etpro" / "qagame.mp.i386.so");
  fs::create_directories(fs::path(home()) / "dangling");
  fs::create_symlink(root_ / "missing", fs::path(home()) / "dangling" / "qagame.mp.i386.so");
  // The base folder does not exist here, which must not keep the home folder's mods from being
  // listed.
  std::vector<Mod> got = Discover(base() + "/missing", home());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "etpro");
}

TEST(PickTest, PreferenceOrder) {
  const std::string i386 = "qagame.mp.i386.so", x86_64 = "qagame.mp.x86_64.so";
  std::vector<Mod> installed = {
      {"etpro", "", "", {i386}}, {"legacy", "", "", {x86_64}}, {"nq", "", "", {i386}}};
  std::vector<Mod> two = {{"etpro", "", "", {i386}}, {"nq", "", "", {i386, x86_64}}};
  // A name asked for wins whatever its machine: the install checks then
  // say what to do when it does not fit the engine.
  EXPECT_EQ(Pick("nq", "legacy", installed, x86_64), "nq");
  // "legacy" holds only the x86-64 library, yet the preferred name wins for an i386 engine too.
  EXPECT_EQ(Pick("gone", "legacy", installed, i386), "legacy");
  EXPECT_EQ(Pick("", "etpro", installed, x86_64), "etpro");
  // Otherwise the first that fits the engine, else the first.
  EXPECT_EQ(Pick("gone", "gone", two, i386), "etpro");
  // "etpro" comes first but lacks this library, so the search goes on to "nq".
  EXPECT_EQ(Pick("gone", "gone", two, x86_64), "nq");
  EXPECT_EQ(Pick("gone", "", {{"etpro", "", "", {i386}}}, x86_64), "etpro");
  EXPECT_EQ(Pick("nq", "x", {}, i386), "");
}

TEST_F(ModsTest, ChoiceRoundTrip) {
  Choice choice{home() + "/mod"};
  EXPECT_EQ(choice.Load().value(), "");
  write(choice.Path, "nq  \n\n");
  EXPECT_EQ(choice.Load().value(), "nq");
  ASSERT_TRUE(choice.Save("jaymod").has_value());
  EXPECT_EQ(choice.Load().value(), "jaymod");
  struct stat st {};
  ASSERT_EQ(::stat(choice.Path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // A temporary file still here would mean that the save left it behind instead of moving it into
  // place.
  for (const auto& e : fs::directory_iterator(home())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".mod-")) << e.path();
  }
}

TEST_F(ModsTest, ChoiceErrors) {
  Choice unreadable{home()};  // a folder: read fails, and that is not "missing"
  EXPECT_FALSE(unreadable.Load().has_value());
  Choice nowhere{home() + "/no/such/dir/mod"};
  EXPECT_FALSE(nowhere.Save("nq").has_value());
}

}  // namespace
}  // namespace zarvo::mods
