// The components as the API sees them: thin adapters from the supervisor,
// the monitor, the masters checker and the process sampler to the API's
// operation sets. Each
// holds a shared reference to its component.
#pragma once

#include <memory>

#include "addrbook/book.h"
#include "api/operations.h"
#include "bans/manager.h"
#include "control/control.h"
#include "masters/checker.h"
#include "monitor/monitor.h"
#include "procstat/sampler.h"
#include "relay/client.h"
#include "supervisor/supervisor.h"

namespace zarvo::app {

// Forwards process control to the supervisor and adds no state or locking of its own. The pointer
// is used without a check, so it must not be null; the same goes for the other adapters here.
class ProcessOps final : public api::Process {
 public:
  explicit ProcessOps(std::shared_ptr<supervisor::Supervisor> s) : s_(std::move(s)) {}
  // The result type is written zarvo::Status because the member function Status() hides the plain
  // name inside this class.
  zarvo::Status Start() override { return s_->Start(); }
  zarvo::Status Stop(const Context& ctx) override { return s_->Stop(ctx); }
  zarvo::Status Restart(const Context& ctx) override { return s_->Restart(ctx); }
  // A snapshot type of the supervisor, unrelated to the zarvo::Status that the operations return
  // for success or failure.
  supervisor::Status Status() const override { return s_->Status(); }
  zarvo::Status Set(std::string_view cvar, std::string_view value) override {
    return s_->Set(cvar, value);
  }
  std::vector<std::string> Tail(int n) const override { return s_->Tail(n); }

 private:
  // Constness stops at the pointer: a const method here may still call non-const methods of the
  // supervisor, so const does not promise that the component stays unchanged.
  std::shared_ptr<supervisor::Supervisor> s_;
};

// Passes queries about the running game to the monitor. Players and Stats can fail and return a
// Result, while Snapshot returns a value directly and leaves no way to report an error at this
// level.
class GameOps final : public api::Game {
 public:
  explicit GameOps(std::shared_ptr<monitor::Monitor> m) : m_(std::move(m)) {}
  Result<std::vector<monitor::Player>> Players(const Context& ctx) override {
    return m_->Players(ctx);
  }
  void Refresh() override { m_->Refresh(); }
  monitor::Snapshot Snapshot() const override { return m_->Snapshot(); }
  Result<monitor::Stats> Stats() const override { return m_->Stats(); }

 private:
  std::shared_ptr<monitor::Monitor> m_;
};

// Gives the API the masters checker's list and report. Only Details takes a context and can return
// an error; List and Report are const and return plain values.
class RegistryOps final : public api::Registry {
 public:
  explicit RegistryOps(std::shared_ptr<masters::Checker> c) : c_(std::move(c)) {}
  masters::List List() const override { return c_->List(); }
  masters::Report Report() const override { return c_->Report(); }
  Result<masters::Details> Details(const Context& ctx, std::string_view address) override {
    return c_->Details(ctx, address);
  }

 private:
  std::shared_ptr<masters::Checker> c_;
};

// The one adapter here that converts its result: the sampler's typed usage becomes JSON, so the
// API's interface does not depend on the sampler's type.
class ResourcesOps final : public api::Resources {
 public:
  explicit ResourcesOps(std::shared_ptr<procstat::Sampler> s) : s_(std::move(s)) {}
  Result<nlohmann::ordered_json> Usage(int pid) override {
    Result<procstat::Usage> usage = s_->Usage(pid);
    // The error is passed on before the value is touched; dereferencing a Result that holds an
    // error would not be valid.
    if (!usage) return fail(usage.error());
    // An ordered_json keeps its fields in the order they were inserted, where the plain json type
    // sorts them by key.
    return nlohmann::ordered_json(*usage);
  }

 private:
  std::shared_ptr<procstat::Sampler> s_;
};

// Hands each operation to the control component with its arguments unchanged. Ids, slots and
// values are not checked at this level, so a refusal has to come from the component and reaches
// the API as the returned status.
class ControlOps final : public api::Control {
 public:
  explicit ControlOps(std::shared_ptr<control::Control> c) : c_(std::move(c)) {}
  Result<control::State> State(const Context& ctx) override { return c_->State(ctx); }
  Result<std::vector<admin::Command>> Commands() const override { return c_->Commands(); }
  zarvo::Status Set(const Context& ctx, std::string_view id, std::string_view value) override {
    return c_->Set(ctx, id, value);
  }
  zarvo::Status Reset(const Context& ctx, std::string_view id) override {
    return c_->Reset(ctx, id);
  }
  zarvo::Status Action(const Context& ctx, std::string_view id) override {
    return c_->Action(ctx, id);
  }
  zarvo::Status PlayerAction(const Context& ctx, int slot, std::string_view id,
                             std::string_view reason) override {
    return c_->PlayerAction(ctx, slot, id, reason);
  }
  zarvo::Status Announce(const Context& ctx, std::string_view where,
                         std::string_view message) override {
    return c_->Announce(ctx, where, message);
  }
  // The span and the name only refer to the caller's data, which must stay alive until the call
  // returns. The same holds for the lines of SetMotd and the modes of SetWar.
  zarvo::Status RunCommand(const Context& ctx, std::string_view name,
                           std::span<const std::string> args) override {
    return c_->RunCommand(ctx, name, args);
  }
  zarvo::Status ChangeMap(const Context& ctx, std::string_view name) override {
    return c_->ChangeMap(ctx, name);
  }
  zarvo::Status SetGameType(const Context& ctx, std::string_view id) override {
    return c_->SetGameType(ctx, id);
  }
  // Unlike the other resets here it takes no context, so a caller cannot pass a cancellation or
  // deadline through it.
  zarvo::Status ResetGameType() override { return c_->ResetGameType(); }
  zarvo::Status SetName(const Context& ctx, std::string_view name) override {
    return c_->SetName(ctx, name);
  }
  zarvo::Status ResetName(const Context& ctx) override { return c_->ResetName(ctx); }
  zarvo::Status SetMotd(const Context& ctx, std::span<const std::string> lines) override {
    return c_->SetMotd(ctx, lines);
  }
  zarvo::Status ResetMotd(const Context& ctx) override { return c_->ResetMotd(ctx); }
  zarvo::Status SetDownload(const Context& ctx, std::string_view url) override {
    return c_->SetDownload(ctx, url);
  }
  zarvo::Status ResetDownload(const Context& ctx) override { return c_->ResetDownload(ctx); }
  zarvo::Status SetBot(const Context& ctx, std::string_view id, std::string_view value) override {
    return c_->SetBot(ctx, id, value);
  }
  zarvo::Status SetWar(const Context& ctx, std::span<const std::string> modes) override {
    return c_->SetWar(ctx, modes);
  }
  // Picks the player by guid, whereas Unstuck and PlayerAction take a slot number; the two are not
  // interchangeable.
  zarvo::Status SetGod(const Context& ctx, std::string_view guid, bool on) override {
    return c_->SetGod(ctx, guid, on);
  }
  zarvo::Status Unstuck(const Context& ctx, int slot) override { return c_->Unstuck(ctx, slot); }

 private:
  std::shared_ptr<control::Control> c_;
};

// Forwards ban operations to the manager. List returns its own type and not a Result, so trouble
// while listing cannot arrive as an error value, while Ban and Unban report failure through
// theirs.
class BansOps final : public api::Bans {
 public:
  explicit BansOps(std::shared_ptr<bans::Manager> m) : m_(std::move(m)) {}
  bans::List List(const Context& ctx) const override { return m_->List(ctx); }
  Result<bans::Entry> Ban(const Context& ctx, bans::Record record) override {
    // The record was taken by value and is not used again, so it is moved on; without the move the
    // named parameter would be passed as an lvalue.
    return m_->Ban(ctx, std::move(record));
  }
  zarvo::Status Unban(const Context& ctx, const IP& ip) override { return m_->Unban(ctx, ip); }
  // Not const, unlike List; an override has to repeat the constness of the base declaration, so
  // changing it means changing api::Bans as well.
  bans::Sync LastSync() override { return m_->LastSync(); }

 private:
  std::shared_ptr<bans::Manager> m_;
};

// Offers the relay's sessions; an error from the client is returned as it is.
class RelayOps final : public api::Relay {
 public:
  explicit RelayOps(std::shared_ptr<relay::Client> c) : c_(std::move(c)) {}
  Result<relay::Sessions> Sessions(const Context& ctx) override { return c_->Sessions(ctx); }

 private:
  std::shared_ptr<relay::Client> c_;
};

// Forwards to the address book. All and Known return entry collections, while Lookup returns an
// optional, so callers must handle a guid that has no entry.
class AddressesOps final : public api::Addresses {
 public:
  explicit AddressesOps(std::shared_ptr<addrbook::Book> b) : b_(std::move(b)) {}
  addrbook::Entries All() const override { return b_->All(); }
  addrbook::Entries Known(std::string_view address) const override { return b_->Known(address); }
  std::optional<addrbook::Entry> Lookup(std::string_view guid) const override {
    return b_->Lookup(guid);
  }
  zarvo::Status Record(std::string_view guid, std::string_view name,
                       std::string_view address) override {
    return b_->Record(guid, name, address);
  }

 private:
  std::shared_ptr<addrbook::Book> b_;
};

}  // namespace zarvo::app
