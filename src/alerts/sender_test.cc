#include "alerts/sender.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <thread>

#include "alerts/testing/receiver.h"

namespace zarvo::alerts {
namespace {

using namespace std::chrono_literals;
using testing::Receiver;

struct Fixture {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  Config config(std::vector<std::string> urls) {
    Config cfg;
    for (const std::string& url : urls) cfg.Webhooks.push_back(ParseWebhook(url).value());
    cfg.Client = std::make_shared<httpclient::Curl>();
    cfg.Timeout = 2s;
    cfg.Tries = 3;
    cfg.Retry = 1ms;
    cfg.Logger = Logger(sink, LogLevel::kDebug);
    return cfg;
  }
};

// How each receiver's behaviour ends: the requests it gets and whether
// the message counts as sent.
TEST(Sender, RetriesWhatMayPassAndGivesUpWithinItsTries) {
  struct Case {
    std::string name;
    std::function<std::string(int)> answer;
    size_t requests;
    bool sent;
  };
  const Case cases[] = {
      {"accepts", [](int) { return Receiver::status(204); }, 1, true},
      {"fails twice then accepts", [](int n) { return Receiver::status(n < 3 ? 500 : 200); }, 3,
       true},
      {"always 500", [](int) { return Receiver::status(500); }, 3, false},
      {"refuses the request", [](int) { return Receiver::status(400); }, 1, false},
      {"too many requests then accepts", [](int n) { return Receiver::status(n == 1 ? 429 : 204); },
       2, true},
      {"closes at once", [](int) { return std::string(); }, 3, false},
      {"answers slowly within the limit",
       [](int) {
         std::this_thread::sleep_for(300ms);  // the peer's own slowness
         return Receiver::status(204);
       },
       1, true},
  };
  for (const Case& c : cases) {
    Fixture f;
    Receiver receiver(c.answer);
    Sender sender(f.config({receiver.url()}));
    sender.Raise(kCrashed, "the game ended");
    ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s))) << c.name;
    EXPECT_EQ(receiver.bodies().size(), c.requests) << c.name;
    EXPECT_EQ(f.sink->linesWith("alert not sent").empty(), c.sent) << c.name;
  }
}

TEST(Sender, AReceiverThatNeverAnswersBlocksNeitherTheCallerNorOtherWebhooks) {
  Fixture f;
  Receiver silent([](int) { return std::string(Receiver::kHang); });
  Receiver good([](int) { return Receiver::status(204); });
  Config cfg = f.config({silent.url(), good.url()});
  cfg.Timeout = 300ms;
  cfg.Tries = 2;
  Sender sender(std::move(cfg));
  sender.Raise(kCrashed, "one");
  sender.Raise(kUnlisted, "two");      // returned although the first is in flight
  ASSERT_TRUE(good.awaitRequests(2));  // the good receiver got both meanwhile
  ASSERT_TRUE(silent.awaitRequests(1));
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  // The silent one: each try cut at its limit, two tries per message.
  EXPECT_EQ(silent.bodies().size(), 4u);
  EXPECT_EQ(f.sink->linesWith("alert not sent").size(), 2u);
}

TEST(Sender, AFullQueueDropsTheOldestAndSays) {
  Fixture f;
  Receiver slow(
      [](int n) { return n == 1 ? std::string(Receiver::kHang) : Receiver::status(204); });
  Config cfg = f.config({slow.url()});
  cfg.QueueSize = 2;
  Sender sender(std::move(cfg));
  sender.Raise("a", "in flight");
  ASSERT_TRUE(slow.awaitRequests(1));
  for (std::string kind : {"b", "c", "d"}) sender.Raise(kind, kind);
  slow.release();
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  std::vector<std::string> bodies = slow.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[1].find("\"kind\":\"c\""), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find("\"kind\":\"d\""), std::string::npos) << bodies[2];
  EXPECT_EQ(f.sink->linesWith("alert queue full").size(), 1u);
}

TEST(Sender, EndsATryUnderWayWhenDestroyed) {
  Fixture f;
  Receiver silent([](int) { return std::string(Receiver::kHang); });
  Config cfg = f.config({silent.url()});
  cfg.Timeout = 1h;
  {
    Sender sender(std::move(cfg));
    sender.Raise(kCrashed, "x");
    ASSERT_TRUE(silent.awaitRequests(1));
  }  // returns: the try is cut short
  EXPECT_EQ(silent.bodies().size(), 1u);
}

TEST(Sender, NeverLogsTheSecretPartsOfAnAddress) {
  Fixture f;
  Receiver closing([](int) { return std::string(); });
  std::string url = "http://user:pw-sekrit@127.0.0.1:" + closing.url("").substr(17) +
                    "/hook/tok-sekrit?key=q-sekrit";
  Sender sender(f.config({url}));
  sender.Raise(kCrashed, "x");
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  ASSERT_FALSE(f.sink->linesWith("alert not sent").empty());
  EXPECT_EQ(f.sink->text().find("sekrit"), std::string::npos) << f.sink->text();
  EXPECT_NE(f.sink->text().find("/hook/***?***"), std::string::npos) << f.sink->text();
}

TEST(Sender, HoldsBackAStormOfOneKindAndCountsItIntoTheNext) {
  Fixture f;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Config cfg = f.config({});
  cfg.Quiet = 10min;
  cfg.Monotonic = [&] { return now; };
  Sender sender(std::move(cfg));
  for (int i = 0; i < 5; ++i) sender.Raise(kCrashed, "crash");
  sender.Raise(kUnlisted, "another kind goes through");
  now += 10min;
  sender.Raise(kCrashed, "crash");
  std::vector<std::string> sent = f.sink->linesWith("msg=alert ");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find("crash (4 more like this since the last alert)"), std::string::npos)
      << sent[2];
  EXPECT_EQ(f.sink->linesWith("alert held back").size(), 4u);
}

}  // namespace
}  // namespace zarvo::alerts
