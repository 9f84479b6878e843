// The history's costs. First, what the monitor pays to record a poll of 64
// players while the writer writes: each Record call timed (it only queues).
// Then a file of 90 days of a busy server, played by the simulated crowd
// through the writer itself (history/testing/crowd.h: a poll every 5 s, 24
// slots busy all day, 2,000 players, about 30,000 sessions, one regular
// with more than 1,000 of them, renames and a map every 20 to 30 minutes),
// made hourly past a week by the daily upkeep; and the reads the API makes
// over it.
// Targets: a Record call never waits for the disk; the 30-day series under
// 50 ms; a profile of a player with 1,000 sessions under 20 ms; the file
// under 50 MB.
//
//   build/bench/history_bench [folder]   (a temporary one when not given)
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "history/history.h"
#include "history/testing/crowd.h"

namespace zarvo {
namespace {

using Clock = std::chrono::steady_clock;
using SysTime = std::chrono::system_clock::time_point;
using std::chrono::seconds;

constexpr int64_t kPollEvery = 5;
constexpr int kSlots = 24;
constexpr int kPlayers = 2000;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

history::Seen seenOf(int slot, int player, int name_variant) {
  history::Seen s;
  s.slot = slot;
  s.guid = history::crowdGuid(player);
  s.name_raw = name_variant == 0 ? history::crowdName(player) : history::crowdRename(player);
  s.address = history::crowdAddress(player);
  s.team = slot % 2 == 0 ? "axis" : "allies";
  s.score = slot * 3;
  return s;
}

// Phase one: Record calls of 64-player polls while the writer works.
void recordCost(const std::string& folder) {
  history::Config cfg;
  cfg.Path = folder + "/record.db";
  history::History h(cfg);
  std::vector<double> micros;
  const int polls = 5000;
  auto began = Clock::now();
  for (int i = 0; i < polls; ++i) {
    history::Poll p;
    p.at = SysTime(seconds(1'800'000'000 + i * kPollEvery));
    p.up = true;
    p.map = i / 200 % 2 == 0 ? "oasis" : "radar";
    p.players.emplace();
    for (int slot = 0; slot < 64; ++slot) {
      p.players->push_back(seenOf(slot, (slot * 31 + i / 50) % kPlayers, i / 100 % 2));
    }
    p.humans = 64;
    auto start = Clock::now();
    h.Record(std::move(p));
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // The monitor polls every few seconds; here as fast as the writer
    // keeps up, a flush every 100 polls so that the queue does not drop.
    if (i % 100 == 99) (void)h.Flush(std::chrono::seconds(60));
  }
  (void)h.Flush(std::chrono::seconds(60));
  double total_ms = millisSince(began);
  std::sort(micros.begin(), micros.end());
  auto at = [&](double q) { return micros[static_cast<size_t>(q * (micros.size() - 1))]; };
  fmt::print(
      "record a poll of 64 players: median {:.1f} us, p99 {:.1f} us, p99.9 {:.1f} us, max {:.1f} "
      "us over {} calls; dropped {}\n",
      at(0.5), at(0.99), at(0.999), micros.back(), polls, h.counters().dropped);
  fmt::print("the writer wrote them in {:.1f} s, {:.2f} ms a poll\n", total_ms / 1000,
             total_ms / polls);
}

int64_t fileBytes(const std::string& path) {
  struct stat info {};
  int64_t bytes = 0;
  for (const std::string& p : {path, path + "-wal"}) {
    if (::stat(p.c_str(), &info) == 0) bytes += info.st_size;
  }
  return bytes;
}

// The best of `runs` times of `read`, in milliseconds, and the median.
template <typename F>
std::pair<double, double> timeRuns(int runs, F read) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    read();
    ms.push_back(millisSince(start));
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

int run(const std::string& folder) {
  recordCost(folder);
  const int64_t now = 1'800'000'000;
  history::CrowdConfig crowd_cfg;
  crowd_cfg.End = SysTime(seconds(now));
  crowd_cfg.Days = 90;
  crowd_cfg.PollEvery = kPollEvery;
  crowd_cfg.Slots = kSlots;
  crowd_cfg.Players = kPlayers;
  crowd_cfg.Demand = [](int, int) { return 1.0; };  // busy all day: the most sessions
  const std::string path = folder + "/history.db";
  auto started = Clock::now();
  Result<history::Crowd> crowd = history::playCrowd(path, crowd_cfg);
  if (!crowd) {
    fmt::print("generate: {}\n", crowd.error().message());
    return 1;
  }
  fmt::print("generated 90 days in {:.1f} s: {} polls, {} sessions begun, {} renames\n",
             millisSince(started) / 1000, crowd->polls, crowd->sessions, crowd->renames);
  history::Config cfg;
  cfg.Path = path;
  cfg.Now = [now] { return SysTime(seconds(now)); };
  history::History h(cfg);
  const std::string guid_regular = history::crowdGuid(0);
  Result<history::PlayerPage> all = h.Players(history::PlayerQuery{});
  if (!all) {
    fmt::print("players: {}\n", all.error().message());
    return 1;
  }
  fmt::print("players: {}; file {:.1f} MB (target < 50)\n", all->count,
             static_cast<double>(fileBytes(path)) / 1e6);
  for (auto [range, name] : {std::pair{history::Range::k24h, "24h"},
                             {history::Range::k7d, "7d"},
                             {history::Range::k30d, "30d"},
                             {history::Range::k90d, "90d"}}) {
    size_t points = 0;
    auto [best, median] = timeRuns(10, [&] {
      Result<history::ServerHistory> s = h.Server(range);
      points = s ? s->points.size() : 0;
    });
    fmt::print("series {}: {} points, best {:.1f} ms, median {:.1f} ms{}\n", name, points, best,
               median, range == history::Range::k30d ? " (target < 50)" : "");
  }
  int64_t sessions = 0;
  auto [best, median] = timeRuns(10, [&] {
    Result<std::optional<history::Profile>> p = h.Player(guid_regular, 0, 50);
    sessions = p && *p ? (*p)->session_count : 0;
  });
  fmt::print(
      "profile of a player with {} sessions: best {:.1f} ms, median {:.1f} ms (target < 20)\n",
      sessions, best, median);
  auto [sbest, smedian] = timeRuns(10, [&] {
    history::PlayerQuery q;
    q.search = "foxhound";
    (void)h.Players(q);
  });
  fmt::print("player search by name: best {:.1f} ms, median {:.1f} ms\n", sbest, smedian);
  return 0;
}

}  // namespace
}  // namespace zarvo

int main(int argc, char** argv) {
  if (argc > 1) return zarvo::run(argv[1]);
  zarvo::testing::TempDir dir;
  return zarvo::run(dir.path());
}
