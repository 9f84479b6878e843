// The operation sets through which the API reaches the rest of the program.
// The serve assembly implements each over its component (thin adapters) and
// hands them to the API in its Config.
//
// Every operation may be called from many request threads at once: the
// implementations guard their own state. An operation that takes a Context
// gets the request's own unless the endpoint says otherwise.
//
// The sets of components that do not exist yet are declared without
// operations: the API only tests their presence (its feature guards), and
// their operations come with the endpoints that use them.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/records.h"
#include "admin/system.h"
#include "auth/service.h"
#include "base/context.h"
#include "base/error.h"
#include "control/state.h"
#include "masters/records.h"
#include "monitor/monitor.h"
#include "monitor/player.h"
#include "monitor/stats.h"
#include "supervisor/status.h"

namespace zarvo::api {

// Sign-in sessions: Login, Session, Logout (see auth/service.h).
using Sessions = auth::Sessions;

// The game process supervisor.
class Process {
 public:
  virtual ~Process() = default;
  // Errors as supervisor::Supervisor: ErrAlreadyRunning, ErrPreflightFailed
  // and the platform's.
  virtual zarvo::Status Start() = 0;
  virtual zarvo::Status Stop(const Context& ctx) = 0;
  virtual zarvo::Status Restart(const Context& ctx) = 0;
  virtual supervisor::Status Status() const = 0;
  virtual zarvo::Status Set(std::string_view cvar, std::string_view value) = 0;
  // The last n console lines, oldest first.
  virtual std::vector<std::string> Tail(int n) const = 0;
};

// The game monitor.
class Game {
 public:
  virtual ~Game() = default;
  virtual Result<std::vector<monitor::Player>> Players(const Context& ctx) = 0;
  // Asks for an early poll; never blocks.
  virtual void Refresh() = 0;
  virtual monitor::Snapshot Snapshot() const = 0;
  virtual Result<monitor::Stats> Stats() const = 0;
};

// The master-server checker.
class Registry {
 public:
  virtual ~Registry() = default;
  virtual masters::List List() const = 0;
  virtual masters::Report Report() const = 0;
  // Errors: masters::ErrNotListed, masters::ErrNoAnswer, the context's.
  virtual Result<masters::Details> Details(const Context& ctx, std::string_view address) = 0;
};

// The process usage sampler.
class Resources {
 public:
  virtual ~Resources() = default;
  // The usage record of the process as JSON ({"cpu_percent", ...}).
  virtual Result<nlohmann::ordered_json> Usage(int pid) = 0;
};

// Why the running game should be restarted to take a change. JSON
// {"kind", "file"}, "file" left out when empty.
struct RestartReason {
  std::string kind;
  std::string file;

  bool operator==(const RestartReason&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RestartReason& reason);

// The restart-needed check.
class RestartCheck {
 public:
  virtual ~RestartCheck() = default;
  virtual std::vector<RestartReason> RestartNeeded() = 0;
};

// One installed mod. JSON {"name", "description", "admin", "current"}.
struct Mod {
  std::string name;         // the mod's folder name
  std::string description;  // the mod's own description, if it has one
  std::string admin;        // "shrubbot", "jaymod" or empty: its admin system
  bool current = false;     // it is the running mod

  bool operator==(const Mod&) const = default;
};
void to_json(nlohmann::ordered_json& j, const Mod& mod);

// The mod switch refuses a name that is not an installed mod (404), and a
// mod whose install checks fail (422). Used as
// "mod not installed: \"etpro\"" and "install check failed with nq: ...".
inline const ErrorKind ErrModNotInstalled{"mod not installed"};
inline const ErrorKind ErrInstallCheckFailed{"install check failed"};

// Installed mods and the mod switch.
class Mods {
 public:
  virtual ~Mods() = default;
  // The running mod's name; empty when no mod is installed.
  virtual std::string Current() const = 0;
  // The installed mods in the order found, none marked current.
  virtual std::vector<Mod> Installed() const = 0;
  // Switches to the mod and restarts the game when it runs. Errors:
  // ErrModNotInstalled, ErrInstallCheckFailed, anything else (500).
  virtual zarvo::Status Switch(const Context& ctx, std::string_view name) = 0;
};

// The relay client in force.
class Relay {
 public:
  virtual ~Relay() = default;
};

// The relay settings as set from the interface.
class RelayConfig {
 public:
  virtual ~RelayConfig() = default;
};

// The ban manager.
class Bans {
 public:
  virtual ~Bans() = default;
};

// The address book of players' last real addresses.
class Addresses {
 public:
  virtual ~Addresses() = default;
};

// The admin system of the running mod: the admin systems' own interface
// (levels, users, flags and tokens, level changes, the kick), which the mod
// switch's systems implement, so the API takes them as they are. Errors are
// answered through the admin error mapping (errors.h).
using Admin = admin::System;

// The game control of the running mod, shaped after control::Control so
// that the service's adapter forwards each call as it is. Errors:
// control::ErrUnknown, ErrNotAvailable and ErrBadValue, an
// admin::CommandError, admin::ErrNotRunning while the game is down, the
// console's; answered through the control error mapping (errors.h).
class Control {
 public:
  virtual ~Control() = default;
  // The state the API shows (features, texts, map, settings, ...).
  virtual Result<control::State> State(const Context& ctx) = 0;
  // The custom commands of the mod's admin system; none when it has none.
  virtual Result<std::vector<admin::Command>> Commands() const = 0;
  // Sets the setting `id` to `value`, or puts it back.
  virtual zarvo::Status Set(const Context& ctx, std::string_view id, std::string_view value) = 0;
  virtual zarvo::Status Reset(const Context& ctx, std::string_view id) = 0;
  // Runs the team action `id`.
  virtual zarvo::Status Action(const Context& ctx, std::string_view id) = 0;
  // Runs the player action `id` on the player in `slot`, with a reason
  // where the action takes one.
  virtual zarvo::Status PlayerAction(const Context& ctx, int slot, std::string_view id,
                                     std::string_view reason) = 0;
  // Shows `message` to the players: `where` is "chat", "center" or "popup".
  virtual zarvo::Status Announce(const Context& ctx, std::string_view where,
                                 std::string_view message) = 0;
  // Runs the custom command `name` with `args`.
  virtual zarvo::Status RunCommand(const Context& ctx, std::string_view name,
                                   std::span<const std::string> args) = 0;
};

}  // namespace zarvo::api
