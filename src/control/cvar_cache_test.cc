#include "control/cvar_cache.h"

#include <gtest/gtest.h>

namespace zarvo::control {
namespace {

using namespace std::chrono_literals;

// Reads within a second are answered from the last one; a command sent in
// between, or while a read is under way, makes the next read ask the game.
TEST(CvarCacheTest, KeepsAReadForASecondUnlessACommandWasSent) {
  CvarCache::Clock::time_point now{};
  CvarCache cache([&] { return now; });
  int reads = 0;
  std::function<void()> during;
  auto read = [&]() -> Result<CvarCache::Cvars> {
    ++reads;
    if (during) during();
    return CvarCache::Cvars{{"g_gravity", std::to_string(800 + reads)}};
  };

  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "801");
  now += 900ms;
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "801");
  EXPECT_EQ(reads, 1);
  now += 100ms;
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "802");

  cache.Forget();
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "803");

  // A change sent while the game was read: that read may predate it.
  now += 2s;
  during = [&] { cache.Forget(); };
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "804");
  during = nullptr;
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "805");
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "805");

  // A failed read keeps nothing.
  now += 2s;
  auto failing = []() -> Result<CvarCache::Cvars> { return failf("no answer"); };
  EXPECT_FALSE(cache.Get(failing));
  EXPECT_EQ(cache.Get(read)->at("g_gravity"), "806");
}

// A value just set shows in the kept read without asking the game again; a
// read under way when it was set is not kept, since it may predate it.
TEST(CvarCacheTest, ASetValueShowsWithoutARead) {
  CvarCache::Clock::time_point now{};
  CvarCache cache([&] { return now; });
  int reads = 0;
  std::function<void()> during;
  auto read = [&]() -> Result<CvarCache::Cvars> {
    ++reads;
    if (during) during();
    return CvarCache::Cvars{{"timelimit", "20"}};
  };

  cache.Put("timelimit", "25");  // nothing kept yet: nothing to show it in
  EXPECT_EQ(cache.Get(read)->at("timelimit"), "20");
  cache.Put("timelimit", "30");
  EXPECT_EQ(cache.Get(read)->at("timelimit"), "30");
  EXPECT_EQ(reads, 1);

  now += 2s;
  during = [&] { cache.Put("timelimit", "35"); };
  EXPECT_EQ(cache.Get(read)->at("timelimit"), "20");  // the read, as it came
  during = nullptr;
  EXPECT_EQ(cache.Get(read)->at("timelimit"), "20");
  EXPECT_EQ(reads, 3) << "the read under way was not kept";
}

}  // namespace
}  // namespace zarvo::control
