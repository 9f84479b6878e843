// The ban manager's tick applying many bans to No Quarter, whose list is the
// shrubbot file: each change is a write of the file and a "!readconfig"
// that takes the game about 250 ms.
//
// Apply200: 200 records, none in the game (a new launch with an empty
// shrubbot file); one iteration is one Tick. While it runs, a reader calls
// List and LastSync in a loop, as the API's pages do. Counters: `reloads`
// (the "!readconfig" sent by the tick, target 1), `list_max_ms` (the
// longest List during the tick, target far below one reload) and
// `applied` (records the tick marked as in the game, target 200).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "admin/console.h"
#include "admin/shrubbot.h"
#include "bans/manager.h"
#include "bans/records.h"
#include "base/netaddr.h"

namespace zarvo::bans {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBans = 200;
constexpr auto kReload = std::chrono::milliseconds(250);

// The game's console: "!readconfig" takes kReload, the rest answers at once.
class SlowReloads final : public admin::Console {
 public:
  Result<std::string> Exec(const Context& ctx, std::string_view command) const override {
    if (command == "!readconfig") {
      reloads_.fetch_add(1);
      ctx.sleepFor(kReload);
    }
    return std::string();
  }
  int reloads() const { return reloads_.load(); }

 private:
  mutable std::atomic<int> reloads_{0};
};

std::string tempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "bans-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

void BM_Apply200(benchmark::State& state) {
  std::string folder = tempFolder();
  std::string shrubbot_path = folder + "/shrubbot.cfg";
  SlowReloads console;
  auto shrubbot = std::make_shared<admin::Shrubbot>(shrubbot_path, console, Logger::discard());
  Result<std::unique_ptr<Records>> records = LoadRecords(folder + "/bans.json");
  if (!records) std::abort();
  (*records)->Hold();
  for (int i = 0; i < kBans; ++i) {
    IP address = *parseIP("10.0." + std::to_string(i / 250) + "." + std::to_string(1 + i % 250));
    Status put = (*records)->Put(Record{.IP = address, .Name = "player", .Reason = "bench"});
    if (!put) std::abort();
  }
  if (!(*records)->Release()) std::abort();

  std::mutex mu;
  std::string launch;  // guarded by mu
  Manager manager(Config{.Game = [&]() -> std::shared_ptr<admin::GameBans> { return shrubbot; },
                         .Records = records->get(),
                         .Launch =
                             [&] {
                               std::lock_guard lock(mu);
                               return launch;
                             },
                         .Mod = [] { return std::string("nq"); }});
  Context ctx = Context::background();
  double list_max_ms = 0;
  int reloads = 0;
  int applied = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream(shrubbot_path, std::ios::trunc).close();
    {
      std::lock_guard lock(mu);
      launch = std::to_string(++round) + "@1700000000";
    }
    int before = console.reloads();
    std::atomic<bool> ticking{true};
    std::thread reader([&] {
      while (ticking.load()) {
        Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(manager.List(ctx));
        benchmark::DoNotOptimize(manager.LastSync());
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (ms > list_max_ms) list_max_ms = ms;
      }
    });
    state.ResumeTiming();
    manager.Tick(ctx);
    state.PauseTiming();
    ticking = false;
    reader.join();
    reloads = console.reloads() - before;
    applied = 0;
    for (const Record& r : (*records)->All()) applied += r.InGame ? 1 : 0;
    state.ResumeTiming();
  }
  state.counters["reloads"] = reloads;
  state.counters["list_max_ms"] = list_max_ms;
  state.counters["applied"] = applied;
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Apply200)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
}  // namespace zarvo::bans

BENCHMARK_MAIN();
