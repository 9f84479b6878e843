// etcrowd: plays days of a simulated crowd into a zarvo history file, so
// that the demo (and whoever tries the graphs) has weeks of play at once.
// The crowd joins and leaves by the hour of the day, renames now and then,
// and the map changes every 20 to 30 minutes; see history/testing/crowd.h.
// The file must not be in use by a running zarvo.
//
//   etcrowd [--days 30] [--end <unix seconds>] [--poll-every 5]
//           [--players 300] [--slots 24] [--seed 42]
//           [--maps oasis,radar,...] <history.db>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "history/testing/crowd.h"

namespace {

// A whole number in [min, max], or false.
bool etcrowdNumber(std::string_view text, int64_t min, int64_t max, int64_t& out) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
  out = v;
  return true;
}

int etcrowdUsage(std::string_view why) {
  fmt::print(stderr,
             "etcrowd: {}\nusage: etcrowd [--days N] [--end UNIX] [--poll-every S] [--players N] "
             "[--slots N] [--seed N] [--maps a,b,...] <history.db>\n",
             why);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using std::chrono::seconds;
  zarvo::history::CrowdConfig cfg;
  cfg.End = std::chrono::system_clock::now();
  std::string path;
  for (int i = 1; i < argc; ++i) {
    std::string_view flag = argv[i];
    if (!flag.starts_with("--")) {
      if (!path.empty()) return etcrowdUsage("one history file only");
      path = flag;
      continue;
    }
    if (i + 1 >= argc) return etcrowdUsage(fmt::format("{} wants a value", flag));
    std::string_view value = argv[++i];
    int64_t n = 0;
    bool ok = true;
    if (flag == "--days") {
      ok = etcrowdNumber(value, 1, 3650, n);
      cfg.Days = static_cast<int>(n);
    } else if (flag == "--end") {
      ok = etcrowdNumber(value, 86400 * 3650, 1LL << 40, n);
      cfg.End = std::chrono::system_clock::time_point(seconds(n));
    } else if (flag == "--poll-every") {
      ok = etcrowdNumber(value, 1, 3600, n);
      cfg.PollEvery = n;
    } else if (flag == "--players") {
      ok = etcrowdNumber(value, 1, 1'000'000, n);
      cfg.Players = static_cast<int>(n);
    } else if (flag == "--slots") {
      ok = etcrowdNumber(value, 1, 64, n);
      cfg.Slots = static_cast<int>(n);
    } else if (flag == "--maps") {
      cfg.Maps.clear();
      for (size_t from = 0; from <= value.size();) {
        size_t comma = std::min(value.find(',', from), value.size());
        cfg.Maps.emplace_back(value.substr(from, comma - from));
        from = comma + 1;
      }
    } else if (flag == "--seed") {
      ok = etcrowdNumber(value, 0, INT64_MAX, n);
      cfg.Seed = static_cast<uint64_t>(n);
    } else {
      return etcrowdUsage(fmt::format("unknown flag {}", flag));
    }
    if (!ok) return etcrowdUsage(fmt::format("{}: bad value {:?}", flag, value));
  }
  if (path.empty()) return etcrowdUsage("which history file?");

  auto began = std::chrono::steady_clock::now();
  zarvo::Result<zarvo::history::Crowd> crowd = zarvo::history::playCrowd(path, cfg);
  if (!crowd) {
    fmt::print(stderr, "etcrowd: {}\n", crowd.error().message());
    return 1;
  }
  int64_t players = 0;
  for (int64_t s : crowd->sessions_of) players += s > 0 ? 1 : 0;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  fmt::print(
      "etcrowd: {} days into {} in {:.1f} s: {} polls, {} sessions of {} players, {} renames, "
      "{} maps started\n",
      cfg.Days, path, secs, crowd->polls, crowd->sessions, players, crowd->renames,
      crowd->map_starts);
  return 0;
}
