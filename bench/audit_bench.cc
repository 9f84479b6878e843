// GET /api/v1/audit over a trail of five full 5 MiB files (25 MiB, about
// 100,000 entries): the peak memory a page costs, and how long it takes.
//
// Each case runs in a child process of its own: the child resets its peak
// resident size (/proc/self/clear_refs), makes the page, and reports the
// peak above what it held before (VmHWM - VmRSS at the start) and the time.
// "whole trail" makes the page as the list once did: every entry read into
// one vector, filtered, ordered, then cut to the page. The other cases go
// through the API's handler, which streams the files. Target: the handler's
// peak bounded by the page, a few MiB, whatever the trail's size.
//
//   build/bench/audit_bench
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/list.h"
#include "api/testing/fakes.h"
#include "audit/trail.h"
#include "base/testing/temp_dir.h"

namespace zarvo {
namespace {

constexpr int64_t kFileBytes = 5 * 1024 * 1024;
constexpr int kFiles = 5;

// A trail's files filled with plausible entries, oldest in "audit.log.4".
void fillTrail(const std::string& path) {
  const char* whats[] = {"POST /api/v1/players/{id}/kick", "PUT /api/v1/game/mod",
                         "POST /api/v1/process/restart", "POST /api/v1/game/map"};
  const char* whos[] = {"alice", "token", "bob", "Carol"};
  int64_t n = 0;
  for (int file = kFiles - 1; file >= 0; --file) {
    std::ofstream out(file == 0 ? path : fmt::format("{}.{}", path, file));
    int64_t size = 0;
    while (true) {
      audit::Entry e{
          .At =
              Time(std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000 + n))),
          .Source = "api",
          .Who = whos[n % 4],
          .From = fmt::format("10.0.{}.{}", (n / 256) % 256, n % 256),
          .What = whats[(n / 3) % 4],
          .Params = fmt::format("id={} reason=\"camping at the spawn, round {}\"", n % 64, n),
          .Status = n % 7 == 0 ? 409 : 200,
          .Error = n % 7 == 0 ? "game not running: start it first" : ""};
      std::string line = nlohmann::ordered_json(e).dump() + "\n";
      if (size + static_cast<int64_t>(line.size()) > kFileBytes) break;
      out << line;
      size += static_cast<int64_t>(line.size());
      ++n;
    }
  }
  fmt::print("trail: {} entries in {} files of {} bytes\n", n, kFiles, kFileBytes);
}

int64_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0)
      return std::strtoll(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return -1;
}

// Runs `work` in a child; prints its peak memory above its start and its
// time.
void measure(const std::string& name, const std::function<size_t()>& work) {
  std::fflush(stdout);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::ofstream("/proc/self/clear_refs") << "5";
    int64_t start = statusKiB("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    size_t bytes = work();
    double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int64_t peak = statusKiB("VmHWM:");
    fmt::print("{:<44} peak +{:>7.1f} MiB  {:>7.0f} ms  answer {} bytes\n", name,
               static_cast<double>(peak - start) / 1024, ms, bytes);
    std::fflush(stdout);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The page as the list once made it: the whole trail in memory first.
size_t wholeTrail(audit::Trail& trail, const std::string& ordering, size_t limit) {
  Result<std::vector<audit::Entry>> all = trail.Read(Context::background());
  if (!all) std::abort();
  std::reverse(all->begin(), all->end());
  std::vector<audit::Entry> sorted = std::move(*all);
  if (!ordering.empty()) {
    static const api::Column<audit::Entry> columns[] = {
        {"time",
         [](const audit::Entry& e) -> api::SortValue {
           return e.At.timePoint().time_since_epoch().count();
         }},
        {"who", [](const audit::Entry& e) -> api::SortValue { return api::unicodeLower(e.Who); }},
    };
    auto r = api::ordered(ordering, std::move(sorted),
                          std::span<const api::Column<audit::Entry>>(columns));
    if (!r) std::abort();
    sorted = std::move(*r);
  }
  nlohmann::ordered_json page = nlohmann::ordered_json::array();
  for (size_t i = 0; i < limit && i < sorted.size(); ++i) page.push_back(sorted[i]);
  return page.dump().size();
}

}  // namespace
}  // namespace zarvo

int main() {
  using namespace zarvo;
  testing::TempDir dir;
  std::string path = dir.file("audit.log");
  fillTrail(path);
  auto trail = std::make_shared<audit::Trail>(
      audit::Options{.Path = path, .MaxBytes = kFileBytes, .Files = kFiles}, Logger::discard());
  api::testing::Fakes fakes;
  api::Config cfg = fakes.config();
  cfg.Token = "bench-token";
  cfg.Audit = trail;
  cfg.Logger = Logger::discard();
  api::API api(cfg);
  api::HandlerFunc handler = api.Handler();
  const api::testing::Headers token = {{"Authorization", "Bearer bench-token"}};
  auto get = [&](const std::string& query) {
    return [&handler, &token, query] {
      api::testing::Reply r = api::testing::send(handler, "GET", "/api/v1/audit" + query, token);
      if (r.status != 200) {
        fmt::print("status {}: {}\n", r.status, r.body.substr(0, 200));
        std::abort();
      }
      return r.body.size();
    };
  };
  measure("whole trail: newest 100", [&] { return wholeTrail(*trail, "", 100); });
  measure("whole trail: ordering=who,-time, 1000",
          [&] { return wholeTrail(*trail, "who,-time", 1000); });
  measure("handler: newest 100", get(""));
  measure("handler: ordering=who,-time&limit=1000", get("?ordering=who,-time&limit=1000"));
  measure("handler: q=kick&limit=100", get("?q=kick&limit=100"));
  measure("handler: page=50&limit=1000", get("?page=50&limit=1000"));
  return 0;
}
