/*
 * Compares whole argument lists, derived paths and parsed cvar assignments with literal
 * expectations, so a changed default or a changed order in Args() shows up as a failure. The bot
 * folder test works on real files in the temporary directory; the others need no files of their
 * own.
 */
#include "etserver/options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zarvo::etserver {
namespace {

// Splits at every single blank, so two blanks in a row give an empty word between them. A blank at
// the very end adds no empty word, because the loop stops once `i` reaches the size.
std::vector<std::string> split(std::string_view words) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < words.size()) {
    size_t j = words.find(' ', i);
    if (j == std::string_view::npos) j = words.size();
    out.emplace_back(words.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

TEST(OptionsTest, DefaultArgumentListOfTheLegacyEngine) {
  Options opts;
  // A missing folder together with the optional flag gives omnibot_enable 0 and no omnibot_path,
  // whether or not the machine running the test has the bots installed.
  opts.OmnibotPath = "/nonexistent/omni-bot";
  opts.OmnibotOptional = true;
  opts.Binary = "etlded.i386";
  opts.Sets = {{"com_ansiColor", "0"}};
  // The empty IP leaves out net_ip, and Heartbeat being false gives both "dedicated 1" and the
  // sv_lanForceRate pair between the config file and Sets.
  EXPECT_EQ(opts.Args(),
            split("+set dedicated 1 +set fs_basepath /usr/lib/et +set fs_homepath /var/lib/et "
                  "+set fs_game legacy +set net_port 27960 +set com_hunkmegs 128 "
                  "+set com_zonemegs 48 +set sv_punkbuster 1 +set omnibot_enable 0 "
                  "+set ttycon 0 +exec server.cfg +set sv_lanForceRate 0 "
                  "+set com_ansiColor 0 +exec zarvo.cfg"));
}

TEST(OptionsTest, ExtraBeforeConfigSetsAfterAndHeartbeat) {
  Options opts;
  opts.Mod = "";
  opts.IP = "0.0.0.0";
  opts.Heartbeat = true;
  opts.PunkBuster = false;
  // OmnibotOptional keeps its default of false, so the folder need not exist for the bots to be
  // enabled.
  opts.OmnibotPath = "/opt/bots";  // given on the command line: always on
  opts.Kept = "";
  opts.Extra = {"+set", "g_gametype", "4"};
  opts.Sets = {{"sv_master1", ""}};
  // Written out word by word because the list ends in an empty value, which split() cannot
  // produce. With Heartbeat on there is no sv_lanForceRate, and with Kept empty no second "+exec",
  // so the Sets entry comes last.
  EXPECT_EQ(opts.Args(), (std::vector<std::string>{"+set",
                                                   "dedicated",
                                                   "2",
                                                   "+set",
                                                   "fs_basepath",
                                                   "/usr/lib/et",
                                                   "+set",
                                                   "fs_homepath",
                                                   "/var/lib/et",
                                                   "+set",
                                                   "fs_game",
                                                   "",
                                                   "+set",
                                                   "net_ip",
                                                   "0.0.0.0",
                                                   "+set",
                                                   "net_port",
                                                   "27960",
                                                   "+set",
                                                   "com_hunkmegs",
                                                   "128",
                                                   "+set",
                                                   "com_zonemegs",
                                                   "48",
                                                   "+set",
                                                   "sv_punkbuster",
                                                   "0",
                                                   "+set",
                                                   "omnibot_enable",
                                                   "1",
                                                   "+set",
                                                   "omnibot_path",
                                                   "/opt/bots",
                                                   "+set",
                                                   "ttycon",
                                                   "0",
                                                   "+set",
                                                   "g_gametype",
                                                   "4",
                                                   "+exec",
                                                   "server.cfg",
                                                   "+set",
                                                   "sv_master1",
                                                   ""}));
  EXPECT_EQ(opts.QueryAddr(), "127.0.0.1:27960");
}

TEST(OptionsTest, OptionalOmnibotNeedsTheLibrary) {
  auto dir = std::filesystem::temp_directory_path() / "zarvo-omnibot-test";
  // Clears what an earlier run may have left, since a library file already there would break the
  // first expectation.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  Options opts;
  opts.OmnibotPath = dir.string();
  opts.OmnibotOptional = true;
  EXPECT_EQ(opts.Omnibot(), "");
  // An empty file is enough, because only its presence is checked. The temporary stream is closed
  // at the end of this statement, so the file exists before the next line. The name has no machine
  // part because EngineArch is still kI386.
  std::ofstream(dir / "omnibot_et.so") << "";
  EXPECT_EQ(opts.Omnibot(), dir.string());
  // An empty path means no bots even when the folder is not optional.
  opts.OmnibotPath = "";
  opts.OmnibotOptional = false;
  EXPECT_EQ(opts.Omnibot(), "");
  std::filesystem::remove_all(dir);
}

TEST(OptionsTest, Paths) {
  Options opts;
  opts.Base = "/opt/et";
  opts.Binary = "bin/etlded";
  EXPECT_EQ(opts.BinaryPath(), "/opt/et/bin/etlded");
  opts.Binary = "/usr/games/etded";
  EXPECT_EQ(opts.BinaryPath(), "/usr/games/etded");
  // Set to show that the mod does not matter here: the kept file's path goes through etmain, not
  // nq.
  opts.Mod = "nq";
  EXPECT_EQ(opts.KeptPath(), "/var/lib/et/etmain/zarvo.cfg");
  opts.Kept = "";
  EXPECT_EQ(opts.KeptPath(), "");
  opts.IP = "::1";
  EXPECT_EQ(opts.QueryAddr(), "[::1]:27960");
  opts.IP = "10.0.0.2";
  opts.Port = 27961;
  EXPECT_EQ(opts.QueryAddr(), "10.0.0.2:27961");
  // The default EngineArch is kI386; changing that field alone switches the module name.
  EXPECT_EQ(opts.Module(), "qagame.mp.i386.so");
  opts.EngineArch = Arch::kX86_64;
  EXPECT_EQ(opts.Module(), "qagame.mp.x86_64.so");
}

TEST(ParseSetTest, SplitsAtFirstEquals) {
  struct Case {
    const char* text;
    const char* name;
    const char* value;
  } cases[] = {
      {"sv_master1=", "sv_master1", ""},
      {" sv_hostname =My  Server = 1", "sv_hostname", "My  Server = 1"},
      {"g_gametype=4", "g_gametype", "4"},
  };
  for (const Case& c : cases) {
    Result<Set> got = ParseSet(c.text);
    // Stops the test here on an error, because the lines below read the value through `got`.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(got->Name, c.name);
    EXPECT_EQ(got->Value, c.value);
  }
}

TEST(ParseSetTest, RefusesWithQuotedText) {
  // "=1" and "  =x" have an empty name once trimmed, and "novalue" has no "=". The others hold a
  // blank, a tab or a double quote inside the name, where trimming does not reach.
  for (const char* text : {"=1", "novalue", "sv host=x", "a\tb=1", "a\"b=1", "  =x"}) {
    EXPECT_FALSE(ParseSet(text).has_value()) << text;
  }
  // The quotes around the input are part of the message, and the text is the whole input, not just
  // the name.
  EXPECT_EQ(ParseSet("sv host=x").error().message(), "\"sv host=x\": want cvar=value");
}

}  // namespace
}  // namespace zarvo::etserver
