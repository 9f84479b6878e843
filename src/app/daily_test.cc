#include "app/daily.h"

#include <gtest/gtest.h>

namespace zarvo::app {
namespace {

// Without the console's table a player is a bot only by the status
// answer's ping of 0 (monitor::isBot): one who pings counts.
TEST(HumansOn, BotsDoNotCountUnknownPlayersDo) {
  auto player = [](std::optional<bool> bot, int ping = 48) {
    monitor::Player p;
    p.bot = bot;
    p.ping = ping;
    return p;
  };
  EXPECT_EQ(humansOn({}), 0);
  EXPECT_EQ(humansOn({player(true), player(true)}), 0);
  EXPECT_EQ(humansOn({player(true), player(false), player(std::nullopt)}), 2);
  EXPECT_EQ(humansOn({player(std::nullopt, 999), player(std::nullopt, 0), player(false, 0)}), 2);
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
