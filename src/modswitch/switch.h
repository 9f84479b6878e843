// The mod switch: the current launch options and the components that
// depend on the running mod (its admin system, how bans reach the game, the
// game control), replaced together when an administrator switches mods.
// Everything else reads the options and the components through it, so a
// switch is seen everywhere at once.
//
//   auto mods = std::make_shared<ModSwitch>(check, log, opts);
//   mods->attach(console, process);           // builds the mod's components
//   std::shared_ptr<control::Control> c = mods->Control();   // null: no mod
//   Status s = mods->Switch(ctx, "jaymod");   // checks, saves the choice, restarts
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "admin/bans.h"
#include "admin/system.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "control/console.h"
#include "control/control.h"
#include "etserver/options.h"
#include "mods/catalog.h"
#include "mods/mods.h"
#include "preflight/checker.h"
#include "supervisor/process.h"

namespace zarvo::modswitch {

// The name of a mod's admin system: "shrubbot" for No Quarter, "jaymod"
// for Jaymod, empty for the others.
std::string adminSystemName(std::string_view mod);

// Safe for concurrent use: switches are serialised, and readers never wait
// for the install checks of a switch, only for the rebuild of the
// components.
class ModSwitch final : public mods::Catalog {
 public:
  // Runs the install checks on launch options.
  using CheckFunc =
      std::function<preflight::Report(const preflight::Options&, const etserver::Options&)>;

  // A switch over the options; the choice file is the home folder's "mod".
  ModSwitch(CheckFunc check, Logger logger, etserver::Options options);

  // Gives the per-mod components the remote console and the game process,
  // and builds them for the current options. Called once, before any
  // other use but Options.
  void attach(std::shared_ptr<const control::Console> console,
              std::shared_ptr<supervisor::Process> process);

  // A copy of the current launch options.
  etserver::Options Options() const;
  // The running mod's admin system, its game bans and its control; each
  // null when there is none.
  std::shared_ptr<admin::System> Admin() const;
  std::shared_ptr<admin::GameBans> Bans() const;
  std::shared_ptr<control::Control> Control() const;

  std::string Current() const override;
  std::vector<mods::Listing> Installed() const override;
  // Checks the install with the mod (the free-port check left out while
  // the game holds the port), keeps the choice, rebuilds the components and
  // restarts a running game; launches the game when no mod was installed
  // before. A failed check or save changes nothing.
  Status Switch(const Context& ctx, std::string_view name) override;

 private:
  // Replaces the components for opts_. Under the writer lock.
  void build();
  // Writes the god-mode Lua module into the mod's folder when the mod runs
  // it, and records zarvo's Lua modules in the kept file for the next
  // launches; failures are logged. Part of build.
  void installModules(const etserver::Options& opts);
  // Starts the task that makes the running game list zarvo's Lua modules
  // (within kSyncLimit), stopping the one of the last build first; its
  // failure is logged at debug level. Called without the writer lock.
  void syncModules(std::shared_ptr<control::Control> control);

  const mods::Choice choice_;
  const CheckFunc check_;
  const Logger log_;
  std::shared_ptr<const control::Console> console_;  // set by attach
  std::shared_ptr<supervisor::Process> process_;     // set by attach
  // The kept file's one lock, shared by the controls of every mod.
  const std::shared_ptr<std::mutex> kept_lock_ = std::make_shared<std::mutex>();

  std::mutex switching_;  // held for a whole switch
  mutable std::shared_mutex mu_;
  etserver::Options opts_;                     // guarded by mu_
  std::shared_ptr<admin::System> admin_;       // guarded by mu_
  std::shared_ptr<admin::GameBans> bans_;      // guarded by mu_
  std::shared_ptr<control::Control> control_;  // guarded by mu_

  std::mutex sync_mu_;  // guards sync_
  // The module synchronisation of the last build. Declared last: it is
  // stopped and joined before anything else goes; it holds only copies.
  std::jthread sync_;
};

}  // namespace zarvo::modswitch
