// A scripted game for the monitor's tests: set answers, count calls, hold
// calls at a gate, and wait for a number of calls.
//
//   auto game = std::make_shared<FakeGame>();
//   game->setStatus(statusOf("\\sv_hostname\\^1Red\\P\\12", {"0 5 \"Wolf\""}));
//   cfg.Client = game;
//   ...
//   ASSERT_TRUE(game->waitStatusCalls(2));
#pragma once

#include <condition_variable>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "etproto/console.h"
#include "etproto/status.h"
#include "monitor/player.h"
#include "monitor/queries.h"
#include "monitor/stats.h"

namespace zarvo::monitor {

// Readable test failures: the JSON forms.
void PrintTo(const Player& player, std::ostream* out);
void PrintTo(const Stats& stats, std::ostream* out);

}  // namespace zarvo::monitor

namespace zarvo::monitor::testing {

// A status answer from the text of an info string and player lines, as the
// game would send it; fails the test when it does not parse.
etproto::Status statusOf(std::string_view info, std::initializer_list<std::string_view> players);

// Thread-safe.
class FakeGame final : public GameQueries {
 public:
  // Called at the start of each call with its number (1 for the first), on
  // the caller's thread and without the fake's lock held.
  using Hook = std::function<void(int call)>;

  void setStatus(Result<etproto::Status> answer);
  void setRconStatus(Result<etproto::RconStatus> answer);
  void onStatus(Hook hook);
  void onRconStatus(Hook hook);

  // Calls started so far.
  int statusCalls() const;
  int rconCalls() const;
  // The password of the last RconStatus call.
  std::string lastPassword() const;

  // Wait (up to a generous limit; false then) until at least `n` calls
  // have started.
  bool waitStatusCalls(int n) const;
  bool waitRconCalls(int n) const;

  Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) override;
  Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                         std::string_view password) override;

 private:
  bool waitFor(const std::function<bool()>& done) const;

  mutable std::mutex mu_;  // guards every field below
  mutable std::condition_variable cv_;
  Result<etproto::Status> status_ = fail(Error("getstatus: no answer"));
  Result<etproto::RconStatus> rcon_ = fail(Error("rcon: no answer"));
  Hook on_status_;
  Hook on_rcon_;
  int status_calls_ = 0;
  int rcon_calls_ = 0;
  std::string last_password_;
};

// A gate that holds threads until opened. Thread-safe.
class Gate {
 public:
  void open();
  // Waits until opened (or a generous limit passes; false then).
  bool pass() const;
  // Waits until `n` threads are waiting at the gate or have passed it.
  bool waitArrivals(int n) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool open_ = false;        // guarded by mu_
  mutable int arrived_ = 0;  // guarded by mu_
};

}  // namespace zarvo::monitor::testing
