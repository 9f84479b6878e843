// A long run of zarvo serve against etsim, the way a server lives for
// months: players join and leave (a crowd of regulars who come back, so
// that what zarvo remembers of them reaches a level), the game crashes now
// and then, several clients use the API (signed in and not), players are
// banned and unbanned, settings change, and zarvo hands itself over to its
// own binary every few minutes. At the end:
// - zarvo's private memory, threads and descriptors are back to their level
//   after the warm-up (measured with the traffic paused, both times);
// - no request failed except by design (no transport error, no 500; a
//   public status always answers 200);
// - every ban the API acknowledged is in bans.json, and none it lifted;
// - the console log holds every marker line once: the soak sends
//   "echo soak-<n>" over the remote console and counts its echo lines.
// Exits 0 when all hold; prints the figures either way.
//
//   soak --minutes 60           (make soak)
//   soak --minutes 2            (make test)
#include <arpa/inet.h>
#include <dirent.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "zarvo_process.h"

namespace zarvo::soak {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ChildProcess;
using testing::DemoInstall;

constexpr char kToken[] = "soak-token-0123456789";
constexpr char kRconPassword[] = "soakrcon5150";

struct Options {
  double minutes = 60;
  seconds handover_every{180};
  seconds crash_every{240};
  // Past the first handovers and relaunches: the level of a server that
  // has been through each kind of event.
  seconds warmup{600};
  seconds trend_every{300};
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    double value = std::atof(argv[i + 1]);
    if (flag == "--minutes") o.minutes = value;
  }
  // A short run keeps every kind of event, closer together.
  if (o.minutes < 10) {
    o.handover_every = seconds(25);
    o.crash_every = seconds(40);
    o.warmup = seconds(15);
    o.trend_every = seconds(30);
  }
  return o;
}

// What zarvo's process holds, from /proc.
struct Holdings {
  long private_kib = 0;  // RssAnon
  long threads = 0;
  long descriptors = 0;
  std::vector<std::string> targets;  // what each descriptor is, sorted
};

long statusField(pid_t pid, const std::string& key) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::atol(line.c_str() + key.size() + 1);
  }
  return -1;
}

Holdings holdings(pid_t pid) {
  Holdings h;
  h.private_kib = statusField(pid, "RssAnon");
  h.threads = statusField(pid, "Threads");
  std::error_code ec;
  for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
       !ec && it != fs::directory_iterator(); it.increment(ec)) {
    ++h.descriptors;
    std::error_code link_ec;
    fs::path target = fs::read_symlink(it->path(), link_ec);
    h.targets.push_back(link_ec ? "?" : target.string());
  }
  std::sort(h.targets.begin(), h.targets.end());
  return h;
}

// The remote console of the game, from 127.0.0.2 so that its requests do
// not share zarvo's budget of requests per address.
class Rcon {
 public:
  explicit Rcon(int port) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from);
    to_.sin_family = AF_INET;
    to_.sin_port = htons(static_cast<uint16_t>(port));
    to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  }
  ~Rcon() { ::close(fd_); }

  // Sends the command; true when the game answered within a second.
  bool send(const std::string& command) {
    char drain[2048];
    while (::recv(fd_, drain, sizeof drain, MSG_DONTWAIT) > 0) {
    }
    std::string packet = std::string(4, '\xff') + "rcon " + kRconPassword + " " + command;
    if (::sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to_),
                 sizeof to_) < 0) {
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 1000) != 1) return false;
    ssize_t n = ::recv(fd_, drain, sizeof drain, 0);
    return n > 4 && std::string_view(drain + 4, static_cast<size_t>(n) - 4).starts_with("print");
  }

 private:
  int fd_ = -1;
  sockaddr_in to_{};
};

// Statuses seen, by kind of request; a status of 0 is a transport error.
class Tally {
 public:
  void add(const std::string& kind, int status, bool failed) {
    std::lock_guard lock(mu_);
    ++seen_[kind][status];
    if (failed) {
      ++failures_;
      if (examples_.size() < 10) examples_.push_back(fmt::format("{} -> {}", kind, status));
    }
  }
  int failures() const {
    std::lock_guard lock(mu_);
    return failures_;
  }
  void print() const {
    std::lock_guard lock(mu_);
    long total = 0;
    for (const auto& [kind, statuses] : seen_) {
      std::string line = kind + ":";
      for (const auto& [status, n] : statuses) {
        line += fmt::format(" {}x{}", status, n);
        total += n;
      }
      std::printf("  %s\n", line.c_str());
    }
    std::printf("requests: %ld, failed: %d\n", total, failures_);
    for (const std::string& e : examples_) std::printf("  failed: %s\n", e.c_str());
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::map<int, long>> seen_;  // guarded by mu_
  int failures_ = 0;                                 // guarded by mu_
  std::vector<std::string> examples_;                // guarded by mu_
};

class Soak {
 public:
  explicit Soak(Options o) : options_(o) {}

  int run() {
    fs::create_directories(install_.root() + "/state");
    std::ofstream(install_.root() + "/token") << kToken << "\n";
    std::ofstream(install_.root() + "/rcon") << kRconPassword << "\n";
    std::vector<std::string> argv = {testing::zarvoBinary(),
                                     "serve",
                                     "--listen",
                                     "127.0.0.1:0",
                                     "--token-file",
                                     install_.root() + "/token",
                                     "--rcon-password-file",
                                     install_.root() + "/rcon",
                                     "--addresses-file",
                                     install_.root() + "/state/addresses",
                                     "--poll-interval",
                                     "1s",
                                     "--log-keep",
                                     "1000",
                                     "--master",
                                     "127.0.0.1:9",
                                     "--set",
                                     "sim_players=6",
                                     "--set",
                                     "sim_churn=4",
                                     "--set",
                                     "sim_regulars=40"};
    for (const std::string& f : install_.flags()) argv.push_back(f);
    zarvo_ = std::make_unique<ChildProcess>(argv);
    if (!zarvo_->waitForLine("msg=\"API listening\"", seconds(60))) {
      std::printf("zarvo did not start:\n%s\n", zarvo_->output().c_str());
      return 1;
    }
    addr_ = testing::logValue(*zarvo_->findLine("msg=\"API listening\""), "addr");
    pid_t pid = zarvo_->pid();

    Clock::time_point start = Clock::now();
    Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                        std::chrono::duration<double>(options_.minutes * 60));
    std::vector<std::thread> traffic;
    traffic.emplace_back([this] { readers(false); });
    traffic.emplace_back([this] { readers(true); });
    traffic.emplace_back([this] { actions(); });
    traffic.emplace_back([this] { markers(); });

    Holdings warm{};
    bool warmed = false;
    Clock::time_point next_handover = start + options_.handover_every;
    Clock::time_point next_crash = start + options_.crash_every;
    Clock::time_point next_trend = start + options_.trend_every;
    int handovers = 0;
    int crashes = 0;
    bool ok = true;
    while (Clock::now() < end && ok) {
      std::this_thread::sleep_for(milliseconds(200));
      Clock::time_point now = Clock::now();
      if (!warmed && now - start >= options_.warmup) {
        warm = quietHoldings(pid);
        warmed = true;
      }
      if (now >= next_trend) {
        // Unpaused, to follow the trend between the two quiet measures.
        Holdings h = holdings(pid);
        std::printf("soak: at %.1f min: private %ld KiB, %ld threads, %ld descriptors\n",
                    std::chrono::duration<double>(now - start).count() / 60, h.private_kib,
                    h.threads, h.descriptors);
        std::fflush(stdout);
        next_trend = now + options_.trend_every;
      }
      if (now >= next_handover) {
        size_t listening = zarvo_->count("msg=\"API listening\"");
        zarvo_->signal(SIGHUP);
        if (!zarvo_->waitForCount("msg=\"API listening\"", listening + 1, seconds(90))) {
          std::printf("handover %d did not end with the API listening\n", handovers + 1);
          ok = false;
        }
        ++handovers;
        next_handover = Clock::now() + options_.handover_every;
      }
      if (now >= next_crash) {
        // A moment later, so that the command is answered first.
        Rcon rcon(install_.port());
        if (rcon.send("sim_crash_delay_ms 200") && rcon.send("sim_crash_signal 11")) ++crashes;
        next_crash = Clock::now() + options_.crash_every;
      }
    }
    Holdings last = quietHoldings(pid);
    stop_ = true;
    for (std::thread& t : traffic) t.join();

    zarvo_->signal(SIGTERM);
    std::optional<int> exit_status = zarvo_->wait(seconds(60));

    std::printf("soak: %.1f minutes, %d handovers, %d crashes set off, %zu relaunches\n",
                std::chrono::duration<double>(Clock::now() - start).count() / 60, handovers,
                crashes, zarvo_->count("signal=\"segmentation fault\""));
    tally_.print();
    std::printf(
        "after warm-up: private %ld KiB, %ld threads, %ld descriptors\n"
        "at the end:    private %ld KiB, %ld threads, %ld descriptors\n",
        warm.private_kib, warm.threads, warm.descriptors, last.private_kib, last.threads,
        last.descriptors);
    if (tally_.failures() > 0) ok = false;
    // A little room for the allocator's caches, none for a steady leak.
    if (last.private_kib > warm.private_kib + std::max(2048L, warm.private_kib / 4)) {
      std::printf("FAIL: private memory grew\n");
      ok = false;
    }
    if (last.targets != warm.targets) {
      std::printf("descriptors after warm-up: %s\nat the end: %s\n",
                  fmt::format("{}", fmt::join(warm.targets, " ")).c_str(),
                  fmt::format("{}", fmt::join(last.targets, " ")).c_str());
    }
    if (last.threads > warm.threads + 1 || last.descriptors > warm.descriptors + 1) {
      std::printf("FAIL: threads or descriptors grew\n");
      ok = false;
    }
    ok = checkBans() && ok;
    ok = checkMarkers() && ok;
    if (exit_status != 0) {
      std::printf("FAIL: zarvo ended with %d after SIGTERM\n", exit_status.value_or(-1));
      ok = false;
    }
    if (!ok) {
      std::string out = zarvo_->output();
      std::printf("zarvo's last log lines:\n%s\n",
                  out.substr(out.size() > 6000 ? out.size() - 6000 : 0).c_str());
      // The whole log, to follow a lost ban or marker back to its cause.
      std::ofstream("soak-zarvo.log") << out;
      std::printf("zarvo's whole log: %s/soak-zarvo.log\n", fs::current_path().c_str());
    }
    std::printf("soak: %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
  }

 private:
  // Pauses the traffic, lets zarvo settle and reads what it holds.
  Holdings quietHoldings(pid_t pid) {
    quiet_ = true;
    std::this_thread::sleep_for(seconds(3));
    Holdings h = holdings(pid);
    quiet_ = false;
    return h;
  }

  bool paused() const { return quiet_.load() || stop_.load(); }

  httplib::Result call(const std::string& method, const std::string& path, bool token,
                       const std::string& body = "") {
    httplib::Client c("http://" + addr_);
    c.set_connection_timeout(seconds(10));
    c.set_read_timeout(seconds(40));
    httplib::Headers headers;
    if (token) headers.emplace("Authorization", std::string("Bearer ") + kToken);
    if (method == "GET") return c.Get(path, headers);
    if (method == "DELETE") return c.Delete(path, headers);
    if (method == "PUT") return c.Put(path, headers, body, "application/json");
    return c.Post(path, headers, body, "application/json");
  }

  // Tallies the answer; `fine` tells which statuses are by design.
  httplib::Result tallied(const std::string& kind, const std::string& method,
                          const std::string& path, bool token, const std::string& body,
                          const std::function<bool(int)>& fine) {
    httplib::Result r = call(method, path, token, body);
    int status = r ? r->status : 0;
    tally_.add(kind, status, status == 0 || !fine(status));
    return r;
  }

  // Visitors (public pages) or a signed-in page, about 10 requests a second.
  void readers(bool signed_in) {
    const std::vector<std::string> pages =
        signed_in ? std::vector<std::string>{"/api/v1/players", "/api/v1/process",
                                             "/api/v1/logs?tail=100&mine=hide", "/api/v1/bans",
                                             "/api/v1/game/control"}
                  : std::vector<std::string>{"/api/v1/status", "/healthz", "/api/v1/masters"};
    size_t i = 0;
    while (!stop_) {
      std::this_thread::sleep_for(milliseconds(100));
      if (paused()) continue;
      const std::string& page = pages[i++ % pages.size()];
      tallied((signed_in ? "signed-in GET " : "public GET ") + page, "GET", page, signed_in, "",
              [&](int status) {
                if (page == "/healthz") return status == 200 || status == 503;
                if (page == "/api/v1/status") return status == 200;
                // The game's own state answers 409 while it is down.
                return status == 200 || status == 409 || status == 502 || status == 503;
              });
    }
  }

  // Setting changes, bans and unbans, one every 700 ms.
  void actions() {
    std::mt19937 random(5150);
    // Answers of a call the running game must take: it may be down.
    auto game_call = [](int status) { return status < 500 || status == 502 || status == 503; };
    for (int i = 0; !stop_; ++i) {
      std::this_thread::sleep_for(milliseconds(700));
      if (paused()) continue;
      switch (i % 4) {
        case 0:
          tallied("PUT setting", "PUT", "/api/v1/game/settings/gravity", true,
                  fmt::format(R"({{"value": "{}"}})", 300 + random() % 600), game_call);
          break;
        case 1:
          tallied("DELETE setting", "DELETE", "/api/v1/game/settings/gravity", true, "", game_call);
          break;
        case 2:
          banSomeone(game_call);
          break;
        case 3:
          unbanOne();
          break;
      }
    }
  }

  void banSomeone(const std::function<bool(int)>& game_call) {
    httplib::Result players = call("GET", "/api/v1/players", true);
    if (!players || players->status != 200) return;
    nlohmann::json list = nlohmann::json::parse(players->body, nullptr, false);
    if (!list.is_object() || !list["results"].is_array()) return;
    for (const nlohmann::json& p : list["results"]) {
      if (!p.value("connected", false) || p.value("bot", false)) continue;
      if (!p.contains("session") || !p["session"].contains("slot")) continue;
      int slot = p["session"]["slot"].get<int>();
      httplib::Result r = tallied("POST ban", "POST", fmt::format("/api/v1/players/{}/ban", slot),
                                  true, R"({"reason": "soak", "minutes": 0})", game_call);
      if (!r || r->status != 200) return;
      nlohmann::json entry = nlohmann::json::parse(r->body, nullptr, false);
      if (entry.is_object() && entry.contains("ip") && entry["ip"].is_string()) {
        std::lock_guard lock(bans_mu_);
        banned_.insert(entry["ip"].get<std::string>());
        lifted_.erase(entry["ip"].get<std::string>());
      }
      return;
    }
  }

  void unbanOne() {
    std::string ip;
    {
      std::lock_guard lock(bans_mu_);
      if (banned_.size() < 3) return;
      ip = *banned_.begin();
    }
    httplib::Result r = tallied("DELETE ban", "DELETE", "/api/v1/bans/" + ip, true, "",
                                [](int status) { return status == 204 || status == 502; });
    if (r && r->status == 204) {
      std::lock_guard lock(bans_mu_);
      banned_.erase(ip);
      lifted_.insert(ip);
    }
  }

  // "echo soak-<n>" over the remote console every 1.5 s; the answered ones
  // must show in the console log once.
  void markers() {
    Rcon rcon(install_.port());
    for (int n = 1; !stop_; ++n) {
      std::this_thread::sleep_for(milliseconds(1500));
      if (rcon.send(fmt::format("echo soak-{}", n))) answered_.push_back(n);
    }
  }

  bool checkBans() {
    std::ifstream in(install_.home() + "/bans.json");
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json file = nlohmann::json::parse(text.str(), nullptr, false);
    std::set<std::string> kept;
    if (file.is_object() && file["bans"].is_array()) {
      for (const nlohmann::json& b : file["bans"]) kept.insert(b.value("ip", ""));
    }
    std::lock_guard lock(bans_mu_);
    int missing = 0;
    int back = 0;
    for (const std::string& ip : banned_) missing += kept.count(ip) == 0 ? 1 : 0;
    for (const std::string& ip : lifted_) back += kept.count(ip) != 0 ? 1 : 0;
    std::printf("bans: %zu kept, %zu lifted; %d missing from bans.json, %d lifted still in it\n",
                banned_.size(), lifted_.size(), missing, back);
    return missing == 0 && back == 0;
  }

  bool checkMarkers() {
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(install_.home() + "/logs", ec)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      all += text.str();
    }
    int lost = 0;
    int doubled = 0;
    for (int n : answered_) {
      std::string line = fmt::format("echo soak-{}\n", n);
      size_t count = 0;
      for (size_t at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) {
        ++count;
      }
      if (count == 0) ++lost;
      if (count > 1) ++doubled;
    }
    std::printf("console log: %zu marker lines answered, %d lost, %d more than once\n",
                answered_.size(), lost, doubled);
    return lost == 0 && doubled == 0;
  }

  Options options_;
  DemoInstall install_;
  std::unique_ptr<ChildProcess> zarvo_;
  std::string addr_;
  Tally tally_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> quiet_{false};
  std::mutex bans_mu_;
  std::set<std::string> banned_;  // guarded by bans_mu_: acknowledged, not lifted
  std::set<std::string> lifted_;  // guarded by bans_mu_
  std::vector<int> answered_;     // written by the markers thread, read after it ends
};

}  // namespace
}  // namespace zarvo::soak

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  zarvo::soak::Soak soak(zarvo::soak::parse(argc, argv));
  return soak.run();
}
