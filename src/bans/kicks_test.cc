/*
 * Tests the ban message as a pure function and the kicks through a real Run thread. The clock is
 * fixed, so times left are exact. The Kick callback records slots under a mutex and signals a
 * condition variable, which lets the test wait for the kicks without sleeping.
 */
#include "bans/kicks.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/testing/addresses.h"

namespace zarvo::bans {
namespace {

using namespace std::chrono_literals;
using zarvo::testing::ip;

const Time kKickNow{Time::Clock::time_point(std::chrono::seconds(1714564803))};

TEST(BanMessage, PermanentOrTheLargestWholeUnitLeftThenTheReason) {
  struct Case {
    std::chrono::seconds left;  // 0: no end
    std::string reason;
    std::string want;
  };
  const Case cases[] = {
      {0s, "aimbot", "Banned permanently: aimbot"},
      {0s, "", "Banned permanently"},
      {24h, "", "Banned for 1 day"},
      {72h, "spam", "Banned for 3 days: spam"},
      {3h, "", "Banned for 3 hours"},
      {90min, "", "Banned for 90 minutes"},
      {61s, "", "Banned for 2 minutes"},  // rounded up
      {1s, "", "Banned for 1 minute"},
  };
  for (const Case& c : cases) {
    Record r{.IP = ip("10.0.0.1"), .Reason = c.reason, .At = kKickNow};
    // A left of 0 leaves Until unset, which makes the ban permanent.
    if (c.left > 0s) r.Until = Time(kKickNow.timePoint() + c.left);
    EXPECT_EQ(banMessage(r, kKickNow), c.want);
  }
}

// Only banned addresses are kicked, whatever form the game shows them in.
TEST(Kicks, KicksBannedAddressesInEveryFormTheGameShows) {
  Records records("");
  ASSERT_TRUE(records.Put(Record{.IP = ip("10.0.0.1"), .At = kKickNow}));
  ASSERT_TRUE(records.Put(Record{.IP = ip("2001:db8::1"), .At = kKickNow}));
  std::mutex mu;  // guards kicked
  std::condition_variable_any changed;
  std::vector<int> kicked;
  Kicks kicks(KicksConfig{.Records = &records,
                          .Now = [] { return kKickNow; },
                          .Kick = [&](const Context&, int slot, std::string_view) -> Status {
                            std::lock_guard lock(mu);
                            kicked.push_back(slot);
                            changed.notify_all();
                            return {};
                          }});
  // These calls come before Run starts, so the queue must hold the entries until then. Slot 2 is
  // not banned, and 4 and 5 carry no address.
  kicks.Connected(1, "10.0.0.1:27960");
  kicks.Connected(2, "10.0.0.2:27960");
  kicks.Connected(3, "[2001:db8::1]:27960");
  kicks.Connected(4, "");
  kicks.Connected(5, "bot");
  kicks.Connected(6, "10.0.0.1");
  auto [ctx, stop] = Context::background().withCancel();
  std::jthread runner([&, c = ctx] { kicks.Run(c); });
  {
    std::unique_lock lock(mu);
    // Slot 6 is queued last and kicks run in order, so a wrong kick of 2, 4 or 5 would already be
    // in the list.
    changed.wait(lock, [&] { return kicked.size() >= 3; });
    EXPECT_EQ(kicked, (std::vector<int>{1, 3, 6}));
  }
  // The runner waits on this context, not on the thread's stop token, so without the call the
  // jthread's destructor would block in its join.
  stop();
}

}  // namespace
}  // namespace zarvo::bans
