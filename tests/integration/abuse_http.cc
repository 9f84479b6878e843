/*
 * Drives a real zarvo server over loopback with raw sockets and checks that floods of idle
 * connections, malformed requests and foreign Host names are turned away while it goes on serving.
 * Each case function packs a row number, a title and a lambda, and no server starts until the
 * lambda runs. The lambda then opens sockets through the helpers and judges reply bytes, log lines
 * and which sockets the server closed. Descriptors are plain ints, so whoever gets one from a
 * helper must close it.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "abuse.h"

namespace zarvo::testing {
namespace {

using namespace std::string_literals;
using std::chrono::seconds;

// A connection to "host:port" on loopback from the loopback address
// `source`; -1 when it fails.
int httpAbuseDial(const std::string& addr, const std::string& source = "127.0.0.1") {
  size_t colon = addr.rfind(':');
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(addr.substr(colon + 1))));
  ::inet_pton(AF_INET, addr.substr(0, colon).c_str(), &to.sin_addr);
  // Binding before connecting is what sets the source address; the port stays 0 from the zeroed
  // struct, so the kernel picks one. A failed socket() ends here too, since bind refuses -1.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct RawReply {
  std::string text;
  bool closed = false;  // the server closed the connection
  int statusLines = 0;  // "HTTP/1.x " at the start of a line
};

// Reads until the server closes the connection, `until` has come, or
// `limit` passes.
RawReply httpAbuseRead(int fd, seconds limit = seconds(10), const std::string& until = "") {
  RawReply r;
  auto deadline = std::chrono::steady_clock::now() + scaled(limit);
  // An empty `until` has to be tested on its own: find("") matches at 0, which would end the loop
  // before the first read.
  while (until.empty() || r.text.find(until) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // Each poll gets only the time left, so data trickling in cannot stretch the read past the
    // deadline. Running out of time leaves `closed` false.
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) break;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      r.closed = true;
      break;
    }
    r.text.append(buf, static_cast<size_t>(n));
  }
  for (size_t at = 0; at < r.text.size(); at = r.text.find('\n', at) + 1) {
    if (r.text.compare(at, 7, "HTTP/1.") == 0) ++r.statusLines;
    // Without this break, the npos of a missing newline plus 1 would wrap to 0 and the scan would
    // start over for ever.
    if (r.text.find('\n', at) == std::string::npos) break;
  }
  return r;
}

// One request as raw bytes on a fresh connection, read to the close.
RawReply httpAbuseExchange(const std::string& addr, const std::string& bytes) {
  int fd = httpAbuseDial(addr);
  if (fd < 0) return {};
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  RawReply r = httpAbuseRead(fd);
  ::close(fd);
  return r;
}

// Whether the server has closed a connection that sent nothing since.
bool httpAbuseClosedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout asks for the state right now. Nothing to read means still open, and so does a
  // waiting byte, which the peek below leaves in place.
  if (::poll(&p, 1, 0) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK) <= 0;
}

// The test's own descriptors: as many as it may have, for its many
// connections.
void httpAbuseRaiseOwnLimit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The service manager's end of $NOTIFY_SOCKET, counting watchdog pings.
class WatchdogEar {
 public:
  explicit WatchdogEar(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  ~WatchdogEar() { ::close(fd_); }
  // Waits for `n` more pings, up to 30 s; whether they came.
  bool awaitPings(int n) {
    // The 30 seconds start anew with each datagram, and other notifications are read and dropped
    // without counting.
    while (n > 0) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 30000) != 1) return false;
      char buf[512];
      ssize_t got = ::recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return false;
      if (std::string(buf, static_cast<size_t>(got)) == "WATCHDOG=1") --n;
    }
    return true;
  }

 private:
  int fd_ = -1;
};

// Idle connections from 127.0.0.<2..>, `per_address` from each (under the
// per-address bound), each after one request when `requested`.
std::vector<int> httpAbuseIdle(const std::string& addr, int n, int per_address, bool requested) {
  std::vector<int> fds;
  for (int i = 0; i < n; ++i) {
    int fd = httpAbuseDial(addr, "127.0.0." + std::to_string(2 + i / per_address));
    // A failed dial is skipped, so callers compare the size with `n`. The order of dialling is
    // kept: front() is the oldest, back() the newest.
    if (fd < 0) continue;
    if (requested) {
      std::string get = "GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n";
      ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
      httpAbuseRead(fd, seconds(10), "\r\n\r\n");
    }
    fds.push_back(fd);
  }
  return fds;
}

// Builds its own command line instead of using t.serve(), to fix the descriptor limit and pass a
// watchdog socket. The game must answer before the idle connections come, so a later failure
// points to them.
AbuseCase manyIdleAtTheUsualLimit() {
  return {
      "2", "1,100 idle connections with a soft descriptor limit of 1,024", [](AbuseTest& t) {
        if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit";
        httpAbuseRaiseOwnLimit();
        const std::string root = t.install_.root();
        // Bound before the server starts, so that its first notification has somewhere to go;
        // WATCHDOG_USEC below is in microseconds, one second.
        WatchdogEar ear(root + "/notify");
        // prlimit sets the soft and hard limit and then executes the rest of the line, so zarvo
        // starts under 1,024 while the test's own limit is untouched.
        std::vector<std::string> argv = {"/usr/bin/prlimit",
                                         "--nofile=1024:1024",
                                         zarvoBinary(),
                                         "serve",
                                         "--listen",
                                         "127.0.0.1:0",
                                         "--token-file",
                                         root + "/token",
                                         "--rcon-password-file",
                                         root + "/rcon",
                                         "--poll-interval",
                                         "1s"};
        for (const std::string& f : t.install_.flags()) argv.push_back(f);
        ChildProcess zarvo(argv,
                           {{"NOTIFY_SOCKET", root + "/notify"}, {"WATCHDOG_USEC", "1000000"}});
        ASSERT_TRUE(zarvo.waitForLine("msg=\"server started\"", seconds(30))) << zarvo.output();
        ASSERT_TRUE(zarvo.waitForLine("msg=\"API listening\"", seconds(30))) << zarvo.output();
        std::optional<std::string> limit = zarvo.findLine("msg=\"descriptor limit\"");
        ASSERT_TRUE(limit) << zarvo.output();
        EXPECT_EQ(logValue(*limit, "now"), "1024");
        EXPECT_EQ(logValue(*limit, "http_connections"), "744");
        const std::string addr = logValue(*zarvo.findLine("msg=\"API listening\""), "addr");
        httplib::Client c("http://" + addr);
        c.set_read_timeout(seconds(30));
        ASSERT_TRUE(zarvo.waitForLine("up=true", seconds(30))) << zarvo.output();
        auto setGravity = [&] {
          return c.Put("/api/v1/game/settings/gravity", t.kBearer, R"({"value": "750"})",
                       "application/json");
        };
        // Until the game has read the remote console's password.
        ASSERT_TRUE(eventually([&] {
          auto res = setGravity();
          return res && res->status == 204;
        })) << zarvo.output();

        // 1,100 connections against a cap of 744 force at least 356 closes; 100 per address
        // spreads them over 11 addresses.
        std::vector<int> idle = httpAbuseIdle(addr, 1100, 100, false);
        EXPECT_EQ(idle.size(), 1100u);
        auto health = c.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200) << health->body;
        // The remote console, the poll (a second apart) and the watchdog
        // go on.
        auto set = setGravity();
        ASSERT_TRUE(set);
        EXPECT_EQ(set->status, 204) << set->body;
        EXPECT_TRUE(ear.awaitPings(4));
        health = c.Get("/healthz");
        ASSERT_TRUE(health);
        EXPECT_EQ(health->status, 200) << health->body;
        // The oldest idle ones made room; the newest are still open.
        EXPECT_TRUE(httpAbuseClosedByServer(idle.front()));
        EXPECT_FALSE(httpAbuseClosedByServer(idle.back()));
        EXPECT_EQ(zarvo.count("too many open files"), 0u) << zarvo.output();
        EXPECT_TRUE(zarvo.findLine("msg=\"http connections at the cap\" component=http cap=744"))
            << zarvo.output();
        for (int fd : idle) ::close(fd);
      }};
}

AbuseCase idleKeptConnectionsWithinMemory() {
  return {"3", "idle keep-alive connections past what memory allows", [](AbuseTest& t) {
            httpAbuseRaiseOwnLimit();
            auto zarvo = t.serve({});
            std::optional<std::string> limit = zarvo->findLine("msg=\"descriptor limit\"");
            ASSERT_TRUE(limit) << zarvo->output();
            // The cap is taken from the server's log, not fixed here: a cap of 744 would mean
            // 1,044 attempts.
            const size_t cap = std::stoul(logValue(*limit, "http_connections"));
            const int attempts = static_cast<int>(cap) + 300;
            std::vector<int> kept = httpAbuseIdle(t.address(), attempts, 100, true);
            EXPECT_EQ(kept.size(), static_cast<size_t>(attempts));
            // Each connection still open adds 1. For a cap of 744, 712 to 744 may remain; cap - 32
            // is unsigned, so the check relies on a cap of at least 32.
            size_t open = 0;
            for (int fd : kept) open += !httpAbuseClosedByServer(fd);
            EXPECT_LE(open, cap);
            EXPECT_GE(open, cap - 32);
            EXPECT_FALSE(httpAbuseClosedByServer(kept.back()));
            // Even with the cap reached, a new connection must get one answer. Connection: close
            // lets the read end with that answer instead of at the time limit.
            RawReply health = httpAbuseExchange(
                t.address(), "GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(health.statusLines, 1) << health.text;
            EXPECT_TRUE(health.text.starts_with("HTTP/1.1 503")) << "no game runs: " << health.text;
            for (int fd : kept) ::close(fd);
          }};
}

AbuseCase lenientParsing() {
  return {
      "13", "requests a lenient parser would guess at", [](AbuseTest& t) {
        auto zarvo = t.serve({});
        struct Case {
          std::string name;
          std::string request;
        };
        // The s suffix keeps the whole literal as a std::string; without it the text would end at
        // the first NUL. The last case carries a second, well-formed request behind the bad one,
        // to see whether the server goes on reading after a refusal.
        const Case cases[] = {
            {"bare line feeds", "GET /healthz HTTP/1.1\nHost: x\n\n"},
            {"a bare line feed ending the head", "GET /healthz HTTP/1.1\r\nHost: x\r\n\n"},
            {"a folded header", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n"},
            {"a NUL in a value", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: a\0b\r\n\r\n"s},
            {"a bare CR in a value", "GET /healthz HTTP/1.1\r\nHost: x\r\nX-A: a\rb\r\n\r\n"},
            {"two Host headers", "GET /healthz HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n"},
            {"no Host", "GET /healthz HTTP/1.1\r\nX-A: a\r\n\r\n"},
            {"a blank before a colon", "GET /healthz HTTP/1.1\r\nHost : x\r\n\r\n"},
            {"a NUL in the request line",
             "GET /healthz\0 HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\n\r\n"s},
        };
        for (const Case& c : cases) {
          SCOPED_TRACE(c.name);
          // No request asks for Connection: close, so `closed` shows the server hanging up by
          // itself. A single status line means the request behind the NUL case got no answer of
          // its own.
          RawReply r = httpAbuseExchange(t.address(), c.request);
          EXPECT_TRUE(r.text.starts_with("HTTP/1.1 400")) << r.text;
          EXPECT_EQ(r.statusLines, 1) << r.text;
          EXPECT_TRUE(r.closed);
        }
      }};
}

AbuseCase unknownHost() {
  return {"16", "a Host the server was not named for", [](AbuseTest& t) {
            auto zarvo = t.serve({"--host", "zarvo.example.org", "--host", "et.example.org"});
            struct Case {
              std::string path;
              std::string host;
              std::string status;
            };
            // A name must match in full: zarvo.example.org with more labels behind it is refused,
            // while ET.Example.ORG:443 passes because case and port do not count. The bare address
            // is refused on the API path but accepted by /healthz, whose 503 means that no game
            // runs.
            const Case cases[] = {
                {"/api/v1/status", "rebound.example", "HTTP/1.1 421"},
                {"/api/v1/status", t.address(), "HTTP/1.1 421"},
                {"/", "zarvo.example.org.rebound.example", "HTTP/1.1 421"},
                {"/api/v1/status", "zarvo.example.org", "HTTP/1.1 200"},
                {"/api/v1/status", "ET.Example.ORG:443", "HTTP/1.1 200"},
                // Checks call the probe by address.
                {"/healthz", t.address(), "HTTP/1.1 503"},
            };
            for (const Case& c : cases) {
              SCOPED_TRACE(c.path + " for " + c.host);
              RawReply r =
                  httpAbuseExchange(t.address(), "GET " + c.path + " HTTP/1.1\r\nHost: " + c.host +
                                                     "\r\nConnection: close\r\n\r\n");
              EXPECT_TRUE(r.text.starts_with(c.status)) << r.text;
              if (c.status.ends_with("421")) {
                EXPECT_NE(r.text.find("\"error\": \"unknown host\""), std::string::npos) << r.text;
              }
            }
          }};
}

}  // namespace

std::vector<AbuseCase> httpAbuseCases() {
  return {manyIdleAtTheUsualLimit(), idleKeptConnectionsWithinMemory(), lenientParsing(),
          unknownHost()};
}

}  // namespace zarvo::testing
