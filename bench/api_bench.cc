// The API's answers over HTTP, against nginx serving static files of the
// same sizes on the same machine, in one run.
//
// The API runs over fakes of its operation sets (a running game, a real
// sign-in service with a users file of its own) behind the program's own
// HTTP server (libmicrohttpd's epoll thread, a small worker pool), on
// loopback. nginx serves three
// static JSON files, each of the size of one of the API's answers. wrk
// (keep-alive, 2 threads, 16 connections) measures in turns:
//
//   status, healthz: GET /api/v1/status and GET /healthz; the ratio of the
//     API's requests per second to nginx's (target 0.5 or more).
//   me: a signed-in GET /api/v1/auth/me with the session cookie (target 0.3
//     or more of nginx).
//
// Each ratio is the median of three rounds. Then:
//
//   p99_at_1000: GET /api/v1/status at a steady 1,000 requests a second
//     over 4 keep-alive connections for 5 s; the latency of each request is
//     counted from when it was due, not from when it was sent, so that a
//     stall shows (target p99 5 ms or less).
//   idle_300: with 300 idle connections open (150 that sent nothing, 150
//     kept alive after one request), the time a new connection takes to get
//     GET /healthz answered; the worst of five (target 1 s or less).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "api/testing/fakes.h"
#include "app/http_server.h"
#include "auth/password.h"
#include "auth/service.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"
#include "loopback.h"

extern char** environ;

namespace zarvo::api {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "api_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs a program to its end and gives its standard output.
std::string run(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) die("popen " + argv[0]);
  std::string out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (::pclose(pipe) != 0) die(argv[0] + " failed:\n" + out);
  return out;
}

// wrk's requests per second, and its 99th percentile latency in ms.
struct WrkResult {
  double rps = 0;
  double p99_ms = 0;
};

double wrkMillis(const std::string& value, const std::string& unit) {
  double v = std::stod(value);
  if (unit == "us") return v / 1000;
  if (unit == "s") return v * 1000;
  return v;
}

WrkResult wrk(const std::string& url, const std::string& header = "") {
  std::vector<std::string> argv = {"wrk", "-t2", "-c16", "-d3s", "--latency"};
  if (!header.empty()) argv.insert(argv.end(), {"-H", header});
  argv.push_back(url);
  std::string out = run(argv);
  std::smatch m;
  WrkResult r;
  if (!std::regex_search(out, m, std::regex(R"(Requests/sec:\s+([0-9.]+))"))) die("wrk: " + out);
  r.rps = std::stod(m[1]);
  if (std::regex_search(out, m, std::regex(R"(99%\s+([0-9.]+)(us|ms|s))"))) {
    r.p99_ms = wrkMillis(m[1], m[2]);
  }
  if (out.find("Non-2xx") != std::string::npos) die("wrk saw errors:\n" + out);
  return r;
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    die("no free port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

using zarvo::bench::connectTo;

// nginx serving the folder `www` on loopback, until destroyed.
class Nginx {
 public:
  Nginx(const std::string& dir, int port) {
    std::string conf = dir + "/nginx.conf";
    std::ofstream(conf) << fmt::format(
        "daemon off;\n{}worker_processes auto;\npid {}/nginx.pid;\nerror_log {}/error.log;\n"
        "events {{ worker_connections 1024; }}\n"
        "http {{\n  access_log off;\n  client_body_temp_path {}/tmp;\n"
        "  proxy_temp_path {}/tmp;\n  fastcgi_temp_path {}/tmp;\n  uwsgi_temp_path {}/tmp;\n"
        "  scgi_temp_path {}/tmp;\n"
        "  server {{\n    listen 127.0.0.1:{};\n    root {}/www;\n"
        "    location / {{ default_type application/json; }}\n  }}\n}}\n",
        ::geteuid() == 0 ? "user root;\n" : "", dir, dir, dir, dir, dir, dir, dir, port, dir);
    std::vector<std::string> args = {"nginx", "-e", dir + "/error.log", "-c", conf};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) {
      die("cannot start nginx");
    }
  }
  ~Nginx() {
    ::kill(pid_, SIGQUIT);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = 0;
};

// Waits until something answers HTTP on the port.
void awaitHTTP(int port, const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    httplib::Client client("127.0.0.1", port);
    if (auto r = client.Get(path); r && r->status == 200) return;
    std::this_thread::sleep_for(25ms);
  }
  die(fmt::format("nothing answers on port {}", port));
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// GET `path` at `rate` requests a second over `connections` keep-alive
// connections for `duration`; each latency counts from the request's due
// time. Gives the 99th percentile in ms.
double pacedP99(int port, const std::string& path, int rate, int connections,
                std::chrono::seconds duration) {
  auto interval = std::chrono::nanoseconds(std::chrono::seconds(1)) / (rate / connections);
  auto start = Clock::now() + 100ms;
  std::vector<std::vector<double>> samples(connections);
  std::vector<std::thread> threads;
  for (int c = 0; c < connections; ++c) {
    threads.emplace_back([&, c] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      auto due = start + interval * c / connections;
      while (due < start + duration) {
        std::this_thread::sleep_until(due);
        auto r = client.Get(path);
        if (!r || r->status != 200) die("paced request failed");
        samples[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
        due += interval;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<double> all;
  for (const auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  std::sort(all.begin(), all.end());
  return all[all.size() * 99 / 100];
}

// The worst time of five new requests while 300 connections sit idle.
double idleConnections(int port) {
  std::vector<int> idle;
  const std::string request = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
  for (int i = 0; i < 300; ++i) {
    int fd = connectTo(port, 1 + static_cast<uint32_t>(i / 100));  // 100 an address
    if (fd < 0) die("idle connection refused");
    if (i % 2 == 1) {
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[4096];
      if (::recv(fd, buf, sizeof buf, 0) <= 0) die("kept-alive connection got no answer");
    }
    idle.push_back(fd);
  }
  double worst = 0;
  for (int i = 0; i < 5; ++i) {
    auto begin = Clock::now();
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5s);
    auto r = client.Get("/healthz");
    if (!r || r->status != 200) die("a new request failed beside idle connections");
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
  }
  for (int fd : idle) ::close(fd);
  return worst;
}

int benchMain() {
  zarvo::testing::TempDir dir;
  std::string users = dir.file("users");
  Result<std::string> hash = auth::hashWithIterations("bench", 1000);
  if (!hash || !auth::setHash(users, "bench", *hash)) die("cannot write the users file");

  testing::Fakes fakes;
  fakes.process->status.State = supervisor::State::kRunning;
  fakes.process->status.PID = 4242;
  fakes.process->status.StartedAt = Time(std::chrono::system_clock::now());
  fakes.game->snapshot.Up = true;
  fakes.game->snapshot.Error = "";
  fakes.game->snapshot.UpdatedAt = Time(std::chrono::system_clock::now());
  Config cfg = fakes.config();
  cfg.Version = ZARVO_VERSION;
  cfg.Token = "bench-token";
  cfg.Sessions = std::make_shared<auth::Service>(users, std::string(32, 'k'), std::chrono::hours(1),
                                                 std::chrono::system_clock::now);
  cfg.DownloadURL = [] { return std::string("http://dl.example/et"); };
  API api(std::move(cfg));

  Result<app::Listener> listener = app::Listener::open("127.0.0.1:0");
  if (!listener) die(listener.error().message());
  app::ServeOptions options;
  options.quick = app::quickAPIRequest;  // as serve has it
  auto server = app::HttpServer::serveOn(api.Handler(), *listener, options,
                                         [](Error e) { die("server ended: " + e.message()); });
  int port = std::stoi(listener->address().substr(listener->address().rfind(':') + 1));
  awaitHTTP(port, "/healthz");

  httplib::Client client("127.0.0.1", port);
  auto login = client.Post("/api/v1/auth/login", R"({"username":"bench","password":"bench"})",
                           "application/json");
  if (!login || login->status != 200) die("cannot sign in");
  std::string cookie = login->get_header_value("Set-Cookie");
  cookie = cookie.substr(0, cookie.find(';'));

  // nginx's files: each the size of the API's answer.
  struct Target {
    std::string name, path, file, header;
  } targets[] = {{"status", "/api/v1/status", "status.json", ""},
                 {"healthz", "/healthz", "healthz.json", ""},
                 {"me", "/api/v1/auth/me", "me.json", "Cookie: " + cookie}};
  std::filesystem::create_directories(dir.file("www"));
  std::filesystem::create_directories(dir.file("tmp"));
  for (const Target& t : targets) {
    httplib::Headers headers;
    if (!t.header.empty()) headers.emplace("Cookie", cookie);
    auto r = client.Get(t.path, headers);
    if (!r || r->status != 200) die("cannot get " + t.path);
    std::ofstream(dir.file("www/" + t.file)) << std::string(r->body.size(), ' ');
    std::printf("%s: %zu bytes\n", t.name.c_str(), r->body.size());
  }
  int nginx_port = freePort();
  Nginx nginx(dir.path(), nginx_port);
  awaitHTTP(nginx_port, "/status.json");

  for (const Target& t : targets) {
    std::vector<double> ratios;
    WrkResult ours, theirs;
    for (int round = 0; round < 3; ++round) {
      theirs = wrk(fmt::format("http://127.0.0.1:{}/{}", nginx_port, t.file));
      ours = wrk(fmt::format("http://127.0.0.1:{}{}", port, t.path), t.header);
      ratios.push_back(ours.rps / theirs.rps);
    }
    std::printf("%s: zarvo %.0f req/s (p99 %.2f ms), nginx %.0f req/s, ratio_median %.2f\n",
                t.name.c_str(), ours.rps, ours.p99_ms, theirs.rps, median(ratios));
  }
  std::printf("p99_at_1000: %.2f ms\n", pacedP99(port, "/api/v1/status", 1000, 4, 5s));
  std::printf("idle_300: new request answered in %.1f ms (worst of 5)\n", idleConnections(port));

  Status down = server->shutdown(Context::background().withTimeout(15s));
  if (!down) die(down.error().message());
  return 0;
}

}  // namespace
}  // namespace zarvo::api

int main() { return zarvo::api::benchMain(); }
