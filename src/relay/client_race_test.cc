// Sessions, bans and confirmations from several threads against one client.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "relay/client.h"
#include "relay/testing/fake_relay.h"

namespace zarvo::relay {
namespace {

TEST(ClientRaceTest, ConcurrentCallersPairOnceAndLoseNoBan) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 50;
  auto game = std::make_shared<testing::FakeGame>();
  auto relay = std::make_shared<testing::FakeRelay>("http://10.8.0.1:8080", "tok", game);
  relay->addSession(40001, "203.0.113.9:27005");
  std::atomic<int64_t> ns{0};
  Result<std::unique_ptr<Client>> made = Client::New(Config{
      .URL = "http://10.8.0.1:8080",
      .Token = "tok",
      .Key = std::string(64, 'b'),
      .Port = 27960,
      .GameAddr = "",
      .GamePort = 27960,
      .Name = "n",
      .Console = game,
      .Logger = Logger::discard(),
      .HTTP = relay,
      .Now = [&] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns)); }});
  ASSERT_TRUE(made);
  Client& client = **made;
  const Context ctx = Context::background();

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        ns += 100'000'000;
        Result<relay::Sessions> s = client.Sessions(ctx);
        if (!s || s->Real("10.8.0.1:40001") != "203.0.113.9:27005") ++failures;
        if (!client.Ban(ctx, IP::v4(10, 1, static_cast<uint8_t>(t), static_cast<uint8_t>(i)), "r",
                        i)) {
          ++failures;
        }
        if (!client.Held() || !client.Bans(ctx)) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures, 0);
  int pairings = 0;
  for (const std::string& line : relay->lines()) pairings += line == "PUT /server";
  EXPECT_EQ(pairings, 1);
  Result<std::vector<bans::RelayBan>> list = client.Bans(ctx);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), static_cast<size_t>(kThreads * kRounds));
}

}  // namespace
}  // namespace zarvo::relay
