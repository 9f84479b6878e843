// Fakes of the components the API takes (the process's and the monitor's
// beside their components), and a way to call the API's handler
// with a request made in the test.
//
//   auto process = std::make_shared<FakeProcess>();
//   process->status.State = supervisor::State::kRunning;
//   Reply r = send(handler, "GET", "/api/v1/process", {{"Authorization", "Bearer t"}});
//   EXPECT_EQ(r.status, 200);
//
// The fakes are safe for concurrent use; their public fields are set before
// the handler runs and read after it returned.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/api.h"
#include "monitor/testing/fake_monitor.h"
#include "supervisor/testing/fake_process.h"

namespace zarvo::api::testing {

using monitor::testing::FakeMonitor;
using supervisor::testing::FakeProcess;

class FakeRegistry final : public masters::Registry {
 public:
  masters::List list;
  masters::Report report;
  Result<masters::Details> details = masters::Details{};

  masters::List List() const override { return list; }
  masters::Report Report() const override { return report; }
  Result<masters::Details> Details(const Context& ctx, std::string_view address) override;

  std::string last_address() const;

 private:
  mutable std::mutex mu_;  // guards last_address_
  std::string last_address_;
};

class FakeResources final : public procstat::Usages {
 public:
  Result<procstat::Usage> usage = procstat::Usage{};
  Result<procstat::Usage> Usage(int pid) override {
    last_pid = pid;
    return usage;
  }
  std::atomic<int> last_pid{0};
};

class FakeRestartCheck final : public restart::Check {
 public:
  std::vector<restart::Reason> reasons;
  std::vector<restart::Reason> RestartNeeded() override { return reasons; }
};

// Sessions whose tokens are given by the test: token -> user.
class FakeSessions final : public auth::Sessions {
 public:
  std::map<std::string, std::string, std::less<>> tokens;

  Result<auth::Ticket> Login(std::string_view, std::string_view, std::string_view,
                             std::string_view) override {
    return fail(Error(auth::ErrWrongPassword));
  }
  std::optional<std::string> Session(std::string_view token) const override {
    auto it = tokens.find(token);
    if (it == tokens.end()) return std::nullopt;
    return it->second;
  }
  void Logout(std::string_view token) override { tokens.erase(std::string(token)); }
};

// Every change gives `result` and is recorded as a line: "set <id>=<value>",
// "reset <id>", "action <id>", "player <slot> <id> <reason>", "announce
// <where> <message>", "command <name>" and " <arg>" for each argument;
// "map <name>", "type <id>", "type reset", "name <name>", "name reset",
// "motd <line>|<line>...", "motd reset", "download <url>", "download
// reset", "bot <id>=<value>", "war <mode> ...", "god <guid> on|off",
// "unstuck <slot>".
class FakeControl final : public control::GameControl {
 public:
  Result<control::State> state = control::State{};
  Result<std::vector<admin::Command>> commands = std::vector<admin::Command>{};
  zarvo::Status result;

  Result<control::State> State(const Context&) override { return state; }
  Result<std::vector<admin::Command>> Commands() const override { return commands; }
  zarvo::Status Set(const Context& ctx, std::string_view id, std::string_view value) override;
  zarvo::Status Reset(const Context& ctx, std::string_view id) override;
  zarvo::Status Action(const Context& ctx, std::string_view id) override;
  zarvo::Status PlayerAction(const Context& ctx, int slot, std::string_view id,
                             std::string_view reason) override;
  zarvo::Status Announce(const Context& ctx, std::string_view where,
                         std::string_view message) override;
  zarvo::Status RunCommand(const Context& ctx, std::string_view name,
                           std::span<const std::string> args) override;
  zarvo::Status ChangeMap(const Context&, std::string_view name) override;
  zarvo::Status SetGameType(const Context&, std::string_view id) override;
  zarvo::Status ResetGameType() override;
  zarvo::Status SetName(const Context&, std::string_view name) override;
  zarvo::Status ResetName(const Context&) override;
  zarvo::Status SetMotd(const Context&, std::span<const std::string> lines) override;
  zarvo::Status ResetMotd(const Context&) override;
  zarvo::Status SetDownload(const Context&, std::string_view url) override;
  zarvo::Status ResetDownload(const Context&) override;
  zarvo::Status SetBot(const Context&, std::string_view id, std::string_view value) override;
  zarvo::Status SetWar(const Context&, std::span<const std::string> modes) override;
  zarvo::Status SetGod(const Context&, std::string_view guid, bool on) override;
  zarvo::Status Unstuck(const Context&, int slot) override;
  zarvo::Status SetModule(const Context&, std::string_view id, bool on) override;

  std::vector<std::string> calls() const;

 private:
  zarvo::Status record(std::string call);

  mutable std::mutex mu_;  // guards calls_
  std::vector<std::string> calls_;
};

// Levels and flags as set; Tokens gives one token a character of the flags
// text; the changes succeed and do nothing.
class FakeAdmin final : public admin::System {
 public:
  Result<std::vector<admin::Level>> levels = std::vector<admin::Level>{};
  std::vector<admin::Flag> flags;

  std::vector<admin::Flag> Flags() const override { return flags; }
  zarvo::Status Kick(const Context&, int, std::string_view) override { return {}; }
  Result<std::vector<admin::Level>> Levels() override { return levels; }
  zarvo::Status SetGUIDLevel(const Context&, std::string_view, int) override { return {}; }
  zarvo::Status SetSlotLevel(const Context&, int, int) override { return {}; }
  Result<std::map<int, int>> SlotLevels(const Context&) override { return std::map<int, int>{}; }
  std::vector<admin::Token> Tokens(std::string_view text) const override;
  Result<std::vector<admin::User>> Users(const Context&) override {
    return std::vector<admin::User>{};
  }
};

// The list and the last sync as set; Ban gives ban_result; Unban records
// the address and gives unban_result.
class FakeBans final : public bans::Bans {
 public:
  bans::List list;
  bans::Sync sync;
  Result<bans::Entry> ban_result = bans::Entry{};
  zarvo::Status unban_result;

  bans::List List(const Context&) const override { return list; }
  Result<bans::Entry> Ban(const Context&, bans::Record) override { return ban_result; }
  zarvo::Status Unban(const Context& ctx, const IP& ip) override;
  bans::Sync LastSync() override { return sync; }

  // The addresses given to Unban, as text.
  std::vector<std::string> unbanned() const;

 private:
  mutable std::mutex mu_;  // guards unbanned_
  std::vector<std::string> unbanned_;
};

// A relay switch in memory. Set, Reset and Enable give `result` and, when
// it is a success, change the setup as the real switch would: Set puts the
// URL, port and game address in force from "ui" and turns the relay on;
// Reset goes back to the flags' URL; Enable clears or sets Off. Each call
// is recorded as a line: "set <url> <token> <port> <game_addr>", "reset",
// "enable true|false". Check gives `check` and is counted.
class FakeRelayConfig final : public relay::Configurable {
 public:
  relay::Setup setup;
  relay::Health check;
  zarvo::Status result;

  relay::Setup Setup() const override;
  relay::Health Check(const Context&) const override;
  zarvo::Status Set(const Context& ctx, relay::Settings settings) override;
  zarvo::Status Reset(const Context& ctx) override;
  zarvo::Status Enable(const Context& ctx, bool on) override;

  std::vector<std::string> calls() const;
  int checks() const { return checks_; }

 private:
  mutable std::mutex mu_;  // guards setup while the fake changes it, and calls_
  std::vector<std::string> calls_;
  mutable std::atomic<int> checks_{0};
};

// An address book of the entries as set.
class FakeAddresses final : public addrbook::Addresses {
 public:
  addrbook::Entries entries;

  addrbook::Entries All() const override { return entries; }
  addrbook::Entries Known(std::string_view address) const override;
  std::optional<addrbook::Entry> Lookup(std::string_view guid) const override;
  zarvo::Status Record(std::string_view, std::string_view, std::string_view) override { return {}; }
};

class FakeMods final : public mods::Catalog {
 public:
  std::string current;
  std::vector<mods::Listing> installed;
  zarvo::Status switch_result;

  std::string Current() const override { return current; }
  std::vector<mods::Listing> Installed() const override { return installed; }
  // Records the name and the context, gives switch_result.
  zarvo::Status Switch(const Context& ctx, std::string_view name) override;

  std::vector<std::string> switched() const;
  std::optional<Context> last_ctx() const;

 private:
  mutable std::mutex mu_;  // guards the fields below
  std::vector<std::string> switched_;
  std::optional<Context> last_ctx_;
};

// A Config over fresh fakes, with version "1.2.3", a Check giving no
// results and a logger that drops everything.
struct Fakes {
  std::shared_ptr<FakeProcess> process = std::make_shared<FakeProcess>();
  std::shared_ptr<FakeMonitor> game = std::make_shared<FakeMonitor>();
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();

  Config config() const;
};

// Request or answer headers, in order.
using Headers = std::vector<httpserver::Header>;

// A handler's answer.
struct Reply {
  int status = 0;
  std::string body;
  Headers headers;

  // The first value of the header, or "".
  std::string header(const std::string& name) const;
  size_t headerCount(const std::string& name) const;
  // The body as JSON; a test failure (and null) when it is none.
  nlohmann::ordered_json json() const;
};

// Calls the handler with a request as the HTTP server would make it: the
// method, the raw target ("/a/%2e%2e/b?x=1") with its path and query as
// sent, the headers, the body, and the peer 127.0.0.1:40000.
Reply send(const HandlerFunc& handler, const std::string& method, const std::string& target,
           const Headers& headers = {}, const std::string& body = "");

}  // namespace zarvo::api::testing
