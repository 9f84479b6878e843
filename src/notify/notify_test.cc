/*
 * Runs the notifier against a real Unix datagram socket that plays the service manager, and checks
 * how settings are read from a made-up environment. Sender and receiver share one thread: the
 * kernel queues each datagram, so a test can send first and read afterwards. Reading one message
 * after each call also shows that each state arrives as a datagram of its own.
 */
#include "notify/notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "base/testing/temp_dir.h"

namespace zarvo::notify {
namespace {

using namespace std::chrono_literals;

// The service manager's side: a datagram socket bound to `name` (a path,
// or "@name" in the abstract namespace).
class Manager {
 public:
  // Builds the address the same way as Notifier::send, since an abstract name matches only when
  // both sides pass the same length. `name` must be non-empty and fit in sun_path; nothing here
  // checks that.
  explicit Manager(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, name.data(), name.size());
    if (name[0] == '@') addr.sun_path[0] = '\0';
    socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), length), 0) << std::strerror(errno);
  }
  ~Manager() { ::close(fd_); }

  // The next datagram; empty when none comes within 10 s.
  std::string next() {
    pollfd p{fd_, POLLIN, 0};
    // The time limit turns a message that never comes into a failed comparison instead of a test
    // that hangs.
    if (::poll(&p, 1, 10000) != 1) return "";
    // Large enough for the longest state sent here: RELOADING has 27 characters before the number,
    // which adds at most 19 digits.
    char buf[256];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }

 private:
  int fd_ = -1;
};

TEST(NotifierTest, TellsEachStateInOneDatagram) {
  testing::TempDir dir;
  // Abstract names are shared by the processes of a network namespace, so the pid keeps test runs
  // at the same time apart; the path is kept apart by its temporary folder.
  for (std::string name :
       {dir.file("notify"), "@zarvo-notify-test-" + std::to_string(::getpid())}) {
    SCOPED_TRACE(name);
    Manager manager(name);
    Notifier notifier(name, 10s);
    ASSERT_TRUE(notifier.ready());
    EXPECT_EQ(manager.next(), "READY=1");
    ASSERT_TRUE(notifier.reloading());
    std::string reloading = manager.next();
    // The time differs from run to run, so only the text before it is compared.
    EXPECT_TRUE(reloading.starts_with("RELOADING=1\nMONOTONIC_USEC=")) << reloading;
    ASSERT_TRUE(notifier.ping());
    EXPECT_EQ(manager.next(), "WATCHDOG=1");
    ASSERT_TRUE(notifier.stopping());
    EXPECT_EQ(manager.next(), "STOPPING=1");
    EXPECT_EQ(notifier.watchdogInterval(), 5s);
  }
}

TEST(NotifierTest, WithoutASocketNothingIsToldAndNothingFails) {
  Notifier none;
  EXPECT_FALSE(none.enabled());
  EXPECT_TRUE(none.ready());
  EXPECT_EQ(none.watchdogInterval(), Duration::zero());

  testing::TempDir dir;
  // Nothing is bound at this path, so sending fails at once. This is the difference from a
  // notifier without a socket: a named one reports its errors.
  Notifier gone(dir.file("nobody-listens"), 0s);
  Status s = gone.ready();
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().message().starts_with("notify " + dir.file("nobody-listens") + ": "))
      << s.error().message();
}

TEST(NotifierTest, FromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool enabled;
    Duration interval;
  };
  // The interval is half the limit: 30000000 microseconds are 30 s and give 15 s. The rows with a
  // foreign or unreadable limit stay enabled, because the watchdog settings never switch off the
  // notifier itself.
  const Case cases[] = {
      {"nothing set", {}, false, 0s},
      {"a path", {{"NOTIFY_SOCKET", "/run/systemd/notify"}}, true, 0s},
      {"an abstract name with a watchdog",
       {{"NOTIFY_SOCKET", "@/org/freedesktop/systemd1/notify"}, {"WATCHDOG_USEC", "30000000"}},
       true,
       15s},
      {"the watchdog of this process",
       {{"NOTIFY_SOCKET", "/run/n"}, {"WATCHDOG_USEC", "4000000"}, {"WATCHDOG_PID", "42"}},
       true,
       2s},
      {"the watchdog of another process",
       {{"NOTIFY_SOCKET", "/run/n"}, {"WATCHDOG_USEC", "4000000"}, {"WATCHDOG_PID", "43"}},
       true,
       0s},
      {"a watchdog limit that does not read",
       {{"NOTIFY_SOCKET", "/run/n"}, {"WATCHDOG_USEC", "4s"}},
       true,
       0s},
      {"a socket that is neither a path nor a name", {{"NOTIFY_SOCKET", "vsock:2:1"}}, false, 0s},
      {"an empty socket", {{"NOTIFY_SOCKET", ""}}, false, 0s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lookup reads the row's map, so the real environment has no influence. The process counts
    // as pid 42, which makes 42 its own watchdog and 43 another's.
    Notifier n = Notifier::fromEnvironment(
        [&](const char* key) -> std::optional<std::string> {
          auto it = c.env.find(key);
          if (it == c.env.end()) return std::nullopt;
          return it->second;
        },
        42);
    EXPECT_EQ(n.enabled(), c.enabled);
    EXPECT_EQ(n.watchdogInterval(), c.interval);
  }
}

}  // namespace
}  // namespace zarvo::notify
