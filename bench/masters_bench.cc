// The masters checker's full pass.
//
// FullPass500: one master on loopback listing 500 game servers (in datagrams
// of 100 records), each server answering "getinfo" 20 ms after the request.
// One iteration builds a checker with 32 info workers, starts Run and times
// it until the sorted list is stored. The ideal is the time the work cannot
// be done faster in: 500 / 32 rounds of 20 ms (312.5 ms) plus the master's
// round trip, measured alone before the pass with the same client (it ends
// with the client's quiet period). Counter `ratio` is pass time over the
// ideal (target 1.3 or less); `master_ms` is the round trip.
//
// The argument is the client's quiet period in milliseconds: 1000 is the
// program's masters client, where the master's round trip dominates; 50
// shows the browsing on its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "masters/checker.h"
#include "masters/testing/udp_farm.h"

namespace zarvo::masters {
namespace {

using Clock = std::chrono::steady_clock;
using testing::UdpFarm;

constexpr std::size_t kServers = 500;
constexpr int kWorkers = 32;
constexpr auto kAnswerDelay = std::chrono::milliseconds(20);

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_FullPass500(benchmark::State& state) {
  UdpFarm servers(kServers, [](std::size_t i, std::string_view) {
    return UdpFarm::Reply{{testing::infoResponse({{"hostname", "server " + std::to_string(i)},
                                                  {"clients", std::to_string(i % 13)},
                                                  {"sv_maxclients", "32"}})},
                          kAnswerDelay};
  });
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < kServers; ++i) addresses.push_back(servers.address(i));
  UdpFarm master(1, [&](std::size_t, std::string_view) {
    return UdpFarm::Reply{testing::serversResponse(addresses, 100)};
  });
  etproto::ClientOptions options = etproto::kMastersClientOptions;
  options.idle = std::chrono::milliseconds(state.range(0));
  auto client = std::make_shared<UDPClient>(options);

  double ratio_sum = 0;
  double master_sum = 0;
  for (auto _ : state) {
    Clock::time_point asked = Clock::now();
    Result<std::vector<std::string>> listed =
        client->GetServers(Context::background(), master.address(0));
    Clock::duration round_trip = Clock::now() - asked;
    if (!listed || listed->size() != kServers) state.SkipWithError("master list incomplete");

    Config cfg;
    cfg.Client = client;
    cfg.Masters = {master.address(0)};
    cfg.Public = [&] { return servers.address(0); };
    cfg.InfoWorkers = kWorkers;
    Checker checker(std::move(cfg));
    Clock::time_point start = Clock::now();
    Clock::duration pass{};
    {
      std::jthread run([&](std::stop_token st) {
        checker.Run(Context::background().withStopToken(std::move(st)));
      });
      // Looked at every half millisecond: a busy loop would take a core from the workers.
      while (checker.List().Meta.CheckedAt.isZero()) {
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
      pass = Clock::now() - start;
    }
    List list = checker.List();
    if (list.Meta.Online != static_cast<int>(kServers)) state.SkipWithError("servers missed");

    double ideal = seconds(kAnswerDelay) * kServers / kWorkers + seconds(round_trip);
    state.SetIterationTime(seconds(pass));
    ratio_sum += seconds(pass) / ideal;
    master_sum += seconds(round_trip) * 1000;
  }
  state.counters["ratio"] = ratio_sum / static_cast<double>(state.iterations());
  state.counters["master_ms"] = master_sum / static_cast<double>(state.iterations());
}
BENCHMARK(BM_FullPass500)
    ->Arg(1000)
    ->Arg(50)
    ->ArgName("idle_ms")
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvo::masters

BENCHMARK_MAIN();
