/*
 * Exercises the cvar table directly, without a server: how flags decide the result of a set, how
 * registering treats an existing cvar, and how listings and info strings are ordered and filtered.
 * Each test starts from an empty table, and within a test the steps build on each other.
 */
#include "cvars.h"

#include <gtest/gtest.h>

namespace etsim {
namespace {

TEST(CvarTableTest, SetFollowsTheFlags) {
  CvarTable cvars;
  cvars.Register("version", "ET 2.60b", kRom);
  cvars.Register("dedicated", "2", kInit);
  cvars.Register("g_gametype", "4", kLatch);
  cvars.Register("cm_clip", "1", kCheat);
  cvars.Register("sv_hostname", "ETHost", kArchive);
  struct Case {
    const char* name;
    const char* value;
    SetResult result;
    const char* after;
  };
  // The rows share one table, so their order matters: the second g_gametype row is accepted
  // quietly only because the row before it left 2 latched.
  const Case cases[] = {
      {"version", "x", SetResult::kReadOnly, "ET 2.60b"},
      {"version", "ET 2.60b", SetResult::kSet, "ET 2.60b"},  // unchanged: silent
      {"dedicated", "1", SetResult::kWriteProtected, "2"},
      {"g_gametype", "2", SetResult::kLatched, "4"},
      {"G_GAMETYPE", "2", SetResult::kSet, "4"},  // same latched value again
      {"cm_clip", "0", SetResult::kCheatProtected, "1"},
      {"sv_hostname", "My Server", SetResult::kSet, "My Server"},
      {"bad;name", "1", SetResult::kBadName, ""},
      {"brand_new", "v", SetResult::kSet, "v"},
  };
  for (const Case& c : cases) {
    // Cheats are off here, which is what makes the cm_clip row fail. The refused bad;name was
    // never created, so its value reads as empty.
    EXPECT_EQ(cvars.Set(c.name, c.value, false), c.result) << c.name << "=" << c.value;
    EXPECT_EQ(cvars.Value(c.name), c.after) << c.name;
  }
  EXPECT_EQ(cvars.Find("brand_new")->flags, kUserCreated);
  cvars.ApplyLatched();
  EXPECT_EQ(cvars.Value("g_gametype"), "2");
  // Setting a latched cvar back to its value drops the latch.
  EXPECT_EQ(cvars.Set("g_gametype", "3"), SetResult::kLatched);
  EXPECT_EQ(cvars.Set("g_gametype", "2"), SetResult::kSet);
  EXPECT_FALSE(cvars.Find("g_gametype")->has_latched);
}

TEST(CvarTableTest, RegisterAdoptsAUserCvar) {
  CvarTable cvars;
  cvars.Set("g_banIPs", "1.2.3.4 ");
  Cvar& cvar = cvars.Register("g_banIPs", "", kArchive);
  EXPECT_EQ(cvar.value, "1.2.3.4 ");
  EXPECT_EQ(cvar.flags, kUserCreated | kArchive);  // an empty default keeps it user-made
  Cvar& hostname = cvars.Register("sv_hostname", "ETHost", kServerinfo);
  cvars.Set("sv_hostname", "Mine");
  // The cvar was registered by code and already has a default, so the second default is ignored
  // and only the flag is added. The earlier reference sees that flag because both refer to the
  // same object.
  EXPECT_EQ(cvars.Register("sv_hostname", "Other", kArchive).reset, "ETHost");
  EXPECT_EQ(hostname.flags, kServerinfo | kArchive);
}

TEST(CvarTableTest, ListsNewestFirstWithoutHiddenCvars) {
  CvarTable cvars;
  cvars.Register("first", "1", kServerinfo);
  cvars.Register("sim_knob", "1", kHidden | kServerinfo);
  cvars.Register("second", "a;b", kServerinfo);
  cvars.Register("third", "3", kServerinfo);
  std::vector<std::string> names;
  for (const Cvar* cvar : cvars.Listed()) names.push_back(cvar->name);
  EXPECT_EQ(names, (std::vector<std::string>{"third", "second", "first"}));
  // Four cvars were registered, but the hidden one is not counted.
  EXPECT_EQ(cvars.Indexes(), 3);
  std::vector<std::string> warnings;
  // The semicolon in the value of "second" keeps it out of the info string, though it is still
  // listed above.
  EXPECT_EQ(
      cvars.InfoString(kServerinfo, 1024, [&](const std::string& w) { warnings.push_back(w); }),
      "\\third\\3\\first\\1");
  EXPECT_EQ(warnings, (std::vector<std::string>{"Can't use keys or values with a semicolon\n"}));
}

}  // namespace
}  // namespace etsim
