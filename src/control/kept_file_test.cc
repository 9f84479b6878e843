/*
 * Checks the kept file from both ends, using real files in temporary folders: the exact text that
 * saving a Kept record gives, and the record that loading a text gives. Saved records are loaded
 * back to show that nothing is lost, and hand-written lines show what loading accepts beyond its
 * own output. The rest covers paths that are missing, unreadable or not writable. The expected
 * header, message of the day and full record are shared, so a change of format has to be made here
 * too.
 */
#include "control/kept_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "base/testing/temp_dir.h"

namespace zarvo::control {
namespace {

namespace fs = std::filesystem;
using zarvo::testing::TempDir;

// Expected text is this block followed by the commands, compared byte for byte; an empty record's
// file holds these four comment lines and nothing else.
const std::string kHeader =
    "// Written by zarvo (Game and Players pages): the server's name, its message of the day,\n"
    "// its download server, the players in god mode, zarvo's Lua modules, the kept settings and "
    "the game type's\n"
    "// rotation, exec'd after the server's config at every launch. zarvo rewrites it: edit the "
    "server's config\n"
    "// instead, and remove a line here (or the file) to get the config's back.\n";

// The gaps at 1, 3 and 4 show that an empty line keeps its place: it is written as an empty value,
// not left out.
const std::array<std::string, kMotdLines> kMotd = {"Welcome", "", "be nice", "", "", "bye"};

Kept fullRecord() {
  return Kept{
      .Name = "^1My ^7Server",
      .Motd = kMotd,
      .Download = "http://dl.example.org/et",
      .Gods = {"AAAA1111", "BBBB2222"},
      .Settings = {{"g_doublejumpheight", "2.5"}, {"g_doublejump", "1"}},
      .LuaModules = "zarvo/a.lua zarvo/b.lua",
      .LuaKept = true,
      .ModulesOff = {"spree", "greet"},
      .LuaAllowed = "zarvo/a.lua",
      .Rotation = {"set d1 \"map oasis; set nextmap vstr d2\"", "vstr d1"},
  };
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A read error becomes text in angle brackets, so that a comparison fails with the reason in its
// message.
std::string readText(const std::string& path) {
  Result<std::string> text = readFile(path);
  return text ? *text : "<" + text.error().message() + ">";
}

bool hasTempFile(const std::string& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(".kept-")) return true;
  }
  return false;
}

// The order matters because the game runs the lines from the top: "vstr d1" can only run a d1 that
// an earlier line has set.
TEST(KeptFile, WritesTheRecordAsCommandsInOrder) {
  TempDir dir;
  KeptFile file(dir.file("zarvo.cfg"));
  ASSERT_TRUE(file.Save(fullRecord()));
  EXPECT_EQ(readText(dir.file("zarvo.cfg")), kHeader +
                                                 "set sv_hostname \"^1My ^7Server\"\n"
                                                 "set server_motd0 \"Welcome\"\n"
                                                 "set server_motd1 \"\"\n"
                                                 "set server_motd2 \"be nice\"\n"
                                                 "set server_motd3 \"\"\n"
                                                 "set server_motd4 \"\"\n"
                                                 "set server_motd5 \"bye\"\n"
                                                 "set sv_wwwBaseURL \"http://dl.example.org/et\"\n"
                                                 "set sv_wwwDownload \"1\"\n"
                                                 "set zarvo_gods \"AAAA1111 BBBB2222\"\n"
                                                 "set g_doublejump \"1\"\n"
                                                 "set g_doublejumpheight \"2.5\"\n"
                                                 "set zarvo_modules_off \"spree greet\"\n"
                                                 "set lua_allowedModules \"zarvo/a.lua\"\n"
                                                 "set lua_modules \"zarvo/a.lua zarvo/b.lua\"\n"
                                                 "set d1 \"map oasis; set nextmap vstr d2\"\n"
                                                 "vstr d1\n");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("zarvo.cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(KeptFile, WritesOnlyWhatIsKept) {
  struct Case {
    std::string name;
    Kept kept;
    std::string want;  // after the comment lines
  };
  // These lines end the file when the message of the day or a Lua value is kept without a
  // rotation. A rotation starts a map itself, which takes the place of the restart.
  const std::string restart = "wait 2\nmap_restart 0\n";
  // Unset and empty differ: Kept{} writes no download lines, while an empty Download writes an
  // empty address and sets sv_wwwDownload to 0. In the same way, LuaKept with no modules still
  // writes lua_modules.
  const Case cases[] = {
      {"empty", Kept{}, ""},
      {"name only", Kept{.Name = "srv"}, "set sv_hostname \"srv\"\n"},
      {"download off", Kept{.Download = ""}, "set sv_wwwBaseURL \"\"\nset sv_wwwDownload \"0\"\n"},
      {"lua kept empty", Kept{.LuaKept = true}, "set lua_modules \"\"\n" + restart},
      {"lua allowed", Kept{.LuaAllowed = "x.lua"}, "set lua_allowedModules \"x.lua\"\n" + restart},
      {"motd then restart", Kept{.Motd = kMotd},
       "set server_motd0 \"Welcome\"\nset server_motd1 \"\"\nset server_motd2 \"be nice\"\n"
       "set server_motd3 \"\"\nset server_motd4 \"\"\nset server_motd5 \"bye\"\n" +
           restart},
      {"rotation replaces the restart", Kept{.LuaKept = true, .Rotation = {"map goldrush"}},
       "set lua_modules \"\"\nmap goldrush\n"},
      {"settings and gods restart nothing",
       Kept{.Gods = {"G1"}, .Settings = {{"g_misc", "2"}}, .ModulesOff = {"m"}},
       "set zarvo_gods \"G1\"\nset g_misc \"2\"\nset zarvo_modules_off \"m\"\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    KeptFile file(dir.file("zarvo.cfg"));
    ASSERT_TRUE(file.Save(c.kept)) << c.name;
    EXPECT_EQ(readText(dir.file("zarvo.cfg")), kHeader + c.want) << c.name;
  }
}

TEST(KeptFile, LoadsWhatItSaved) {
  const Kept cases[] = {
      fullRecord(),
      Kept{},
      Kept{.Name = "srv"},
      Kept{.Motd = kMotd},  // the restart lines are not rotation
      Kept{.Download = ""},
      Kept{.LuaKept = true},
      Kept{.LuaAllowed = "a.lua", .Rotation = {"map oasis"}},
  };
  for (const Kept& kept : cases) {
    TempDir dir;
    KeptFile file(dir.file("zarvo.cfg"));
    ASSERT_TRUE(file.Save(kept));
    Result<Kept> loaded = file.Load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    EXPECT_EQ(*loaded, kept) << readText(dir.file("zarvo.cfg"));
  }
}

TEST(KeptFile, LoadsHandEditedLines) {
  TempDir dir;
  // Command and cvar names are read in any case, and the later sv_hostname wins. Blanks inside the
  // quotes stay in the name but merely separate the entries of zarvo_gods. The single server_motd3
  // leaves the other five lines empty, and sv_wwwDownload without an address gives no Download.
  writeText(dir.file("zarvo.cfg"),
            "// a comment\n"
            "\n"
            "  SET sv_hostname \"first\"  \n"
            "Set SV_HOSTNAME \"My  Server\" // later one wins\n"
            "set zarvo_gods \"  G1   G2 \"\n"
            "set server_motd3 hello\n"
            "set sv_wwwDownload \"1\"\n"
            "set G_DoubleJump \"1\" /* kept */\n"
            "set g_gravity \"500\"\n"
            "seta sv_hostname \"other\"\n"
            "set d1 \"map oasis; vstr d2\"\n"
            "set a 1; set b 2\n"
            "wait 2\n"
            "map_restart 0\n"
            "   vstr d1   \n"
            "/* only a comment */\n"
            "set lua_modules \"\"");  // no final line feed
  Result<Kept> loaded = KeptFile(dir.file("zarvo.cfg")).Load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Lines that loading does not take for a field go into Rotation in file order: g_gravity, seta,
  // and the line with two commands, kept whole. The restart lines are dropped even here, between
  // other commands.
  EXPECT_EQ(*loaded,
            (Kept{
                .Name = "My  Server",
                .Motd = std::array<std::string, kMotdLines>{"", "", "", "hello", "", ""},
                .Gods = {"G1", "G2"},
                .Settings = {{"g_doublejump", "1"}},
                .LuaKept = true,
                .Rotation = {"set g_gravity \"500\"", "seta sv_hostname \"other\"",
                             "set d1 \"map oasis; vstr d2\"", "set a 1; set b 2", "vstr d1"},
            }));
}

TEST(KeptFile, MissingFileIsAnEmptyRecordThatEnsureWrites) {
  TempDir dir;
  KeptFile file(dir.file("home/etmain/zarvo.cfg"));
  Result<Kept> loaded = file.Load();
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(*loaded, Kept{});

  // Ensure has to make both missing folders, home and etmain, before it can write the file.
  ASSERT_TRUE(file.Ensure());
  EXPECT_EQ(readText(dir.file("home/etmain/zarvo.cfg")), kHeader);
  struct stat st;
  ASSERT_EQ(::stat(dir.file("home/etmain").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0700, 0700u);

  writeText(dir.file("home/etmain/zarvo.cfg"), "vstr d1\n");
  ASSERT_TRUE(file.Ensure());
  EXPECT_EQ(readText(dir.file("home/etmain/zarvo.cfg")), "vstr d1\n");  // left alone
}

// A folder in the file's place stands for a path that exists but cannot be read. Were that taken
// for an empty record, the next save would drop what had been kept.
TEST(KeptFile, ReadErrorIsNotAnEmptyRecord) {
  TempDir dir;
  fs::create_directory(dir.file("zarvo.cfg"));
  Result<Kept> loaded = KeptFile(dir.file("zarvo.cfg")).Load();
  ASSERT_FALSE(loaded);
  EXPECT_NE(loaded.error().message().find(dir.file("zarvo.cfg")), std::string::npos)
      << loaded.error().message();
}

TEST(KeptFile, FailedSaveLeavesTheOldFile) {
  {  // the path is a folder with something in it: the rename fails
    TempDir dir;
    fs::create_directories(dir.file("zarvo.cfg/inside"));
    KeptFile file(dir.file("zarvo.cfg"));
    EXPECT_FALSE(file.Save(fullRecord()));
    EXPECT_TRUE(fs::is_directory(dir.file("zarvo.cfg/inside")));
    EXPECT_FALSE(hasTempFile(dir.path()));
  }
  // Permission bits do not stop root, so the second half could not fail as intended; the block
  // above has already run by then.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  TempDir dir;
  KeptFile file(dir.file("zarvo.cfg"));
  ASSERT_TRUE(file.Save(Kept{.Name = "old"}));
  std::string old = readText(dir.file("zarvo.cfg"));
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  // The mode is put back before the checks, since a read-only folder would also keep its contents
  // from being deleted at the end.
  Status s = file.Save(Kept{.Name = "new"});
  ::chmod(dir.path().c_str(), 0755);
  EXPECT_FALSE(s);
  EXPECT_EQ(readText(dir.file("zarvo.cfg")), old);
  EXPECT_FALSE(hasTempFile(dir.path()));
}

TEST(KeptFile, ExecNamesTheFileWithoutItsFolder) {
  EXPECT_EQ(KeptFile("/var/lib/et/etmain/zarvo.cfg").Exec(), "exec zarvo.cfg");
  EXPECT_EQ(KeptFile("zarvo.cfg").Exec(), "exec zarvo.cfg");
}

}  // namespace
}  // namespace zarvo::control
