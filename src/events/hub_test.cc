/*
 * Drives the framing functions and a real hub with in-memory sinks, and checks the exact frames
 * and who stays subscribed. The sinks can run full, be closed, or lose their peer in a way only a
 * probe notices, which covers the ways a listener leaves the hub. Limits are set small where a
 * test has to reach them.
 */
#include "events/hub.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zarvo::events {
namespace {

using Json = nlohmann::ordered_json;

// Keeps the frames; refuses once `room` frames are held.
class FakeSink final : public Sink {
 public:
  explicit FakeSink(size_t room = 1000) : room_(room) {}
  bool Send(std::string_view f) override {
    if (closed || frames.size() >= room_) return false;
    frames.emplace_back(f);
    return true;
  }
  void Close() override { closed = true; }
  // Ignores gone on purpose: a departed peer still looks open here, so a slot freed in a test
  // proves that Listen called Probe.
  bool Open() const override { return !closed; }
  bool Probe() override { return !closed && !gone; }
  std::string all() const {
    std::string out;
    for (const std::string& f : frames) out += f;
    return out;
  }
  std::vector<std::string> frames;
  bool closed = false;
  bool gone = false;  // the peer has left, which only a probe sees

 private:
  size_t room_;
};

// The cases cover plain data, blank lines inside the data, all three line endings and empty data.
// In each, the only empty line is the one that ends the frame. Comments flatten line breaks to
// spaces instead, since they have no prefix to repeat.
TEST(FrameTest, EachDataLineHasItsOwnPrefix) {
  struct Case {
    std::string_view data;
    std::string_view want;
  };
  for (const Case& c : std::vector<Case>{
           {"{}", "id: 7\nevent: console\ndata: {}\n\n"},
           // A console line cannot forge a field or end the frame early.
           {"a\nevent: bans\n\nid: 99",
            "id: 7\nevent: console\ndata: a\ndata: event: bans\ndata: "
            "\ndata: id: 99\n\n"},
           {"a\rb\r\nc", "id: 7\nevent: console\ndata: a\ndata: b\ndata: c\n\n"},
           {"", "id: 7\nevent: console\ndata: \n\n"},
       }) {
    EXPECT_EQ(frame(7, "console", c.data), c.want) << c.data;
  }
  EXPECT_EQ(comment("ping\nid: 3"), ": ping id: 3\n\n");
}

TEST(HubTest, VisitorsSeeOnlyTheVisiblePartAndSignedInListenersAll) {
  Hub hub({});
  auto visitor = std::make_shared<FakeSink>();
  auto admin = std::make_shared<FakeSink>();
  ASSERT_TRUE(hub.Listen({.sink = visitor, .address = "10.0.0.1", .signedIn = false}));
  ASSERT_TRUE(hub.Listen({.sink = admin, .address = "10.0.0.2", .signedIn = true}));
  // A console line carries text a visitor may not see: it has no visible part.
  hub.Publish("console", Json{{"line", "rcon from 10.1.1.1"}}, std::nullopt);
  // The guid is only in the first object, so its absence from the visitor's frame shows that the
  // hub sends the second one. The visitor's first frame has id 2, because the console event used
  // up number 1 without being sent to it.
  hub.Publish("player", Json{{"name", "Wolf"}, {"guid", "ABC"}}, Json{{"name", "Wolf"}});
  EXPECT_EQ(visitor->all(), "id: 2\nevent: player\ndata: {\"name\":\"Wolf\"}\n\n");
  EXPECT_EQ(admin->all(),
            "id: 1\nevent: console\ndata: {\"line\":\"rcon from 10.1.1.1\"}\n\n"
            "id: 2\nevent: player\ndata: {\"name\":\"Wolf\",\"guid\":\"ABC\"}\n\n");
}

TEST(HubTest, AnEndedSignInClosesTheListenerAtTheNextEventOrHeartbeat) {
  // Publish and Heartbeat each check the sign-in on their own path, so both are run against a
  // fresh hub.
  for (bool by_event : {true, false}) {
    Hub hub({});
    bool signed_in = true;
    auto admin = std::make_shared<FakeSink>();
    ASSERT_TRUE(hub.Listen({.sink = admin, .address = "a", .signedIn = true, .authorized = [&] {
                              return signed_in;
                            }}));
    hub.Heartbeat();
    EXPECT_EQ(admin->all(), ": ping\n\n");
    // The callback captured this variable by reference, so the hub sees the change at its next
    // check.
    signed_in = false;
    if (by_event) {
      hub.Publish("console", Json{{"line", "secret"}}, std::nullopt);
    } else {
      hub.Heartbeat();
    }
    EXPECT_TRUE(admin->closed);
    // Still just the first ping: the check comes before the send, so the event or second heartbeat
    // never reached the sink.
    EXPECT_EQ(admin->all(), ": ping\n\n");
    EXPECT_EQ(hub.Listeners(), 0u);
  }
}

// With 6 slots and 3 reserved, visitors may hold 3. The steps run in order on one hub, each
// depending on the slots taken before it: three visitors, then two signed-in listeners from "a"
// and one from "d" fill all 6.
TEST(HubTest, VisitorsLeaveTheReservedSlotsToSignedInListeners) {
  Hub hub({.listeners = 6, .perAddress = 2, .reserved = 3});
  std::vector<std::shared_ptr<FakeSink>> held;
  auto listen = [&](std::string address, bool signed_in) {
    // Refused sinks are kept too, so indexes into held follow the steps, not the listeners;
    // held[0] is the first visitor from "a".
    held.push_back(std::make_shared<FakeSink>());
    return hub.Listen({.sink = held.back(), .address = address, .signedIn = signed_in});
  };
  struct Step {
    const char* address;
    bool signed_in;
    const ErrorKind* refused;  // nullptr: taken
  } steps[] = {
      {"a", false, nullptr},
      {"a", false, nullptr},
      {"a", false, &ErrTooManyFromAddress},
      {"b", false, nullptr},
      {"c", false, &ErrTooMany},  // the visitors' three slots are taken
      // Signed-in listeners have their own count per address, so visitors
      // from the admin's address do not hold the admin back.
      {"a", true, nullptr},
      {"a", true, nullptr},
      {"a", true, &ErrTooManyFromAddress},
      {"d", true, nullptr},
      {"e", true, &ErrTooMany},  // every slot is taken
  };
  for (const Step& step : steps) {
    Status s = listen(step.address, step.signed_in);
    if (step.refused == nullptr) {
      EXPECT_TRUE(s) << step.address << " " << step.signed_in << ": " << s.error().message();
    } else {
      ASSERT_FALSE(s) << step.address << " " << step.signed_in;
      EXPECT_TRUE(is(s.error(), *step.refused)) << step.address << ": " << s.error().message();
    }
  }
  // A listener whose peer has left frees its slot at the next Listen,
  // without a frame sent to it.
  held[0]->gone = true;
  // All 6 slots are taken, so every listener is probed. Dropping held[0] leaves 5 listeners, 2 of
  // them visitors, and the newcomer fits both limits.
  EXPECT_TRUE(listen("c", false));
  // The visitors are back at 3 and every probe succeeds, so nothing is freed.
  EXPECT_FALSE(listen("e", false));
  EXPECT_EQ(hub.Listeners(), 6u);

  // So does one from an address at its cap.
  Hub one({.perAddress = 1});
  auto left = std::make_shared<FakeSink>();
  ASSERT_TRUE(one.Listen({.sink = left, .address = "a"}));
  // Here the refusal is for the address, not the total, so only listeners of the same kind from
  // "a" are probed.
  left->gone = true;
  EXPECT_TRUE(one.Listen({.sink = std::make_shared<FakeSink>(), .address = "a"}));
  EXPECT_EQ(one.Listeners(), 1u);
}

TEST(HubTest, AListenerThatFallsBehindIsDropped) {
  Hub hub({});
  // Room for two frames: the third event is refused and the hub erases the sink, while the other
  // listener goes on to receive all five.
  auto slow = std::make_shared<FakeSink>(2);
  auto fast = std::make_shared<FakeSink>();
  ASSERT_TRUE(hub.Listen({.sink = slow, .address = "a", .signedIn = true}));
  ASSERT_TRUE(hub.Listen({.sink = fast, .address = "a", .signedIn = true}));
  for (int i = 0; i < 5; ++i) hub.Publish("console", Json{{"line", i}}, std::nullopt);
  EXPECT_EQ(slow->frames.size(), 2u);
  EXPECT_EQ(fast->frames.size(), 5u);
  EXPECT_EQ(hub.Listeners(), 1u);
}

// Only events 3, 4 and 5 are still kept when the listeners arrive. Odd numbers have a visitor form
// and even ones do not, so a visitor resuming after 3 gets 5 alone. Without a last number nothing
// is replayed, which differs from passing 0.
TEST(HubTest, AListenerComingBackGetsTheKeptEventsItMayRead) {
  Hub hub({.kept = 3});
  for (int i = 1; i <= 5; ++i) {
    hub.Publish(i % 2 ? "player" : "console", Json{{"n", i}},
                i % 2 ? std::optional<Json>(Json{{"n", i}}) : std::nullopt);
  }
  struct Case {
    bool signed_in;
    std::optional<uint64_t> last;
    std::vector<std::string> ids;
  };
  for (const Case& c : std::vector<Case>{
           {true, 3, {"id: 4", "id: 5"}},
           {false, 3, {"id: 5"}},
           {true, 1, {"id: 3", "id: 4", "id: 5"}},  // 2 is no longer kept
           {true, 5, {}},
           {true, std::nullopt, {}},
       }) {
    auto sink = std::make_shared<FakeSink>();
    ASSERT_TRUE(hub.Listen({.sink = sink, .address = "a", .signedIn = c.signed_in}, c.last));
    std::vector<std::string> ids;
    // The first line of a frame is its id, enough to tell which events came and in what order.
    for (const std::string& f : sink->frames) ids.push_back(f.substr(0, f.find('\n')));
    EXPECT_EQ(ids, c.ids) << c.signed_in << " " << c.last.value_or(0);
  }
}

}  // namespace
}  // namespace zarvo::events
