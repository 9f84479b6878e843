#include "alerts/sender.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace zarvo::alerts {
namespace {

using namespace std::chrono_literals;

// A webhook receiver on loopback. Each request, with its body, is recorded,
// then answered as `answer` says for its number (1 for the first): raw
// bytes, "" to close at once, or kHang to hold the connection until
// release().
class Receiver {
 public:
  static constexpr std::string_view kHang = "hang";
  static std::string status(int code) {
    return "HTTP/1.1 " + std::to_string(code) + " X\r\nContent-Length: 0\r\n\r\n";
  }

  explicit Receiver(std::function<std::string(int)> answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    socklen_t size = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Receiver() {
    stop_ = true;
    release();
    thread_.join();
    ::close(fd_);
  }
  std::string url(std::string_view rest = "/hook") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(rest);
  }
  std::vector<std::string> bodies() const {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  // Waits for the first `n` requests.
  void awaitRequests(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return bodies_.size() >= n; });
  }
  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c >= 0) answerOne(c);
    }
  }
  void answerOne(int c) {
    std::string got;
    char buf[4096];
    size_t head_end = std::string::npos;
    size_t want = 0;
    while (head_end == std::string::npos || got.size() < head_end + 4 + want) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
      if (head_end == std::string::npos && (head_end = got.find("\r\n\r\n")) != std::string::npos) {
        size_t at = got.find("Content-Length: ");
        if (at != std::string::npos && at < head_end) want = std::stoul(got.substr(at + 16));
      }
    }
    int number = 0;
    {
      std::lock_guard lock(mu_);
      bodies_.push_back(head_end == std::string::npos ? "" : got.substr(head_end + 4));
      number = static_cast<int>(bodies_.size());
      cv_.notify_all();
    }
    std::string answer = answer_(number);
    if (answer == kHang && !holdUntilReleased(c)) {
      ::close(c);
      return;
    }
    if (answer == kHang) answer = status(204);
    ::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(c);
  }

  // Holds the connection until release() (true) or until the client
  // gives up and closes it (false).
  bool holdUntilReleased(int c) {
    while (true) {
      {
        std::lock_guard lock(mu_);
        if (released_) return true;
      }
      pollfd p{c, POLLIN, 0};
      char byte = 0;
      if (::poll(&p, 1, 20) > 0 && ::recv(c, &byte, 1, 0) <= 0) return false;
    }
  }

  std::function<std::string(int)> answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;  // guards bodies_ and released_
  std::condition_variable cv_;
  std::vector<std::string> bodies_;
  bool released_ = false;
  std::thread thread_;
};

struct Fixture {
  std::shared_ptr<MemoryLogSink> sink = std::make_shared<MemoryLogSink>();
  Config config(std::vector<std::string> urls) {
    Config cfg;
    for (const std::string& url : urls) cfg.Webhooks.push_back(ParseWebhook(url).value());
    cfg.Client = std::make_shared<httpclient::Curl>();
    cfg.Timeout = 2s;
    cfg.Tries = 3;
    cfg.Retry = 1ms;
    cfg.Logger = Logger(sink, LogLevel::kDebug);
    return cfg;
  }
};

// How each receiver's behaviour ends: the requests it gets and whether
// the message counts as sent.
TEST(Sender, RetriesWhatMayPassAndGivesUpWithinItsTries) {
  struct Case {
    std::string name;
    std::function<std::string(int)> answer;
    size_t requests;
    bool sent;
  };
  const Case cases[] = {
      {"accepts", [](int) { return Receiver::status(204); }, 1, true},
      {"fails twice then accepts", [](int n) { return Receiver::status(n < 3 ? 500 : 200); }, 3,
       true},
      {"always 500", [](int) { return Receiver::status(500); }, 3, false},
      {"refuses the request", [](int) { return Receiver::status(400); }, 1, false},
      {"too many requests then accepts", [](int n) { return Receiver::status(n == 1 ? 429 : 204); },
       2, true},
      {"closes at once", [](int) { return std::string(); }, 3, false},
  };
  for (const Case& c : cases) {
    Fixture f;
    Receiver receiver(c.answer);
    Sender sender(f.config({receiver.url()}));
    sender.Raise(kCrashed, "the game ended");
    ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s))) << c.name;
    EXPECT_EQ(receiver.bodies().size(), c.requests) << c.name;
    EXPECT_EQ(f.sink->linesWith("alert not sent").empty(), c.sent) << c.name;
  }
}

TEST(Sender, AReceiverThatNeverAnswersBlocksNeitherTheCallerNorOtherWebhooks) {
  Fixture f;
  Receiver silent([](int) { return std::string(Receiver::kHang); });
  Receiver good([](int) { return Receiver::status(204); });
  Config cfg = f.config({silent.url(), good.url()});
  cfg.Timeout = 300ms;
  cfg.Tries = 2;
  Sender sender(std::move(cfg));
  sender.Raise(kCrashed, "one");
  sender.Raise(kUnlisted, "two");  // returned although the first is in flight
  good.awaitRequests(2);           // the good receiver got both meanwhile
  silent.awaitRequests(1);
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  // The silent one: each try cut at its limit, two tries per message.
  EXPECT_EQ(silent.bodies().size(), 4u);
  EXPECT_EQ(f.sink->linesWith("alert not sent").size(), 2u);
}

TEST(Sender, AFullQueueDropsTheOldestAndSays) {
  Fixture f;
  Receiver slow(
      [](int n) { return n == 1 ? std::string(Receiver::kHang) : Receiver::status(204); });
  Config cfg = f.config({slow.url()});
  cfg.QueueSize = 2;
  Sender sender(std::move(cfg));
  sender.Raise("a", "in flight");
  slow.awaitRequests(1);
  for (std::string kind : {"b", "c", "d"}) sender.Raise(kind, kind);
  slow.release();
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  std::vector<std::string> bodies = slow.bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_NE(bodies[1].find("\"kind\":\"c\""), std::string::npos) << bodies[1];
  EXPECT_NE(bodies[2].find("\"kind\":\"d\""), std::string::npos) << bodies[2];
  EXPECT_EQ(f.sink->linesWith("alert queue full").size(), 1u);
}

TEST(Sender, EndsATryUnderWayWhenDestroyed) {
  Fixture f;
  Receiver silent([](int) { return std::string(Receiver::kHang); });
  Config cfg = f.config({silent.url()});
  cfg.Timeout = 1h;
  {
    Sender sender(std::move(cfg));
    sender.Raise(kCrashed, "x");
    silent.awaitRequests(1);
  }  // returns: the try is cut short
  EXPECT_EQ(silent.bodies().size(), 1u);
}

TEST(Sender, NeverLogsTheSecretPartsOfAnAddress) {
  Fixture f;
  Receiver closing([](int) { return std::string(); });
  std::string url = "http://user:pw-sekrit@127.0.0.1:" + closing.url("").substr(17) +
                    "/hook/tok-sekrit?key=q-sekrit";
  Sender sender(f.config({url}));
  sender.Raise(kCrashed, "x");
  ASSERT_TRUE(sender.Drain(Context::background().withTimeout(20s)));
  ASSERT_FALSE(f.sink->linesWith("alert not sent").empty());
  EXPECT_EQ(f.sink->text().find("sekrit"), std::string::npos) << f.sink->text();
  EXPECT_NE(f.sink->text().find("/hook/***?***"), std::string::npos) << f.sink->text();
}

TEST(Sender, HoldsBackAStormOfOneKindAndCountsItIntoTheNext) {
  Fixture f;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  Config cfg = f.config({});
  cfg.Quiet = 10min;
  cfg.Monotonic = [&] { return now; };
  Sender sender(std::move(cfg));
  for (int i = 0; i < 5; ++i) sender.Raise(kCrashed, "crash");
  sender.Raise(kUnlisted, "another kind goes through");
  now += 10min;
  sender.Raise(kCrashed, "crash");
  std::vector<std::string> sent = f.sink->linesWith("msg=alert ");
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_NE(sent[2].find("crash (4 more like this since the last alert)"), std::string::npos)
      << sent[2];
  EXPECT_EQ(f.sink->linesWith("alert held back").size(), 4u);
}

}  // namespace
}  // namespace zarvo::alerts
