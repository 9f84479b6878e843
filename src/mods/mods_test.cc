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
  void mod(const std::string& root, const std::string& name, const std::string& desc = "") {
    write(fs::path(root) / name / "qagame.mp.i386.so", "");
    if (!desc.empty()) write(fs::path(root) / name / "description.txt", desc);
  }

  fs::path root_;
};

TEST_F(ModsTest, DiscoverPrefersHomeAndSkipsWhatIsNotAMod) {
  mod(base(), "nq", "No Quarter (base)");
  mod(home(), "nq", "\n  \r\n  No Quarter 1.2.9  \nsecond line\n");
  mod(base(), "etmain");
  mod(base(), "jaymod");
  fs::create_directories(fs::path(base()) / "empty");
  fs::create_directories(fs::path(base()) / "lib.so" / "qagame.mp.i386.so");  // folder, not a file
  fs::create_directory_symlink(fs::path(base()) / "jaymod", fs::path(home()) / "linked");
  mod(home(), "legacy", std::string(70 * 1024, 'x') + "\nlate");
  write(fs::path(home()) / "stray.txt", "");

  std::vector<Mod> got = Discover(base(), home());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Mod{"jaymod", base() + "/jaymod", ""}));
  EXPECT_EQ(got[1], (Mod{"legacy", home() + "/legacy", ""}));
  EXPECT_EQ(got[2], (Mod{"nq", home() + "/nq", "No Quarter 1.2.9"}));
}

TEST_F(ModsTest, DiscoverFollowsLinksToTheLibrary) {
  write(fs::path(root_) / "lib" / "qagame.so", "");
  fs::create_directories(fs::path(home()) / "etpro");
  fs::create_symlink(root_ / "lib" / "qagame.so", fs::path(home()) / "etpro" / "qagame.mp.i386.so");
  fs::create_directories(fs::path(home()) / "dangling");
  fs::create_symlink(root_ / "missing", fs::path(home()) / "dangling" / "qagame.mp.i386.so");
  std::vector<Mod> got = Discover(base() + "/missing", home());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Name, "etpro");
}

TEST(PickTest, PreferenceOrder) {
  std::vector<Mod> installed = {{"etpro", "", ""}, {"legacy", "", ""}, {"nq", "", ""}};
  std::vector<Mod> two = {{"etpro", "", ""}, {"nq", "", ""}};
  EXPECT_EQ(Pick("nq", "legacy", installed), "nq");
  EXPECT_EQ(Pick("gone", "legacy", installed), "legacy");
  EXPECT_EQ(Pick("", "etpro", installed), "etpro");
  EXPECT_EQ(Pick("gone", "gone", two), "etpro");
  EXPECT_EQ(Pick("nq", "x", {}), "");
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
