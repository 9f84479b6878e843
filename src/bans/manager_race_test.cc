#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bans/manager.h"
#include "bans/testing/fake_bans.h"

namespace zarvo::bans {
namespace {

// Request threads ban while the tick runs. A tick that read the game's list
// before a ban reached the game, and the records after the ban was stored,
// would take the ban for one removed inside the game and lift it; the
// manager's lock keeps every ban.
TEST(ManagerRaceTest, BansMadeDuringTicksAreKept) {
  auto game = std::make_shared<testing::FakeGame>();
  auto relay = std::make_shared<testing::FakeRelay>();
  Records records("");
  auto log = std::make_shared<MemoryLogSink>();
  Manager manager(
      Config{.Game = [game]() -> std::shared_ptr<admin::GameBans> { return game; },
             .Relay = [relay]() -> std::shared_ptr<RelayBans> { return relay; },
             .Records = &records,
             .Launch = [] { return std::string("4242@1714564000"); },
             .Mod = [] { return std::string("etpub"); },
             .Now = [] { return Time(Time::Clock::time_point(std::chrono::seconds(1714564803))); },
             .Logger = Logger(log, LogLevel::kInfo).with("component", "bans")});
  Context ctx = Context::background();

  constexpr int kThreads = 3;
  constexpr int kEach = 40;
  std::atomic<bool> banning{true};
  {
    std::jthread ticker([&] {
      while (banning) manager.Tick(ctx);
    });
    std::jthread lister([&] {
      while (banning) EXPECT_TRUE(manager.List(ctx).GameError.empty());
    });
    std::vector<std::jthread> banners;
    for (int t = 0; t < kThreads; ++t) {
      banners.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          IP addr = IP::v4(10, static_cast<uint8_t>(t), 0, static_cast<uint8_t>(i));
          EXPECT_TRUE(manager.Ban(ctx, Record{.IP = addr, .Reason = "aimbot"}));
        }
      });
    }
    for (std::jthread& b : banners) b.join();
    banning = false;
  }
  manager.Tick(ctx);

  std::vector<Record> all = records.All();
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  for (const Record& r : all) {
    EXPECT_TRUE(r.InGame) << ipString(r.IP);
    EXPECT_TRUE(game->listed(r.IP)) << ipString(r.IP);
  }
  EXPECT_EQ(relay->list().size(), all.size());
  EXPECT_EQ(log->text().find("ban lifted in the game"), std::string::npos) << log->text();
}

}  // namespace
}  // namespace zarvo::bans
