// Fairness of the real zarvo under anonymous load, on loopback:
//
//   sign_in_50, sign_in_200: while 50 (then 200) addresses (127.0.0.x) guess
//     sign-ins with made-up names and wrong passwords as fast as they are
//     answered, the time the real user's sign-in takes from a fresh address
//     without a device cookie (median and worst of 5), the same from a
//     browser holding its device cookie, and the latency of token calls
//     (GET /api/v1/process with the bearer token; p50 and p99 of 40)
//     (target: the sign-in within 1 s).
//   details_64: 64 anonymous requests at once, from 32 addresses, for the
//     details of 64 listed servers that never answer (each waits 2 s on
//     the network); token calls, one after the other, while they are under
//     way: p50 and p99 (target: not queued behind them).
//
// The zarvo run is $ZARVO_BIN (build/bin/zarvo of this build by default),
// so that the same bench measures an older build.
#include <fmt/format.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "masters/testing/udp_farm.h"
#include "zarvo_process.h"

namespace zarvo::testing {
namespace {

using Clock = std::chrono::steady_clock;
using masters::testing::UdpFarm;
using std::chrono::seconds;

[[noreturn]] void fairDie(const std::string& what) {
  std::fprintf(stderr, "fairness_bench: %s\n", what.c_str());
  std::exit(1);
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
  return v[i];
}

// 127.0.0.<n> for n from 2; past 254 into 127.0.1.x.
std::string sourceAddress(int n) { return fmt::format("127.0.{}.{}", n / 250, 2 + n % 250); }

// A zarvo serving a demo installation with the user alice ("correct
// horse", at the full hashing cost) and the bearer token.
class Served {
 public:
  explicit Served(const std::vector<std::string>& more = {}) {
    std::string users = install_.root() + "/users";
    ChildProcess passwd({"/bin/sh", "-c",
                         "printf 'correct horse\\n' | " + zarvoBinary() + " passwd --users-file " +
                             users + " alice"});
    if (passwd.wait(seconds(60)) != 0) fairDie("passwd: " + passwd.output());
    std::ofstream(install_.root() + "/token") << "bench-token\n";
    std::vector<std::string> argv = {zarvoBinary(),    "serve",
                                     "--listen",       "127.0.0.1:0",
                                     "--users-file",   users,
                                     "--token-file",   install_.root() + "/token",
                                     "--no-autostart", "--insecure-cookie"};
    for (const std::string& f : install_.flags()) argv.push_back(f);
    for (const std::string& f : more) argv.push_back(f);
    zarvo_ = std::make_unique<ChildProcess>(argv);
    if (!zarvo_->waitForLine("msg=\"API listening\"", seconds(30))) fairDie(zarvo_->output());
    addr_ = logValue(*zarvo_->findLine("msg=\"API listening\""), "addr");
  }

  httplib::Client client(int source = -1) const {
    httplib::Client c("http://" + addr_);
    c.set_read_timeout(seconds(120));
    if (source >= 0) c.set_interface(sourceAddress(source));
    return c;
  }

  // One token call's time in ms; dies when it fails.
  double tokenCall() const {
    Clock::time_point start = Clock::now();
    httplib::Result res =
        client().Get("/api/v1/process", {{"Authorization", "Bearer bench-token"}});
    if (!res || res->status != 200) fairDie("token call failed");
    return millisSince(start);
  }

 private:
  DemoInstall install_;
  std::unique_ptr<ChildProcess> zarvo_;
  std::string addr_;
};

std::string fairLoginBody(const std::string& user, const std::string& password) {
  return nlohmann::json({{"username", user}, {"password", password}}).dump();
}

void signInUnderGuessers(int guessers) {
  Served zarvo;
  // A browser that signed in before the guessing began.
  httplib::Result first = zarvo.client(1000).Post(
      "/api/v1/auth/login", fairLoginBody("alice", "correct horse"), "application/json");
  if (!first || first->status != 200) fairDie("first sign-in failed");
  std::string device;
  for (const auto& [name, value] : first->headers) {
    if (name == "Set-Cookie" && value.starts_with("zarvo_device=")) {
      device = value.substr(0, value.find(';'));
    }
  }

  std::atomic<bool> stop{false};
  std::atomic<int> started{0};
  std::atomic<long> guesses{0};
  std::vector<std::jthread> threads;
  for (int g = 0; g < guessers; ++g) {
    threads.emplace_back([&, g] {
      httplib::Client c = zarvo.client(g);
      c.set_keep_alive(true);
      bool counted = false;
      for (int i = 0; !stop; ++i) {
        httplib::Result r =
            c.Post("/api/v1/auth/login", fairLoginBody(fmt::format("guess{}x{}", g, i), "wrong"),
                   "application/json");
        ++guesses;
        if (r && !counted) {
          counted = true;
          ++started;
        }
      }
    });
  }
  // Every guesser has been answered once: the flood is under way.
  Clock::time_point deadline = Clock::now() + seconds(300);
  while (started < guessers && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  std::vector<double> fresh;
  std::vector<double> known;
  for (int i = 0; i < 5; ++i) {
    Clock::time_point start = Clock::now();
    httplib::Result r = zarvo.client(1001 + i).Post(
        "/api/v1/auth/login", fairLoginBody("alice", "correct horse"), "application/json");
    fresh.push_back(r && r->status == 200 ? millisSince(start) : -1);
    start = Clock::now();
    httplib::Headers cookie;
    if (!device.empty()) cookie = {{"Cookie", device}};
    r = zarvo.client(1010 + i).Post("/api/v1/auth/login", cookie,
                                    fairLoginBody("alice", "correct horse"), "application/json");
    known.push_back(r && r->status == 200 ? millisSince(start) : -1);
  }
  // 40 token calls, or as many as 60 s allow.
  std::vector<double> token;
  for (Clock::time_point until = Clock::now() + seconds(60);
       token.size() < 40 && Clock::now() < until;) {
    token.push_back(zarvo.tokenCall());
  }
  stop = true;
  threads.clear();
  auto worst = [](const std::vector<double>& v) {
    // A refused sign-in (-1) is the worst of all.
    if (std::find(v.begin(), v.end(), -1.0) != v.end()) return -1.0;
    return *std::max_element(v.begin(), v.end());
  };
  fmt::print(
      "sign_in_{}: fresh median {:.0f} ms worst {:.0f} ms; device cookie median {:.0f} ms worst "
      "{:.0f} ms; token p50 {:.1f} ms p99 {:.1f} ms; {} guesses answered (-1: refused)\n",
      guessers, percentile(fresh, 0.5), worst(fresh), percentile(known, 0.5), worst(known),
      percentile(token, 0.5), percentile(token, 0.99), guesses.load());
  std::fflush(stdout);
}

void tokenCallsUnderSilentDetails() {
  constexpr size_t kServers = 64;
  UdpFarm servers(kServers, [](size_t i, std::string_view request) {
    if (request.find("getinfo") == std::string_view::npos) return UdpFarm::Reply{};
    return UdpFarm::Reply{{masters::testing::infoResponse(
        {{"hostname", "silent " + std::to_string(i)}, {"mapname", "oasis"}, {"clients", "0"}})}};
  });
  UdpFarm master(1, [&](size_t, std::string_view request) {
    if (request.find("getservers") == std::string_view::npos) return UdpFarm::Reply{};
    std::vector<std::string> addresses;
    for (size_t i = 0; i < kServers; ++i) addresses.push_back(servers.address(i));
    return UdpFarm::Reply{masters::testing::serversResponse(addresses, 40)};
  });
  Served zarvo({"--master", master.address(0)});
  Clock::time_point deadline = Clock::now() + seconds(60);
  while (true) {
    httplib::Result res = zarvo.client().Get("/api/v1/masters");
    if (res && res->status == 200 &&
        nlohmann::json::parse(res->body)["results"].size() == kServers) {
      break;
    }
    if (Clock::now() > deadline) fairDie("the masters list never came");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::atomic<int> done{0};
  Clock::time_point wave = Clock::now();
  std::vector<std::jthread> visitors;
  for (size_t i = 0; i < kServers; ++i) {
    visitors.emplace_back([&, i] {
      zarvo.client(static_cast<int>(i / 2)).Get("/api/v1/masters/servers/" + servers.address(i));
      ++done;
    });
  }
  std::vector<double> token;
  while (done < static_cast<int>(kServers)) token.push_back(zarvo.tokenCall());
  visitors.clear();
  fmt::print(
      "details_64: token p50 {:.1f} ms p99 {:.1f} ms worst {:.1f} ms over {} calls; the "
      "wave took {:.1f} s\n",
      percentile(token, 0.5), percentile(token, 0.99),
      *std::max_element(token.begin(), token.end()), token.size(), millisSince(wave) / 1000);
  std::fflush(stdout);
}

}  // namespace
}  // namespace zarvo::testing

// With no argument every part runs; else only those named (details,
// sign_in_0 for the same without guessers, sign_in_50, sign_in_200).
int main(int argc, char** argv) {
  ::setenv("ZARVO_BIN", ZARVO_BENCH_BIN, 0);
  ::setenv("ZARVO_ETSIM", ZARVO_BENCH_ETSIM, 0);
  ::setenv("ZARVO_SOURCE_DIR", ZARVO_BENCH_SOURCE, 0);
  std::vector<std::string> parts(argv + 1, argv + argc);
  auto wanted = [&](const std::string& part) {
    return parts.empty() || std::find(parts.begin(), parts.end(), part) != parts.end();
  };
  if (wanted("details")) zarvo::testing::tokenCallsUnderSilentDetails();
  if (wanted("sign_in_0")) zarvo::testing::signInUnderGuessers(0);
  if (wanted("sign_in_50")) zarvo::testing::signInUnderGuessers(50);
  if (wanted("sign_in_200")) zarvo::testing::signInUnderGuessers(200);
  return 0;
}
