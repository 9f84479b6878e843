// Fairness under anonymous load: the workers, sign-in guessers and the
// lockout of a user's name.
#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "abuse.h"
#include "masters/testing/udp_farm.h"

namespace zarvo::testing {

namespace {

using masters::testing::UdpFarm;
using std::chrono::seconds;

// A client whose connections come from 127.0.0.<last>.
httplib::Client fairClientFrom(AbuseTest& t, int last) {
  httplib::Client c = t.client();
  c.set_interface("127.0.0." + std::to_string(last));
  return c;
}

// Game servers that answer the masters' info query, so that they are
// listed, but never their status; and one master listing them.
struct SilentServers {
  static constexpr size_t kCount = 12;
  UdpFarm servers{kCount, [](size_t i, std::string_view request) {
                    if (request.find("getinfo") == std::string_view::npos) return UdpFarm::Reply{};
                    return UdpFarm::Reply{{masters::testing::infoResponse(
                        {{"hostname", "silent " + std::to_string(i)},
                         {"mapname", "oasis"},
                         {"clients", "0"},
                         {"sv_maxclients", "20"}})}};
                  }};
  UdpFarm master{1, [this](size_t, std::string_view request) {
                   if (request.find("getservers") == std::string_view::npos)
                     return UdpFarm::Reply{};
                   std::vector<std::string> addresses;
                   for (size_t i = 0; i < kCount; ++i) addresses.push_back(servers.address(i));
                   return UdpFarm::Reply{masters::testing::serversResponse(addresses, 40)};
                 }};
};

std::string signInBody(const std::string& password) {
  return nlohmann::json({{"username", "alice"}, {"password", password}}).dump();
}

// The value of the zarvo_device cookie a sign-in's answer sets.
std::string deviceCookieOf(const httplib::Result& res) {
  for (const auto& [name, value] : res->headers) {
    if (name == "Set-Cookie" && value.starts_with("zarvo_device=")) {
      return value.substr(0, value.find(';'));
    }
  }
  return "";
}

void anonymousDetailsWaitApartFromTokenCalls(AbuseTest& t) {
  SilentServers silent;
  auto zarvo = t.serve({"--master", silent.master.address(0)});
  ASSERT_TRUE(eventually([&] {
    httplib::Result res = t.client().Get("/api/v1/masters");
    return res && res->status == 200 &&
           nlohmann::json::parse(res->body)["results"].size() == SilentServers::kCount;
  })) << zarvo->output();

  // 64 visitors, two from each address, ask for the details of servers
  // that never answer: each such request holds a worker while it waits.
  constexpr int kVisitors = 64;
  std::atomic<int> answered{0};
  std::vector<int> statuses(kVisitors);
  std::vector<std::jthread> visitors;
  for (int i = 0; i < kVisitors; ++i) {
    visitors.emplace_back([&, i] {
      httplib::Client c = fairClientFrom(t, 10 + i / 2);
      httplib::Result res = c.Get("/api/v1/masters/servers/" + silent.servers.address(i % 8));
      statuses[i] = res ? res->status : -1;
      ++answered;
    });
  }
  ASSERT_TRUE(silent.servers.waitFor("getstatus", 3, scaled(seconds(30))));
  // The token call does not queue behind them.
  httplib::Result token = t.client().Get("/api/v1/process", AbuseTest::kBearer);
  int answered_before_token = answered.load();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->status, 200);
  EXPECT_LT(answered_before_token, kVisitors / 2);
  visitors.clear();
  for (int status : statuses) EXPECT_EQ(status, 504);
  // However many asked, each server was asked once: its silence is cached.
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(silent.servers.count(i, "getstatus"), 1u) << i;
  }

  // One visitor waits on two servers at most; a third request is answered
  // at once.
  std::vector<std::jthread> held;
  for (size_t i : {8, 9}) {
    held.emplace_back([&t, &silent, i] {
      fairClientFrom(t, 60).Get("/api/v1/masters/servers/" + silent.servers.address(i));
    });
  }
  ASSERT_TRUE(eventually([&] {
    return silent.servers.count(8, "getstatus") == 1 && silent.servers.count(9, "getstatus") == 1;
  }));
  httplib::Result third =
      fairClientFrom(t, 60).Get("/api/v1/masters/servers/" + silent.servers.address(10));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 429) << third->body;
  EXPECT_EQ(third->get_header_value("Retry-After"), "1");
  EXPECT_EQ(silent.servers.count(10, "getstatus"), 0u);
}

void aKnownBrowserSignsInWhileGuessersLockTheName(AbuseTest& t) {
  auto zarvo = t.serve({"--insecure-cookie"});
  httplib::Result earlier = fairClientFrom(t, 2).Post(
      "/api/v1/auth/login", signInBody("correct horse"), "application/json");
  ASSERT_TRUE(earlier);
  ASSERT_EQ(earlier->status, 200) << earlier->body;
  std::string device = deviceCookieOf(earlier);
  ASSERT_FALSE(device.empty());

  // Guesses for alice, each from a new address, honouring the waits they
  // are told, until her name is held for several seconds.
  int next = 100;
  for (int failures = 0; failures < 6; ++failures) {
    ASSERT_TRUE(eventually([&] {
      httplib::Result guess = fairClientFrom(t, next++).Post(
          "/api/v1/auth/login", signInBody("guess"), "application/json");
      return guess && guess->status == 401;
    })) << zarvo->output();
  }
  httplib::Result stranger = fairClientFrom(t, 3).Post(
      "/api/v1/auth/login", signInBody("correct horse"), "application/json");
  httplib::Result known = fairClientFrom(t, 4).Post(
      "/api/v1/auth/login", {{"Cookie", device}}, signInBody("correct horse"), "application/json");
  ASSERT_TRUE(stranger && known);
  EXPECT_EQ(stranger->status, 429) << stranger->body;
  EXPECT_EQ(known->status, 200) << known->body;
  EXPECT_FALSE(AbuseTest::sessionCookie(known).empty());
}

}  // namespace

std::vector<AbuseCase> fairnessAbuseCases() {
  return {
      {"6", "anonymous details of servers that never answer",
       anonymousDetailsWaitApartFromTokenCalls},
      {"9", "guesses for a name from rotating addresses",
       aKnownBrowserSignsInWhileGuessersLockTheName},
  };
}

}  // namespace zarvo::testing
