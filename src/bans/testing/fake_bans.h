// In-memory ban lists of a game and a relay for the ban manager's tests:
// they keep what they are given, record every call, and fail on demand.
//
//   auto game = std::make_shared<bans::testing::FakeGame>();
//   game->stop();                        // every call fails with admin::ErrNotRunning
//   auto relay = std::make_shared<bans::testing::FakeRelay>();
//   relay->ban_err = Error("relay down");
//   EXPECT_EQ(relay->calls(), (std::vector<std::string>{"ban 1.2.3.4 2"}));
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "admin/bans.h"
#include "admin/errors.h"
#include "bans/relay_bans.h"
#include "base/error.h"
#include "base/netaddr.h"

namespace zarvo::bans::testing {

// The calls but "list", in order.
inline std::vector<std::string> withoutLists(const std::vector<std::string>& calls) {
  std::vector<std::string> out;
  std::copy_if(calls.begin(), calls.end(), std::back_inserter(out),
               [](const std::string& c) { return c != "list"; });
  return out;
}

// A game ban list. Calls are recorded as "list", "add <ip>", "remove <ip>"
// (RemoveBans: "remove <ip> <ip> ...").
// The error fields are read at each call; set them before the calls run
// (or under mu). Safe for concurrent use.
class FakeGame : public admin::GameBans {
 public:
  Status AddBan(const Context&, const admin::Ban& ban) override {
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      hook = on_add;
    }
    if (hook) hook();
    std::lock_guard lock(mu);
    calls_.push_back("add " + ipString(ban.IP));
    if (add_err) return fail(*add_err);
    if (ipv4_only && !ban.IP.is4()) return fail(Error(admin::ErrNotPossible, "IPv4 only"));
    if (room && list_.size() >= *room && !listedLocked(ban.IP)) {
      return fail(Error(admin::ErrNoRoom, "addip: g_banIPs overflowed"));
    }
    added_.push_back(ban);
    if (!listedLocked(ban.IP)) list_.push_back(ban);
    return {};
  }
  // Yields after reading, so that concurrent callers get in between a read
  // and what the reader does with it.
  Result<std::vector<admin::Ban>> Bans(const Context&) override {
    Result<std::vector<admin::Ban>> out;
    {
      std::lock_guard lock(mu);
      calls_.push_back("list");
      if (list_err) {
        out = fail(*list_err);
      } else if (shown && list_.size() > *shown) {
        out = fail(Error("g_banIPs too long to read whole over rcon"));
      } else {
        out = list_;
      }
    }
    std::this_thread::yield();
    return out;
  }
  Status RemoveBan(const Context& ctx, const IP& address) override {
    Result<bool> removed = Remove(ctx, address);
    if (!removed) return fail(removed.error());
    return {};
  }
  // Tells whether it held the address, as the IP filter's answers do.
  Result<bool> Remove(const Context&, const IP& address) override {
    std::lock_guard lock(mu);
    calls_.push_back("remove " + ipString(address));
    if (remove_err) return fail(*remove_err);
    return std::erase_if(list_, [&](const admin::Ban& b) { return b.IP == address; }) > 0;
  }
  // One call for all, recorded as "remove <ip> <ip> ...", as a list kept
  // in a file is changed once.
  std::vector<Status> RemoveBans(const Context&, const std::vector<IP>& addresses) override {
    std::lock_guard lock(mu);
    std::string call = "remove";
    std::vector<Status> out;
    for (const IP& address : addresses) {
      call += " " + ipString(address);
      if (remove_err) {
        out.push_back(fail(*remove_err));
        continue;
      }
      std::erase_if(list_, [&](const admin::Ban& b) { return b.IP == address; });
      out.emplace_back();
    }
    calls_.push_back(std::move(call));
    return out;
  }
  // At most `shown` bans, as a listing cut by the engine.
  Result<admin::BanListing> Listing(const Context& ctx) override {
    std::optional<size_t> limit;
    std::function<void()> hook;
    {
      std::lock_guard lock(mu);
      limit = shown;
      hook = on_list;
    }
    if (hook) hook();
    if (!limit) return GameBans::Listing(ctx);
    std::lock_guard lock(mu);
    calls_.push_back("list");
    if (list_err) return fail(*list_err);
    admin::BanListing out;
    out.Whole = list_.size() <= *limit;
    out.Bans.assign(list_.begin(), list_.begin() + std::min(*limit, list_.size()));
    return out;
  }

  // The game is down: every call fails with the admin console's error.
  void stop() {
    std::lock_guard lock(mu);
    add_err = list_err = remove_err = Error(admin::ErrNotRunning);
  }
  // The game answers again.
  void start() {
    std::lock_guard lock(mu);
    add_err = list_err = remove_err = std::nullopt;
  }
  // Puts a ban in the list as if made inside the game.
  void hold(admin::Ban ban) {
    std::lock_guard lock(mu);
    list_.push_back(std::move(ban));
  }
  bool listed(const IP& address) const {
    std::lock_guard lock(mu);
    return listedLocked(address);
  }
  std::vector<admin::Ban> list() const {
    std::lock_guard lock(mu);
    return list_;
  }
  // The bans given to AddBan that it accepted.
  std::vector<admin::Ban> added() const {
    std::lock_guard lock(mu);
    return added_;
  }
  // The calls but "list", in order.
  std::vector<std::string> changes() const {
    std::lock_guard lock(mu);
    return withoutLists(calls_);
  }

  mutable std::mutex mu;            // guards everything below
  std::optional<Error> add_err;     // guarded by mu
  std::optional<Error> list_err;    // guarded by mu
  std::optional<Error> remove_err;  // guarded by mu
  std::optional<size_t> shown;      // guarded by mu: a listing shows at most this many
  std::optional<size_t> room;       // guarded by mu: a list this long refuses (ErrNoRoom)
  bool ipv4_only = false;           // guarded by mu: IPv6 refused (ErrNotPossible)
  std::function<void()> on_add;     // guarded by mu: run before each AddBan, unlocked
  std::function<void()> on_list;    // guarded by mu: run before each Listing, unlocked

 private:
  bool listedLocked(const IP& address) const {
    return std::any_of(list_.begin(), list_.end(),
                       [&](const admin::Ban& b) { return b.IP == address; });
  }

  std::vector<admin::Ban> list_;    // guarded by mu
  std::vector<admin::Ban> added_;   // guarded by mu
  std::vector<std::string> calls_;  // guarded by mu
};

// A relay ban list. Calls are recorded as "list", "ban <ip> <minutes>",
// "unban <ip>". A ban made through Ban is stamped with `at`. Safe for
// concurrent use.
class FakeRelay : public RelayBans {
 public:
  Result<RelayBan> Ban(const Context&, const IP& address, std::string_view reason,
                       int64_t minutes) override {
    std::lock_guard lock(mu);
    calls_.push_back("ban " + ipString(address) + " " + std::to_string(minutes));
    if (ban_err) return fail(*ban_err);
    RelayBan placed{.IP = address, .Reason = std::string(reason), .At = at, .Until = std::nullopt};
    if (minutes > 0) placed.Until = at + minutes * 60;
    std::erase_if(list_, [&](const RelayBan& b) { return b.IP == address; });
    list_.push_back(placed);
    return placed;
  }
  Result<std::vector<RelayBan>> Bans(const Context&) override {
    std::lock_guard lock(mu);
    calls_.push_back("list");
    if (list_err) return fail(*list_err);
    return list_;
  }
  Status Unban(const Context&, const IP& address) override {
    std::lock_guard lock(mu);
    calls_.push_back("unban " + ipString(address));
    if (unban_err) return fail(*unban_err);
    if (std::erase_if(list_, [&](const RelayBan& b) { return b.IP == address; }) == 0) {
      return fail(ErrNotBanned);
    }
    return {};
  }

  void hold(RelayBan ban) {
    std::lock_guard lock(mu);
    list_.push_back(std::move(ban));
  }
  std::vector<RelayBan> list() const {
    std::lock_guard lock(mu);
    return list_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu);
    return calls_;
  }
  // The calls but "list", in order.
  std::vector<std::string> changes() const {
    std::lock_guard lock(mu);
    return withoutLists(calls_);
  }
  int lists() const {
    std::lock_guard lock(mu);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), "list"));
  }

  mutable std::mutex mu;           // guards everything below
  std::optional<Error> ban_err;    // guarded by mu
  std::optional<Error> list_err;   // guarded by mu
  std::optional<Error> unban_err;  // guarded by mu
  int64_t at = 1714564800;         // guarded by mu: stamp of new bans, Unix seconds

 private:
  std::vector<RelayBan> list_;      // guarded by mu
  std::vector<std::string> calls_;  // guarded by mu
};

}  // namespace zarvo::bans::testing
