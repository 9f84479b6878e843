/*
 * Feeds six console lines through a real hub to a signed-in sink and a visitor sink, then compares
 * the whole text each one received.
 */
#include "events/console.h"

#include <gtest/gtest.h>

namespace zarvo::events {
namespace {

// Takes every frame and stays open, so the hub keeps it subscribed and the text holds the frames
// in order.
class Frames final : public Sink {
 public:
  bool Send(std::string_view f) override {
    text += f;
    return true;
  }
  void Close() override {}
  bool Open() const override { return true; }
  std::string text;
};

TEST(ConsoleFeedTest, MarksTheEchoesOfOurOwnCommandsOnly) {
  Hub hub({});
  auto admin = std::make_shared<Frames>();
  auto visitor = std::make_shared<Frames>();
  ASSERT_TRUE(hub.Listen({.sink = admin, .address = "a", .signedIn = true}));
  ASSERT_TRUE(hub.Listen({.sink = visitor, .address = "b", .signedIn = false}));
  ConsoleFeed feed(hub, "127.0.0.1");
  for (std::string_view line : {
           " 12 Rcon from 127.0.0.1:27961: status",  // ET: Legacy, one line
           "Rcon from 127.0.0.1:27961:",             // the stock engine: two
           "status",
           "map_restart",
           "Rcon from 10.0.0.9:27961: kick all",  // someone else's
           "Rcon from 127.0.0.10:1: x",
       }) {
    feed.Line(line);
  }
  EXPECT_EQ(
      admin->text,
      "id: 1\nevent: console\ndata: {\"line\":\" 12 Rcon from 127.0.0.1:27961: "
      "status\",\"mine\":true}\n\n"
      "id: 2\nevent: console\ndata: {\"line\":\"Rcon from 127.0.0.1:27961:\",\"mine\":true}\n\n"
      "id: 3\nevent: console\ndata: {\"line\":\"status\",\"mine\":true}\n\n"
      "id: 4\nevent: console\ndata: {\"line\":\"map_restart\"}\n\n"
      "id: 5\nevent: console\ndata: {\"line\":\"Rcon from 10.0.0.9:27961: kick all\"}\n\n"
      "id: 6\nevent: console\ndata: {\"line\":\"Rcon from 127.0.0.10:1: x\"}\n\n");
  EXPECT_EQ(visitor->text, "");
}

}  // namespace
}  // namespace zarvo::events
