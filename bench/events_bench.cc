// The event stream over HTTP: the API over fakes behind the program's own
// HTTP server on loopback, with the event hub.
//
//   requests: GET /healthz and GET /api/v1/status, one after the other on
//     new connections, 300 each, first with no stream open, then beside
//     200 open streams (spread over 8 source addresses); p50 and p99
//     (target: p99 beside the streams 10 ms or less, and p50 no more than
//     twice the p50 without them plus 0.5 ms).
//   fanout: one event published, until each of the 200 streams has read
//     it; 50 rounds, p50 and p99 (target p99 50 ms or less).
//   threads: the process's threads with 200 streams open (target: as many
//     as with none).
//
// Exits 1 when a target is missed.
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "events/hub.h"
#include "httpserver/server.h"
#include "loopback.h"

namespace zarvo {
namespace {

using Clock = std::chrono::steady_clock;
using Micros = std::chrono::microseconds;

int listenLoopback(int* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (::listen(fd, 1024) != 0) return -1;
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  *port = ntohs(addr.sin_port);
  return fd;
}

// Reads from `fd` until `until` has come; false on the peer's end.
bool readUntil(int fd, std::string& text, std::string_view until) {
  while (text.find(until) == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    char buf[8192];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    text.append(buf, static_cast<size_t>(n));
  }
  return true;
}

Micros request(int port, const std::string& target) {
  auto begin = Clock::now();
  int fd = bench::connectTo(port);
  std::string req = "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string text;
  char buf[8192];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) text.append(buf, n);
  ::close(fd);
  if (!text.starts_with("HTTP/1.1 200")) fmt::print(stderr, "{}: {}\n", target, text.substr(0, 40));
  return std::chrono::duration_cast<Micros>(Clock::now() - begin);
}

Micros percentile(std::vector<Micros> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct Latency {
  Micros p50, p99;
};

Latency requests(int port) {
  std::vector<Micros> took;
  for (int i = 0; i < 300; ++i) {
    took.push_back(request(port, "/healthz"));
    took.push_back(request(port, "/api/v1/status"));
  }
  return {percentile(took, 0.5), percentile(took, 0.99)};
}

size_t threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

int run() {
  api::testing::Fakes fakes;
  fakes.game->snapshot.Up = true;
  api::Config cfg = fakes.config();
  auto hub = std::make_shared<events::Hub>(events::Limits{});
  cfg.Events = hub;
  api::API api(cfg);
  int port = 0;
  int listener = listenLoopback(&port);
  auto server = httpserver::Server::Start(api.Handler(), listener, {});
  if (!server) return 2;

  // Warm up, then the requests without streams.
  requests(port);
  Latency quiet = requests(port);
  size_t threads_quiet = threads();

  std::vector<int> streams;
  std::vector<std::string> texts(200);
  for (int i = 0; i < 200; ++i) {
    int fd = bench::connectTo(port, static_cast<uint32_t>(i % 8 + 1));
    std::string req = "GET /api/v1/events HTTP/1.1\r\nHost: x\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    if (!readUntil(fd, texts[static_cast<size_t>(i)], "retry:")) return 2;
    streams.push_back(fd);
  }
  Latency busy = requests(port);
  size_t threads_busy = threads();

  std::vector<Micros> fanout;
  for (int round = 0; round < 50; ++round) {
    std::string mark = fmt::format("\"round\":{}}}", round);
    auto begin = Clock::now();
    hub->Publish("process", {{"round", round}}, nlohmann::ordered_json{{"round", round}});
    for (size_t i = 0; i < streams.size(); ++i) {
      if (!readUntil(streams[i], texts[i], mark)) return 2;
      texts[i].clear();
    }
    fanout.push_back(std::chrono::duration_cast<Micros>(Clock::now() - begin));
  }
  Micros fan50 = percentile(fanout, 0.5), fan99 = percentile(fanout, 0.99);

  fmt::print("requests without streams: p50 {} us, p99 {} us\n", quiet.p50.count(),
             quiet.p99.count());
  fmt::print("requests beside 200 streams: p50 {} us, p99 {} us\n", busy.p50.count(),
             busy.p99.count());
  fmt::print("one event to 200 streams: p50 {} us, p99 {} us\n", fan50.count(), fan99.count());
  fmt::print("threads: {} without streams, {} with 200\n", threads_quiet, threads_busy);
  bool ok = busy.p99 <= Micros(10000) && busy.p50 <= 2 * quiet.p50 + Micros(500) &&
            fan99 <= Micros(50000) && threads_busy == threads_quiet;
  for (int fd : streams) ::close(fd);
  (void)(*server)->Shutdown(Context::background().withTimeout(std::chrono::seconds(10)));
  ::close(listener);
  fmt::print("{}\n", ok ? "targets met" : "TARGET MISSED");
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace zarvo

int main() { return zarvo::run(); }
