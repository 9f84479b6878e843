/*
 * Supplies monitor tests with a game whose answers they set, and with ways to line up threads
 * without sleeping. Each question to FakeGame is counted, runs an optional hook and then returns
 * the stored answer. A Gate holds threads in pass until open is called. Both guard their state
 * with a mutex, signal changes through a condition variable, and give up waiting after kWaitLimit.
 */
#include "monitor/testing/fake_game.h"

#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

namespace zarvo::monitor {

// GoogleTest finds PrintTo by the namespace of its argument, so both overloads must sit beside
// Player and Stats, not in the testing namespace.
void PrintTo(const Player& player, std::ostream* out) {
  *out << nlohmann::ordered_json(player).dump();
}

void PrintTo(const Stats& stats, std::ostream* out) {
  *out << nlohmann::ordered_json(stats).dump();
}

}  // namespace zarvo::monitor

namespace zarvo::monitor::testing {
namespace {

// Long enough for a loaded sanitizer build, short enough to end a hung test.
constexpr auto kWaitLimit = std::chrono::seconds(20);

}  // namespace

etproto::Status statusOf(std::string_view info, std::initializer_list<std::string_view> players) {
  std::string payload = "statusResponse\n" + std::string(info) + "\n";
  for (std::string_view line : players) payload += std::string(line) + "\n";
  Result<etproto::Status> status = etproto::ParseStatus(payload);
  // A bad payload marks the test as failed but does not stop it; the caller goes on with an empty
  // Status. The message is evaluated only on failure, so error() is not asked of a good result.
  EXPECT_TRUE(status) << status.error().message();
  return status ? *status : etproto::Status();
}

// Also reaches a call that is still inside its hook, because the answer is read after the hook
// returns.
void FakeGame::setStatus(Result<etproto::Status> answer) {
  std::lock_guard lock(mu_);
  status_ = std::move(answer);
}

void FakeGame::setRconStatus(Result<etproto::RconStatus> answer) {
  std::lock_guard lock(mu_);
  rcon_ = std::move(answer);
}

void FakeGame::onStatus(Hook hook) {
  std::lock_guard lock(mu_);
  on_status_ = std::move(hook);
}

void FakeGame::onRconStatus(Hook hook) {
  std::lock_guard lock(mu_);
  on_rcon_ = std::move(hook);
}

int FakeGame::statusCalls() const {
  std::lock_guard lock(mu_);
  return status_calls_;
}

int FakeGame::rconCalls() const {
  std::lock_guard lock(mu_);
  return rcon_calls_;
}

std::string FakeGame::lastPassword() const {
  std::lock_guard lock(mu_);
  return last_password_;
}

bool FakeGame::waitStatusCalls(int n) const {
  return waitFor([&] { return status_calls_ >= n; });
}

bool FakeGame::waitRconCalls(int n) const {
  return waitFor([&] { return rcon_calls_ >= n; });
}

// The condition runs with mu_ held, so it reads the counters directly and must not call
// statusCalls() or another method that locks. Returns false when the time runs out.
bool FakeGame::waitFor(const std::function<bool()>& done) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kWaitLimit, done);
}

Result<etproto::Status> FakeGame::GetStatus(const Context& /*ctx*/, std::string_view /*address*/) {
  Hook hook;
  int call;
  {
    std::lock_guard lock(mu_);
    call = ++status_calls_;
    // Copied so that the hook can run without the lock. It may then call setStatus or block while
    // other threads use the fake.
    hook = on_status_;
  }
  // Sent before the hook runs, so that waitStatusCalls can return while the hook still holds this
  // call.
  cv_.notify_all();
  if (hook) hook(call);
  std::lock_guard lock(mu_);
  return status_;
}

Result<etproto::RconStatus> FakeGame::RconStatus(const Context& /*ctx*/,
                                                 std::string_view /*address*/,
                                                 std::string_view password) {
  Hook hook;
  int call;
  {
    std::lock_guard lock(mu_);
    call = ++rcon_calls_;
    // Stored before the hook, so a test can read the password while the call is held.
    last_password_ = password;
    hook = on_rcon_;
  }
  cv_.notify_all();
  if (hook) hook(call);
  std::lock_guard lock(mu_);
  return rcon_;
}

void Gate::open() {
  {
    std::lock_guard lock(mu_);
    // Stays set, so a later pass does not wait.
    open_ = true;
  }
  cv_.notify_all();
}

bool Gate::pass() const {
  std::unique_lock lock(mu_);
  ++arrived_;
  // Threads in pass and in waitArrivals share this condition variable, so all are woken; waking
  // just one could pick a thread whose condition is still false.
  cv_.notify_all();
  return cv_.wait_for(lock, kWaitLimit, [&] { return open_; });
}

bool Gate::waitArrivals(int n) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, kWaitLimit, [&] { return arrived_ >= n; });
}

}  // namespace zarvo::monitor::testing
