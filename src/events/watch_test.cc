/*
 * Runs the watch against a fake process and a fake monitor, with a real hub between it and two
 * recording sinks, one visitor and one signed-in. Each test changes the fakes, calls Check by hand
 * and reads the text that arrived, so no thread or timing is involved.
 */
#include "events/watch.h"

#include <gtest/gtest.h>

#include "monitor/testing/fake_monitor.h"
#include "supervisor/testing/fake_process.h"

namespace zarvo::events {
namespace {

using monitor::testing::FakeMonitor;
using supervisor::testing::FakeProcess;

class WatchedFrames final : public Sink {
 public:
  bool Send(std::string_view f) override {
    text += f;
    return true;
  }
  void Close() override {}
  bool Open() const override { return true; }
  std::string text;
};

monitor::Player player(int slot, std::string name) {
  monitor::Player p;
  p.slot = slot;
  p.name = name;
  p.name_raw = name;
  p.address = "10.0.0." + std::to_string(slot) + ":27960";
  p.guid = "GUID" + std::to_string(slot);
  return p;
}

// Members are built in the order declared, so the hub and both fakes must stay above the watch
// that uses them.
struct WatchTest : ::testing::Test {
  std::shared_ptr<FakeProcess> process = std::make_shared<FakeProcess>();
  std::shared_ptr<FakeMonitor> game = std::make_shared<FakeMonitor>();
  Hub hub{{}};
  Watch watch{hub, process, game};
  std::shared_ptr<WatchedFrames> visitor = std::make_shared<WatchedFrames>();
  std::shared_ptr<WatchedFrames> admin = std::make_shared<WatchedFrames>();
  void SetUp() override {
    ASSERT_TRUE(hub.Listen({.sink = visitor, .address = "a", .signedIn = false}));
    ASSERT_TRUE(hub.Listen({.sink = admin, .address = "b", .signedIn = true}));
  }
  // A new poll of the monitor with these players.
  void poll(std::vector<monitor::Player> players) {
    game->snapshot.Up = true;
    // The time stamp has to move, or Check takes this for the poll it already handled and never
    // reads the players.
    game->snapshot.UpdatedAt = game->snapshot.UpdatedAt.timePoint() + std::chrono::seconds(5);
    game->players = std::move(players);
  }
};

TEST_F(WatchTest, StateChangesArePublishedOnce) {
  watch.Check(Context::background());  // the baseline
  EXPECT_EQ(visitor->text, "");
  process->status.State = supervisor::State::kRunning;
  process->status.PID = 4242;
  watch.Check(Context::background());
  // Same words as the look before, so nothing is published; the exact comparison below would show
  // a second event.
  watch.Check(Context::background());
  EXPECT_EQ(visitor->text,
            "id: 1\nevent: process\ndata: {\"process\":\"running\",\"game\":\"fail\"}\n\n");
  // The PID is part of the full status, which goes to signed-in listeners; the visitor's text
  // above has just the two words.
  EXPECT_NE(admin->text.find("\"pid\":4242"), std::string::npos) << admin->text;
}

TEST_F(WatchTest, JoinsAndLeavesBetweenPollsHideAddressesFromVisitors) {
  poll({player(0, "Wolf"), player(1, "Fox")});
  // Stores the state and the two players without publishing, which is why the events below are
  // numbered from 1.
  watch.Check(Context::background());  // the baseline, and the state
  visitor->text.clear();
  admin->text.clear();
  // Fox leaves, Cat takes slot 1, Owl joins; a poll without change adds nothing.
  poll({player(0, "Wolf"), player(1, "Cat"), player(2, "Owl")});
  watch.Check(Context::background());
  // A newer time stamp with an equal list: the players are read again, but neither comparison
  // finds a difference.
  poll({player(0, "Wolf"), player(1, "Cat"), player(2, "Owl")});
  watch.Check(Context::background());
  for (std::string_view want : {"\"change\":\"leave\",\"player\":{\"slot\":1,\"name\":\"Fox\"",
                                "\"change\":\"join\",\"player\":{\"slot\":1,\"name\":\"Cat\"",
                                "\"change\":\"join\",\"player\":{\"slot\":2,\"name\":\"Owl\""}) {
    EXPECT_NE(visitor->text.find(want), std::string::npos) << want;
    EXPECT_NE(admin->text.find(want), std::string::npos) << want;
  }
  // Every address and GUID made by player() contains one of these two strings, so finding neither
  // covers all three events.
  EXPECT_EQ(visitor->text.find("GUID"), std::string::npos) << visitor->text;
  EXPECT_EQ(visitor->text.find("10.0.0."), std::string::npos) << visitor->text;
  EXPECT_NE(admin->text.find("GUID2"), std::string::npos);
  EXPECT_NE(admin->text.find("10.0.0.2:27960"), std::string::npos);
  // Three events, no more.
  EXPECT_NE(visitor->text.find("id: 3\n"), std::string::npos);
  // One leave and two joins use up numbers 1 to 3; a fourth would mean that the unchanged poll had
  // published something.
  EXPECT_EQ(visitor->text.find("id: 4\n"), std::string::npos);
}

}  // namespace
}  // namespace zarvo::events
