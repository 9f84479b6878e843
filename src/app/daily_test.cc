#include "app/daily.h"

#include <gtest/gtest.h>

namespace zarvo::app {
namespace {

TEST(HumansOn, BotsDoNotCountUnknownPlayersDo) {
  auto player = [](std::optional<bool> bot) {
    monitor::Player p;
    p.bot = bot;
    return p;
  };
  EXPECT_EQ(humansOn({}), 0);
  EXPECT_EQ(humansOn({player(true), player(true)}), 0);
  EXPECT_EQ(humansOn({player(true), player(false), player(std::nullopt)}), 2);
}

TEST(NewDailyRestart, NoneWithoutTheFlagAndClearErrors) {
  ServeFlags flags;
  auto none = newDailyRestart(flags, nullptr, nullptr, nullptr, Logger::discard());
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  flags.restartAt = "25:00";
  EXPECT_EQ(newDailyRestart(flags, nullptr, nullptr, nullptr, Logger::discard()).error().message(),
            "--restart-at: want HH:MM (00:00 to 23:59)");
  flags.restartAt = "05:00";
  flags.restartPostponeMax = std::chrono::hours(30);
  EXPECT_FALSE(newDailyRestart(flags, nullptr, nullptr, nullptr, Logger::discard()));
}

}  // namespace
}  // namespace zarvo::app
