// The operation sets through which the API reaches the rest of the program.
// The serve assembly implements each over its component (thin adapters) and
// hands them to the API in its Config.
//
// Every operation may be called from many request threads at once: the
// implementations guard their own state. An operation that takes a Context
// gets the request's own unless the endpoint says otherwise.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addrbook/book.h"
#include "admin/records.h"
#include "admin/system.h"
#include "auth/service.h"
#include "bans/manager.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/netaddr.h"
#include "control/state.h"
#include "masters/records.h"
#include "monitor/monitor.h"
#include "monitor/player.h"
#include "monitor/stats.h"
#include "relay/client.h"
#include "relay/store.h"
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

// The relay client in force, shaped after relay::Client.
class Relay {
 public:
  virtual ~Relay() = default;
  // Who is behind each tunnel port of the relay.
  virtual Result<relay::Sessions> Sessions(const Context& ctx) = 0;
};

// The relay settings as the relay switch gives them. JSON, keys in order:
// "url", "source", "editable", "flags", "port", "game_addr", "off".
struct RelaySetup {
  std::string URL{};       // the relay URL in force, possibly turned off
  std::string Source{};    // "flags", "ui", or empty when no relay URL is set
  bool Editable = false;   // the web interface may change the relay
  std::string Flags{};     // the relay URL of the command line
  int Port = 0;            // the public port asked of the relay; 0 without a URL
  std::string GameAddr{};  // the game server's address as the relay sees it
  bool Off = false;        // a relay URL is set but turned off

  bool operator==(const RelaySetup&) const = default;
};
void to_json(nlohmann::ordered_json& j, const RelaySetup& setup);

// What a check of the relay found.
struct RelayCheck {
  relay::Server Server{};  // the relay's record of the server; empty without a client
  Duration Took{};         // the round trip; 0 without a client
  std::optional<Error> Err{};
};

// The relay switch: the relay's settings, set from the web interface, and
// its health. Errors of Set, Reset and Enable: relay::ErrFlagsOnly,
// ErrBadSettings, ErrPortTaken, ErrNotSet, ErrStillHeld and others,
// answered through the relay error mapping (errors.h).
class RelayConfig {
 public:
  virtual ~RelayConfig() = default;
  virtual RelaySetup Setup() const = 0;
  // Confirms the registration with the relay in use; without one, an
  // empty record, 0 and no error.
  virtual RelayCheck Check(const Context& ctx) const = 0;
  // An empty token keeps the token in use.
  virtual zarvo::Status Set(const Context& ctx, relay::Settings settings) = 0;
  // Drops the settings made from the web interface.
  virtual zarvo::Status Reset(const Context& ctx) = 0;
  // Turns the relay on or off.
  virtual zarvo::Status Enable(const Context& ctx, bool on) = 0;
};

// The ban manager, shaped after bans::Manager.
class Bans {
 public:
  virtual ~Bans() = default;
  // The merged list of the records, the game's bans and the relay's.
  virtual bans::List List(const Context& ctx) const = 0;
  // Errors: bans::ErrNoBanTarget, anything else.
  virtual Result<bans::Entry> Ban(const Context& ctx, bans::Record record) = 0;
  // Errors: bans::ErrNotBanned, anything else.
  virtual zarvo::Status Unban(const Context& ctx, const IP& ip) = 0;
  // The last relay synchronization; zero before the first.
  virtual bans::Sync LastSync() = 0;
};

// The address book of players' last real addresses, shaped after
// addrbook::Book.
class Addresses {
 public:
  virtual ~Addresses() = default;
  // Every recent entry, by GUID.
  virtual addrbook::Entries All() const = 0;
  // The recent entries whose address is exactly `address`.
  virtual addrbook::Entries Known(std::string_view address) const = 0;
  // The entry of `guid` (any case), when it is recent.
  virtual std::optional<addrbook::Entry> Lookup(std::string_view guid) const = 0;
  virtual zarvo::Status Record(std::string_view guid, std::string_view name,
                               std::string_view address) = 0;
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
  // Loads the installed map `name`.
  virtual zarvo::Status ChangeMap(const Context& ctx, std::string_view name) = 0;
  // Sets the game type for the whole rotation, or forgets the kept one.
  virtual zarvo::Status SetGameType(const Context& ctx, std::string_view id) = 0;
  virtual zarvo::Status ResetGameType() = 0;
  // The server's name, message of the day and download server: set and
  // kept, or put back to the configuration's.
  virtual zarvo::Status SetName(const Context& ctx, std::string_view name) = 0;
  virtual zarvo::Status ResetName(const Context& ctx) = 0;
  virtual zarvo::Status SetMotd(const Context& ctx, std::span<const std::string> lines) = 0;
  virtual zarvo::Status ResetMotd(const Context& ctx) = 0;
  virtual zarvo::Status SetDownload(const Context& ctx, std::string_view url) = 0;
  virtual zarvo::Status ResetDownload(const Context& ctx) = 0;
  // Sets the Omni-bot setting `id`.
  virtual zarvo::Status SetBot(const Context& ctx, std::string_view id, std::string_view value) = 0;
  // Turns on exactly the war modes named.
  virtual zarvo::Status SetWar(const Context& ctx, std::span<const std::string> modes) = 0;
  // God mode for the player with `guid`, and the unstuck of the player in
  // `slot`.
  virtual zarvo::Status SetGod(const Context& ctx, std::string_view guid, bool on) = 0;
  virtual zarvo::Status Unstuck(const Context& ctx, int slot) = 0;
};

}  // namespace zarvo::api
