// The history's costs. First, what the monitor pays to record a poll of 64
// players while the writer writes: each Record call timed (it only queues).
// Then a file of 90 days of a busy server, generated through the writer
// itself (a poll every 5 s, 24 slots, 2,000 players, about 30,000 sessions,
// one regular with more than 1,000 of them, renames and map changes), made
// hourly past a week by the upkeep; and the reads the API makes over it.
// Targets: a Record call never waits for the disk; the 30-day series under
// 50 ms; a profile of a player with 1,000 sessions under 20 ms; the file
// under 50 MB.
//
//   build/bench/history_bench [folder]   (a temporary one when not given)
#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "history/history.h"

namespace zarvo {
namespace {

using Clock = std::chrono::steady_clock;
using SysTime = std::chrono::system_clock::time_point;
using std::chrono::seconds;

constexpr int64_t kDay = 86400;
constexpr int64_t kPollEvery = 5;
constexpr int kSlots = 24;
constexpr int kPlayers = 2000;

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string guidOf(int player) {
  return fmt::format("{:032X}", 0x9e3779b97f4a7c15ULL * (player + 1));
}

history::Seen seenOf(int slot, int player, int name_variant) {
  history::Seen s;
  s.slot = slot;
  s.guid = guidOf(player);
  s.name_raw = name_variant == 0 ? fmt::format("^{}Player^7{}", player % 10, player)
                                 : fmt::format("^3{}^7|clan", player);
  s.address = fmt::format("10.{}.{}.{}:27960", player % 7, player / 256 % 256, player % 256);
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

// Phase two: the generated file.
struct Generated {
  std::string guid_regular;
  int64_t now = 0;
  int64_t sessions = 0;
};

Generated generate(history::History& h, int64_t now,
                   const std::shared_ptr<std::atomic<int64_t>>& clock) {
  std::mt19937_64 rng(42);
  std::exponential_distribution<double> length(1.0 / 6000.0);  // seconds a session lasts
  std::exponential_distribution<double> gap(1.0 / 600.0);      // an empty slot
  struct Slot {
    int player = -1;
    int name = 0;
    int64_t until = 0;  // the session's end, or the gap's
  };
  std::vector<Slot> slots(kSlots);
  Generated g;
  g.now = now;
  g.guid_regular = guidOf(0);
  std::vector<bool> playing(kPlayers, false);
  std::uniform_int_distribution<int> anyone(1, kPlayers - 1);
  const int64_t start = now - 90 * kDay;
  int64_t polls = 0;
  for (int64_t t = start; t < now; t += kPollEvery) {
    history::Poll p;
    p.at = SysTime(seconds(t));
    p.up = true;
    p.map = std::array<const char*, 6>{"oasis",    "radar",   "goldrush",
                                       "fueldump", "battery", "railgun"}[static_cast<size_t>(
        t / 1800 % 6)];
    p.bots = 2;
    p.players.emplace();
    for (int s = 0; s < kSlots; ++s) {
      Slot& slot = slots[static_cast<size_t>(s)];
      if (t >= slot.until) {
        if (slot.player >= 0) {
          playing[static_cast<size_t>(slot.player)] = false;
          slot.player = -1;
          slot.until = t + static_cast<int64_t>(gap(rng));
        } else {
          // Slot 0 is the regular's whenever free: about one session in
          // two hours, more than 1,000 in 90 days.
          int who = s == 0 ? 0 : anyone(rng);
          if (!playing[static_cast<size_t>(who)]) {
            slot.player = who;
            slot.name = 0;
            playing[static_cast<size_t>(who)] = true;
            slot.until =
                t + std::max<int64_t>(60, static_cast<int64_t>(length(rng)) / (s == 0 ? 3 : 1));
            ++g.sessions;
          }
        }
      }
      if (slot.player >= 0) {
        // Now and then a rename half way through.
        if (slot.player % 5 == 0 && slot.until - t < 600) slot.name = 1;
        p.players->push_back(seenOf(s, slot.player, slot.name));
      }
    }
    p.humans = static_cast<int>(p.players->size());
    h.Record(std::move(p));
    if (++polls % 200 == 0) (void)h.Flush(std::chrono::seconds(60));
    if (t % kDay == 0) {
      // The daily upkeep, as the writer does it with its own clock.
      h.MapStarted(SysTime(seconds(t)));
      (void)h.Flush(std::chrono::seconds(60));
      clock->store(t);
      h.Upkeep();
    }
  }
  (void)h.Flush(std::chrono::seconds(60));
  return g;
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
  history::Config cfg;
  cfg.Path = folder + "/history.db";
  auto clock = std::make_shared<std::atomic<int64_t>>(now - 90 * kDay);
  cfg.Now = [clock] { return SysTime(seconds(clock->load())); };
  cfg.QueueLimit = 1024;
  history::History h(cfg);
  auto started = Clock::now();
  Generated g = generate(h, now, clock);
  clock->store(now);
  h.Upkeep();
  (void)h.Flush(std::chrono::seconds(120));
  fmt::print("generated 90 days in {:.1f} s: {} sessions begun, dropped {}\n",
             millisSince(started) / 1000, g.sessions, h.counters().dropped);
  Result<history::PlayerPage> all = h.Players(history::PlayerQuery{});
  if (!all) {
    fmt::print("players: {}\n", all.error().message());
    return 1;
  }
  fmt::print("players: {}; file {:.1f} MB (target < 50)\n", all->count,
             static_cast<double>(fileBytes(cfg.Path)) / 1e6);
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
    Result<std::optional<history::Profile>> p = h.Player(g.guid_regular, 0, 50);
    sessions = p && *p ? (*p)->session_count : 0;
  });
  fmt::print(
      "profile of a player with {} sessions: best {:.1f} ms, median {:.1f} ms (target < 20)\n",
      sessions, best, median);
  auto [sbest, smedian] = timeRuns(10, [&] {
    history::PlayerQuery q;
    q.search = "player^71";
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
