#include "auth/throttle.h"

#include <gtest/gtest.h>

namespace zarvo::auth {
namespace {

using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class ThrottleTest : public ::testing::Test {
 protected:
  LoginThrottle make(LoginThrottle::Config config = {}) {
    return LoginThrottle(config, [this] { return LoginThrottle::TimePoint(now_); });
  }
  // One failed try, made as soon as it may be; how long it had to wait.
  seconds failAfterWaiting(LoginThrottle& t, std::string_view address, std::string_view user) {
    LoginThrottle::Verdict v = t.begin(address, user);
    advance(v.wait);
    if (v.wait > seconds(0)) {
      EXPECT_EQ(t.begin(address, user).wait, seconds(0));
    }
    t.end(address, user, false);
    return v.wait;
  }
  void advance(milliseconds d) { now_ += d; }

  milliseconds now_{5000000};
};

TEST_F(ThrottleTest, FailuresOfOneAddressWaitLongerEachTimeUpToTheCap) {
  LoginThrottle t = make();
  std::vector<int64_t> waits;
  for (int i = 0; i < 15; ++i) {
    // A new name every time: only the address counts.
    waits.push_back(failAfterWaiting(t, "198.51.100.7", "user" + std::to_string(i)).count());
  }
  std::vector<int64_t> want = {0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 900, 900};
  EXPECT_EQ(waits, want);
  EXPECT_TRUE(t.begin("198.51.100.7", "someone-else").suspect);
  // Another address is neither delayed nor suspect.
  LoginThrottle::Verdict other = t.begin("198.51.100.8", "user99");
  EXPECT_EQ(other.wait, seconds(0));
  EXPECT_FALSE(other.suspect);
}

TEST_F(ThrottleTest, FailuresOfOneNameWaitFromEveryAddressButBriefly) {
  LoginThrottle t = make();
  for (int i = 0; i < 10; ++i) failAfterWaiting(t, "203.0.113." + std::to_string(i), "alice");
  LoginThrottle::Verdict v = t.begin("192.0.2.200", "alice");
  EXPECT_EQ(v.wait, seconds(30));
  EXPECT_TRUE(v.suspect);
  EXPECT_EQ(t.begin("192.0.2.200", "bob").wait, seconds(0));
}

TEST_F(ThrottleTest, ASuccessClearsTheAddressAndTheName) {
  LoginThrottle t = make();
  for (int i = 0; i < 3; ++i) failAfterWaiting(t, "192.0.2.1", "alice");
  LoginThrottle::Verdict waiting = t.begin("192.0.2.1", "alice");
  ASSERT_EQ(waiting.wait, seconds(1));
  advance(seconds(1));
  ASSERT_TRUE(t.begin("192.0.2.1", "alice").suspect);
  t.end("192.0.2.1", "alice", true);
  LoginThrottle::Verdict v = t.begin("192.0.2.1", "alice");
  EXPECT_EQ(v.wait, seconds(0));
  EXPECT_FALSE(v.suspect);
}

TEST_F(ThrottleTest, TriesInFlightMakeTheNextOneSuspect) {
  LoginThrottle t = make();
  EXPECT_FALSE(t.begin("192.0.2.1", "alice").suspect);
  EXPECT_TRUE(t.begin("192.0.2.1", "bob").suspect);    // same address
  EXPECT_TRUE(t.begin("192.0.2.2", "alice").suspect);  // same name
  EXPECT_FALSE(t.begin("192.0.2.3", "carol").suspect);
}

TEST_F(ThrottleTest, AnIPv6NetworkCountsAsOneAddress) {
  EXPECT_EQ(LoginThrottle::addressKey("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
  EXPECT_EQ(LoginThrottle::addressKey("192.0.2.1"), "192.0.2.1");
  LoginThrottle t = make();
  failAfterWaiting(t, "2001:db8:1:2::5", "a");
  EXPECT_TRUE(t.begin("2001:db8:1:2:ffff::9", "b").suspect);
  EXPECT_FALSE(t.begin("2001:db8:1:3::9", "c").suspect);
}

// Guesses for one name from everywhere lock the name out, but not the
// browsers that signed in as that user before: those are held only by
// their own failures (and their address's).
TEST_F(ThrottleTest, AKnownDeviceIsHeldByItsOwnFailuresNotByTheNamesLockout) {
  LoginThrottle t = make();
  for (int i = 0; i < 10; ++i) failAfterWaiting(t, "203.0.113." + std::to_string(i), "alice");
  struct Case {
    const char* who;
    const char* address;
    const char* device;
    int64_t wait;
    bool suspect;
  };
  const Case cases[] = {
      {"a stranger", "192.0.2.200", "", 30, true},
      {"a known browser", "192.0.2.201", "device-1", 0, false},
      {"another known browser", "192.0.2.202", "device-2", 0, false},
      {"a known browser at a guesser's address", "203.0.113.9", "device-3", 0, true},
  };
  for (const Case& c : cases) {
    LoginThrottle::Verdict v = t.begin(c.address, "alice", c.device);
    EXPECT_EQ(v.wait.count(), c.wait) << c.who;
    EXPECT_EQ(v.suspect, c.suspect) << c.who;
    if (v.wait == seconds(0)) t.end(c.address, "alice", true, c.device);
  }
  // A known browser's success clears its own count, not the name's.
  EXPECT_EQ(t.begin("192.0.2.203", "alice").wait, seconds(30));

  // Its own failures wait as an address's would, and only for itself.
  std::vector<int64_t> waits;
  for (int i = 0; i < 6; ++i) {
    LoginThrottle::Verdict v = t.begin("192.0.2." + std::to_string(i + 1), "alice", "device-1");
    waits.push_back(v.wait.count());
    advance(v.wait);
    ASSERT_EQ(t.begin("192.0.2." + std::to_string(i + 1), "alice", "device-1").wait, seconds(0));
    t.end("192.0.2." + std::to_string(i + 1), "alice", false, "device-1");
  }
  EXPECT_EQ(waits, (std::vector<int64_t>{0, 0, 0, 1, 2, 4}));
  EXPECT_EQ(t.begin("192.0.2.99", "alice", "device-2").wait, seconds(0));
}

TEST_F(ThrottleTest, AnAddressFailsUntilASuccessOrUntilForgotten) {
  LoginThrottle t = make();
  EXPECT_FALSE(t.failing("192.0.2.1"));
  failAfterWaiting(t, "192.0.2.1", "alice");
  EXPECT_TRUE(t.failing("192.0.2.1"));
  EXPECT_FALSE(t.failing("192.0.2.2"));
  advance(minutes(61));
  EXPECT_FALSE(t.failing("192.0.2.1"));
  failAfterWaiting(t, "192.0.2.1", "alice");
  ASSERT_EQ(t.begin("192.0.2.1", "alice").wait, seconds(0));
  t.end("192.0.2.1", "alice", true);
  EXPECT_FALSE(t.failing("192.0.2.1"));
}

// Made-up names and addresses cannot grow the memory without bound: past
// the limit the oldest are forgotten.
TEST_F(ThrottleTest, RemembersAtMostTheLimitOfKeys) {
  LoginThrottle::Config config;
  config.maxKeys = 3;
  LoginThrottle t = make(config);
  for (int i = 0; i < 5; ++i) {
    failAfterWaiting(t, "192.0.2." + std::to_string(i), "user" + std::to_string(i));
    advance(milliseconds(10));
  }
  EXPECT_FALSE(t.begin("192.0.2.0", "fresh").suspect);
  EXPECT_TRUE(t.begin("192.0.2.4", "fresh2").suspect);
}

}  // namespace
}  // namespace zarvo::auth
