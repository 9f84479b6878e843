/*
 * Makes up players and their comings and goings from a seeded random engine and feeds them to a
 * History as polls, on a simulated clock. playCrowd checks the config, makes sure the file is
 * free, then steps from start to end by the poll interval: it changes the map when due, moves
 * players in and out of slots, and records the poll. It flushes at intervals so that the queue
 * stays short, runs the upkeep once a simulated day, and returns its own tally of what was played.
 * The small functions before it derive a player's GUID, names and address from the player's number
 * alone, so a caller can work them out again.
 */
#include "history/testing/crowd.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <random>
#include <utility>

#include "history/history.h"

namespace zarvo::history {
namespace {

using CrowdSysTime = std::chrono::system_clock::time_point;
using std::chrono::seconds;

constexpr int64_t kCrowdDay = 86400;
constexpr Duration kCrowdFlushLimit = std::chrono::seconds(120);

constexpr std::array<const char*, 8> kCrowdMaps = {
    "oasis", "radar", "goldrush", "fueldump", "battery", "railgun", "supply", "sw_goldrush_te"};

// Words the names are made of: 24 x 24 distinct pairs, a number after them
// past that.
constexpr std::array<const char*, 24> kCrowdFirst = {
    "Fox",   "Iron",  "Red",  "Silent", "Night", "Grim",  "Lucky", "Mad",
    "Old",   "Sly",   "Wild", "Cold",   "Dark",  "Swift", "Brave", "Lone",
    "Angry", "Happy", "Tiny", "Big",    "Rusty", "Blue",  "Frost", "Storm"};
constexpr std::array<const char*, 24> kCrowdSecond = {
    "hound", "wolf",   "medic", "sniper", "panzer", "rifle", "owl",   "bear",
    "crow",  "tiger",  "ghost", "viper",  "hawk",   "mole",  "rat",   "shark",
    "lynx",  "badger", "raven", "moose",  "otter",  "eagle", "cobra", "bison"};
constexpr std::array<const char*, 6> kCrowdTags = {"[K9]", "=CoW=", "|FF|", ".eX.", "(NB)", "*TT*"};

// Unix seconds of a time point.
int64_t crowdSeconds(CrowdSysTime t) {
  return std::chrono::duration_cast<seconds>(t.time_since_epoch()).count();
}

// A running zarvo holds the file's lock: said at once rather than waited
// for. The lock is let go before the History takes it.
Status crowdNotInUse(const std::string& path) {
  // The same lock file, locked the same way, as in Writer::open.
  const std::string lock_path = path + ".lock";
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return {};  // the History says why
  // Only EWOULDBLOCK means that somebody holds the lock. If the lock was free, this call took it,
  // and closing the descriptor gives it back.
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (locked) return failf("crowd: {} is in use by another program", path);
  return {};
}

}  // namespace

std::string crowdGuid(int player) {
  // Multiplying by an odd constant modulo 2^64 is one-to-one, so different players get different
  // GUIDs; the + 1 keeps player 0 from getting all zeros. The value has 64 bits, so the first 16
  // of the 32 digits are zeros.
  return fmt::format("{:032X}", 0x9e3779b97f4a7c15ULL * static_cast<uint64_t>(player + 1));
}

std::string crowdName(int player) {
  const size_t n = kCrowdFirst.size() * kCrowdSecond.size();
  const auto p = static_cast<size_t>(player);
  // Player 25 is first word 1, second word 1 and colour 5: "^5Iron^7wolf". Player 576 is back at
  // the first pair and gets a number: "^6Fox^7hound1".
  std::string name = fmt::format("^{}{}^7{}", player % 10, kCrowdFirst[p % kCrowdFirst.size()],
                                 kCrowdSecond[p / kCrowdFirst.size() % kCrowdSecond.size()]);
  if (p >= n) name += fmt::format("{}", p / n);
  return name;
}

std::string crowdRename(int player) {
  return fmt::format("^3{}^7{}", kCrowdTags[static_cast<size_t>(player) % kCrowdTags.size()],
                     crowdName(player));
}

std::string crowdAddress(int player) {
  return fmt::format("10.{}.{}.{}:27960", player % 7, player / 256 % 256, player % 256);
}

double crowdDemand(int weekday, int hour) {
  // Midnight to 23h: the night empties, the morning is quiet, the evening
  // full.
  static constexpr std::array<double, 24> kHours = {0.55, 0.4,  0.25, 0.15, 0.1,  0.08, 0.08, 0.1,
                                                    0.15, 0.25, 0.3,  0.35, 0.4,  0.4,  0.45, 0.5,
                                                    0.55, 0.65, 0.8,  0.9,  0.95, 0.95, 0.85, 0.7};
  double d = kHours[static_cast<size_t>(hour) % kHours.size()];
  // At the weekend hour 5 goes from 0.08 to 0.154, and hour 20 from 0.95 to 1.285, cut to 1.
  if (weekday >= 5) d = std::min(1.0, d * 1.3 + 0.05);
  return d;
}

Result<Crowd> playCrowd(const std::string& path, const CrowdConfig& cfg) {
  if (cfg.Days < 1) return failf("crowd: want one day or more, not {}", cfg.Days);
  if (cfg.Slots < 1) return failf("crowd: want one slot or more, not {}", cfg.Slots);
  // Two at least, because player 0 is kept for slot 0 and the others are drawn from 1 to Players -
  // 1.
  if (cfg.Players < std::max(cfg.Slots, 2)) {
    return failf("crowd: want two players or more and at least as many as slots ({}), not {}",
                 cfg.Slots, cfg.Players);
  }
  if (cfg.PollEvery < 1) return failf("crowd: want a poll every second or more");
  std::vector<std::string> maps = cfg.Maps;
  if (maps.empty()) maps.assign(kCrowdMaps.begin(), kCrowdMaps.end());
  // The writer takes an empty map name as no map running, so such a map would leave no play to
  // compare with.
  for (const std::string& m : maps) {
    if (m.empty()) return failf("crowd: a map without a name");
  }
  const int64_t end = crowdSeconds(cfg.End);
  const int64_t start = end - cfg.Days * kCrowdDay;
  if (Status free = crowdNotInUse(path); !free) return fail(free.error());

  // The writer's clock follows the play, so that its daily upkeep makes the
  // samples past a week hourly as it would have.
  auto clock = std::make_shared<std::atomic<int64_t>>(start);
  Config hc;
  hc.Path = path;
  // Longer than the play itself, so that the upkeep deletes none of the crowd's sessions: 30 days
  // give 90, 120 days give 121.
  hc.Days = std::max(cfg.Days + 1, 90);
  // Twice the 4096 polls between two flushes, which leaves room for the map starts among them.
  hc.QueueLimit = 8192;
  hc.Now = [clock] { return CrowdSysTime(seconds(clock->load())); };
  History h(std::move(hc));
  // Flushed before the first poll, so that a file that cannot be used ends the run here and not
  // after the play.
  if (!h.Flush(kCrowdFlushLimit) || h.counters().paused) {
    return fail(wrap(Error(ErrUnavailable), "crowd: {}", path));
  }

  auto demand = cfg.Demand ? cfg.Demand : std::function<double(int, int)>(crowdDemand);
  // One engine feeds every draw, so the order of the draws is part of the result: a draw added or
  // moved changes the whole crowd that follows for the same seed.
  std::mt19937_64 rng(cfg.Seed);
  std::exponential_distribution<double> length(1.0 / 6000.0);  // seconds a session lasts
  std::exponential_distribution<double> gap(1.0 / 600.0);      // an empty slot
  std::uniform_int_distribution<int> anyone(1, cfg.Players - 1);
  // With 300 players these are 1 to 30.
  std::uniform_int_distribution<int> regular(1, std::max(1, cfg.Players / 10));
  std::uniform_int_distribution<int64_t> map_length(20 * 60, 30 * 60);
  std::bernoulli_distribution from_regulars(0.6);
  std::bernoulli_distribution renames(0.15);

  // A slot with player -1 is empty, and until then says when it may fill again. While a player is
  // in a slot, its entry in playing is true, which keeps it out of the other slots.
  struct Slot {
    int player = -1;
    bool renamed = false;
    int64_t rename_at = 0;  // 0: no rename this session
    int64_t until = 0;      // the session's end, or the gap's
  };
  std::vector<Slot> slots(static_cast<size_t>(cfg.Slots));
  std::vector<bool> playing(static_cast<size_t>(cfg.Players), false);
  Crowd crowd;
  crowd.sessions_of.assign(static_cast<size_t>(cfg.Players), 0);
  // A player who left stays away at least two polls, so that the writer
  // sees the session end.
  const int64_t min_gap = 2 * cfg.PollEvery;

  size_t map_index = 0;
  // Due at once, so the first poll starts the first map; the index moves on only from the second
  // start.
  int64_t map_until = start;
  for (int64_t t = start; t < end; t += cfg.PollEvery) {
    if (t >= map_until) {
      if (t > start) map_index = (map_index + 1) % maps.size();
      map_until = t + map_length(rng);
      // Queued ahead of the poll that shows the map, so the writer has the start time when it sees
      // the new play.
      h.MapStarted(CrowdSysTime(seconds(t)));
      ++crowd.map_starts;
      crowd.maps.push_back(maps[map_index]);
    }
    const int weekday = static_cast<int>((t / kCrowdDay + 3) % 7);  // 1970-01-01 a Thursday
    const int hour = static_cast<int>(t % kCrowdDay / 3600);
    // A share of 0.25 of 24 slots is 6, so slots 0 to 5 take new players. Those already in higher
    // slots play on to the end of their session.
    const double open = std::clamp(demand(weekday, hour), 0.0, 1.0) * cfg.Slots;

    Poll p;
    p.at = CrowdSysTime(seconds(t));
    p.up = true;
    p.map = maps[map_index];
    p.players.emplace();
    for (int s = 0; s < cfg.Slots; ++s) {
      Slot& slot = slots[static_cast<size_t>(s)];
      if (t >= slot.until) {
        if (slot.player >= 0) {
          playing[static_cast<size_t>(slot.player)] = false;
          slot.player = -1;
          // The slot stays empty in this poll at least; a new player can come only once the gap is
          // over.
          slot.until = t + std::max(min_gap, static_cast<int64_t>(gap(rng)));
        } else if (s == 0 || s < open) {
          // Slot 0 is the regular's whenever free; the others take a
          // regular more often than not.
          int who = s == 0 ? 0 : from_regulars(rng) ? regular(rng) : anyone(rng);
          // If the player drawn is already in another slot, this one stays empty and draws again
          // at the next poll.
          if (!playing[static_cast<size_t>(who)]) {
            // A minute at least; sessions in slot 0 last a third as long on average.
            const int64_t len =
                std::max<int64_t>(60, static_cast<int64_t>(length(rng)) / (s == 0 ? 3 : 1));
            slot.player = who;
            slot.renamed = false;
            slot.rename_at = renames(rng) ? t + len / 2 : 0;
            slot.until = t + len;
            playing[static_cast<size_t>(who)] = true;
            ++crowd.sessions;
            ++crowd.sessions_of[static_cast<size_t>(who)];
            if (slot.rename_at != 0) ++crowd.renames;
          }
        }
      }
      if (slot.player < 0) continue;
      if (slot.rename_at != 0 && t >= slot.rename_at) slot.renamed = true;
      Seen seen;
      seen.slot = s;
      seen.guid = crowdGuid(slot.player);
      seen.name_raw = slot.renamed ? crowdRename(slot.player) : crowdName(slot.player);
      seen.address = crowdAddress(slot.player);
      seen.team = s % 2 == 0 ? "axis" : "allies";
      seen.score = static_cast<int>(t / 60 % 50) + s;
      p.players->push_back(std::move(seen));
    }
    p.humans = static_cast<int>(p.players->size());
    // With BotsFill 8, three humans get five bots and ten humans get none.
    p.bots = std::max(0, cfg.BotsFill - p.humans);
    h.Record(std::move(p));
    ++crowd.polls;
    if (crowd.polls % 4096 == 0 && !h.Flush(kCrowdFlushLimit)) {
      return failf("crowd: the history writer did not keep up");
    }
    // True at the first poll of each simulated day counted from start, the first day excepted.
    if ((t - start) % kCrowdDay < cfg.PollEvery && t > start) {
      // The daily upkeep, at the writer's own clock.
      (void)h.Flush(kCrowdFlushLimit);
      clock->store(t);
      h.Upkeep();
    }
  }
  // Everyone leaves at the end: the file holds no session under way.
  Poll last;
  last.at = CrowdSysTime(seconds(end));
  last.up = true;
  last.map = maps[map_index];
  last.bots = cfg.BotsFill;
  // An empty list, not a missing one: the writer ends sessions only when a poll carries a list of
  // players.
  last.players.emplace();
  h.Record(std::move(last));
  ++crowd.polls;
  (void)h.Flush(kCrowdFlushLimit);
  clock->store(end);
  h.Upkeep();
  if (!h.Flush(kCrowdFlushLimit)) return failf("crowd: the history writer did not keep up");
  Counters c = h.counters();
  if (c.paused) return fail(wrap(Error(ErrUnavailable), "crowd: {}", path));
  // Lost items would make the tally differ from the file, so the run fails instead of returning
  // it.
  if (c.dropped != 0) return failf("crowd: the history dropped {} items", c.dropped);
  h.Close();
  return crowd;
}

}  // namespace zarvo::history
