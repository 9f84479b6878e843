// The game protocol's costs.
//
// GetStatusVsBareSocket: one GetStatus (its challenge, the socket kept from
// the last one, send, wait, read, parse) against a responder on loopback that answers at once,
// timed in turn with a bare send/recv on one connected socket to the same responder; counter
// `ratio` is GetStatus time over bare time (target 1.3 or less). The responder stands for a game
// without ET: Legacy's request budget (sv_protect lacks bit 1), which the client is told, as the
// game's cvars tell it in the service. RequestBudgetBookkeeping: the budget's own cost where it
// holds but has room: GetStatus of a limited client with a budget too large to run out, timed in
// turn with an unlimited one; counters `limited_us`, `free_us` and `cost_us`, their difference.
// RequestBudgetPacing: ten GetStatus of a limited client with ET: Legacy's
// real budget, from full: counter `burst_us` is the mean of those the
// burst lets through at once, `paced_ms` the mean of those that wait for
// room (about the budget's period each).
// ParseStatus64: the parse of a full 64-player status answer.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/core.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "etproto/client.h"
#include "etproto/console.h"
#include "etproto/status.h"

namespace zarvo::etproto {
namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void die(const char* what) {
  std::perror(what);
  std::abort();
}

// An ET: Legacy answer to "getstatus" with two players, as received.
const std::string kAnswer =
    "\xff\xff\xff\xffstatusResponse\n\\mod_url\\www.etlegacy.com\\mod_version\\2.85-dirty\\P\\00"
    "\\g_axismaxlives\\0\\g_alliedmaxlives\\0\\voteFlags\\4224\\g_balancedteams\\1\\g_oss\\0"
    "\\g_covertopsChargeTime\\30000\\g_soldierChargeTime\\20000\\g_fieldopsChargeTime\\40000"
    "\\g_engineerChargeTime\\30000\\g_medicChargeTime\\45000\\g_bluelimbotime\\30000"
    "\\g_redlimbotime\\30000\\gamename\\legacy\\g_voteFlags\\0\\g_minGameClients\\8\\g_needpass\\0"
    "\\sv_maxPing\\0\\sv_minPing\\0\\sv_dlRate\\100\\sv_maxRate\\0\\sv_minRate\\0"
    "\\sv_privateClients\\0\\mapname\\tiny\\protocol\\84\\g_heavyWeaponRestriction\\100"
    "\\g_maxlivesRespawnPenalty\\0\\g_maxGameClients\\0\\g_antilag\\1\\g_maxlives\\0"
    "\\g_friendlyFire\\1\\sv_maxclients\\20\\timelimit\\0\\sv_hostname\\^1Test ^7Server"
    "\\g_gametype\\2\\version\\ET Legacy 2.85-dirty linux-x86_64 Dec 15 2026\n"
    "0 999 \"^1Big ^2Bad Wolf\"\n0 999 \"Player2\"\n";

// A UDP socket on 127.0.0.1 that answers every datagram with kAnswer (and
// the request's challenge) from a thread of its own, until it receives
// "quit".
class Responder {
 public:
  Responder() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) die("socket");
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) die("bind");
    socklen_t len = sizeof sa;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) die("getsockname");
    addr_ = sa;
    thread_ = std::thread([this] { serve(); });
  }
  ~Responder() {
    int fd = connectedSocket();
    ::send(fd, "quit", 4, 0);
    ::close(fd);
    thread_.join();
    ::close(fd_);
  }

  std::string address() const { return fmt::format("127.0.0.1:{}", ntohs(addr_.sin_port)); }

  int connectedSocket() const {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) die("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_) != 0) die("connect");
    return fd;
  }

 private:
  void serve() {
    char buffer[2048];
    while (true) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n =
          ::recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n == 4 && std::string_view(buffer, 4) == "quit") return;
      if (n < 0) continue;
      // The engine repeats the request's challenge before its version.
      std::string_view request(buffer, static_cast<size_t>(n));
      size_t blank = request.find(' ');
      std::string answer = kAnswer;
      if (blank != std::string_view::npos) {
        answer.insert(answer.find("\\version\\"),
                      "\\challenge\\" + std::string(request.substr(blank + 1)));
      }
      ::sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }

  int fd_;
  sockaddr_in addr_{};
  std::thread thread_;
};

void bareRoundTrip(int fd) {
  // With a challenge, as the client sends, so that the responder does the
  // same work for both.
  static constexpr std::string_view kRequest = "\xff\xff\xff\xffgetstatus 0123456789abcdef";
  char buffer[65535];
  if (::send(fd, kRequest.data(), kRequest.size(), 0) < 0) die("send");
  ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
  if (n <= 0) die("recv");
  benchmark::DoNotOptimize(buffer[0]);
}

void BM_GetStatusVsBareSocket(benchmark::State& state) {
  Responder responder;
  Client client(kETLegacyClientOptions);
  client.setLimited(false);
  std::string address = responder.address();
  int bare = responder.connectedSocket();
  Clock::duration bare_time{}, client_time{};
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    bareRoundTrip(bare);
    Clock::time_point t1 = Clock::now();
    Result<Status> status = client.GetStatus(Context::background(), address);
    Clock::time_point t2 = Clock::now();
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(status);
    bare_time += t1 - t0;
    client_time += t2 - t1;
  }
  ::close(bare);
  auto us = [&](Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["bare_us"] = us(bare_time);
  state.counters["getstatus_us"] = us(client_time);
  state.counters["ratio"] = us(client_time) / us(bare_time);
}
BENCHMARK(BM_GetStatusVsBareSocket)->UseRealTime()->MinTime(3.0);

double meanMicros(Clock::duration total, int64_t count) {
  return count == 0 ? 0 : std::chrono::duration<double, std::micro>(total).count() / count;
}

void BM_RequestBudgetBookkeeping(benchmark::State& state) {
  Responder responder;
  ClientOptions roomy = kETLegacyClientOptions;
  roomy.budget_burst = 1 << 30;
  Client limited(roomy);
  limited.setLimited(true);
  Client unlimited(kETLegacyClientOptions);
  unlimited.setLimited(false);
  std::string address = responder.address();
  Clock::duration limited_time{}, free_time{};
  // Timed in turn, each first every other time: the first of a pair finds
  // the caches as the second left them.
  auto timed = [&](Client& client) {
    Clock::time_point t0 = Clock::now();
    Result<Status> status = client.GetStatus(Context::background(), address);
    Clock::duration took = Clock::now() - t0;
    if (!status) state.SkipWithError(status.error().message().c_str());
    benchmark::DoNotOptimize(status);
    return took;
  };
  bool limited_first = false;
  for (auto _ : state) {
    if (limited_first) limited_time += timed(limited);
    free_time += timed(unlimited);
    if (!limited_first) limited_time += timed(limited);
    limited_first = !limited_first;
  }
  const int64_t n = static_cast<int64_t>(state.iterations());
  state.counters["free_us"] = meanMicros(free_time, n);
  state.counters["limited_us"] = meanMicros(limited_time, n);
  state.counters["cost_us"] = meanMicros(limited_time - free_time, n);
}
BENCHMARK(BM_RequestBudgetBookkeeping)->UseRealTime()->MinTime(3.0);

void BM_RequestBudgetPacing(benchmark::State& state) {
  Responder responder;
  std::string address = responder.address();
  const int burst = kETLegacyClientOptions.budget_burst;
  Clock::duration burst_time{}, paced_time{};
  int64_t bursts = 0, paced = 0;
  for (auto _ : state) {
    Client client(kETLegacyClientOptions);
    client.setLimited(true);
    for (int i = 0; i < 10; ++i) {
      Clock::time_point t0 = Clock::now();
      Result<Status> status = client.GetStatus(Context::background(), address);
      Clock::duration took = Clock::now() - t0;
      if (!status) state.SkipWithError(status.error().message().c_str());
      benchmark::DoNotOptimize(status);
      if (i < burst) {
        burst_time += took;
        ++bursts;
      } else {
        paced_time += took;
        ++paced;
      }
    }
  }
  state.counters["burst_us"] = meanMicros(burst_time, bursts);
  state.counters["paced_ms"] = meanMicros(paced_time, paced) / 1000;
}
BENCHMARK(BM_RequestBudgetPacing)->UseRealTime()->Iterations(1);

// A full server: 40 info keys and 64 players with coloured names.
std::string fullStatus() {
  std::string payload = "statusResponse\n";
  for (int i = 0; i < 40; ++i) payload += fmt::format("\\g_setting{}\\{}", i, i * 1000);
  payload +=
      "\\sv_hostname\\^1Big "
      "^7Server\\P\\1212121212121212121212121212121212121212121212121212121212121233\n";
  for (int i = 0; i < 64; ++i) {
    payload += fmt::format("{} {} \"^{}Player ^7number {}\"\n", i * 7, 20 + i, i % 10, i);
  }
  return payload;
}

void BM_ParseStatus64(benchmark::State& state) {
  std::string payload = fullStatus();
  for (auto _ : state) {
    Result<Status> status = ParseStatus(payload);
    if (!status || status->players.size() != 64) state.SkipWithError("bad parse");
    benchmark::DoNotOptimize(status);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParseStatus64);

// The console's status table of a full ET: Legacy server.
void BM_ParseRconStatus64(benchmark::State& state) {
  std::string text = "map                   : oasis\n\nnum score ping name\n--- ----- ----\n";
  for (int i = 0; i < 64; ++i) {
    text += fmt::format("{:3} {:5} {:4} {:<37} {:7} {:<21} {:5} {:5} {}\n", i, i * 7, 20 + i,
                        fmt::format("^{}Player ^7number {}^7", i % 10, i), 50,
                        fmt::format("10.0.{}.{}:27960", i, i + 1), 1000 + i, 25000, 600000);
  }
  for (auto _ : state) {
    Result<RconStatus> status = parseRconStatus(text, 5);
    if (!status || status->players.size() != 64) state.SkipWithError("bad parse");
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_ParseRconStatus64);

}  // namespace
}  // namespace zarvo::etproto

BENCHMARK_MAIN();
