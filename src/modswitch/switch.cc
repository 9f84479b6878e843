/*
 * Keeps the launch options and the components built for their mod in step. `attach` and `Switch`
 * both call `build` under the writer lock, then hand the new control to `syncModules` once the
 * lock is released. The getters hold the shared lock just long enough to copy a value or a shared
 * pointer, so a caller may go on using a component that a switch has since replaced. `Switch` does
 * its checks and saves the choice before it touches this state, and it needs the process that
 * `attach` sets.
 */
#include "modswitch/switch.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "admin/ip_filter.h"
#include "admin/jaymod.h"
#include "admin/shrubbot.h"
#include "control/kept_file.h"
#include "control/lua_module.h"
#include "control/mods.h"
#include "downloads/checker.h"
#include "etcfg/config.h"

namespace zarvo::modswitch {

// The match is on the exact folder name. `build` tests the same names in its own branches, so a
// mod added here needs a branch there as well.
std::string adminSystemName(std::string_view mod) {
  if (mod == "nq") return "shrubbot";
  if (mod == "jaymod") return "jaymod";
  return "";
}

namespace {

// How long the task of a build has to make the running game list zarvo's
// Lua modules.
constexpr auto kSyncLimit = std::chrono::seconds(10);

// A component over the console together with a share of the console, so
// that a component a request still holds after a switch keeps a console
// to talk through.
template <typename T>
struct OverConsole {
  template <typename Make>
  OverConsole(std::shared_ptr<const control::Console> c, Make& make)
      : console(std::move(c)), component(make(*console)) {}
  // Must stay declared before `component`: members are initialised in this order, and `make` gets
  // a reference to the console held here. Destruction runs the other way, so the component goes
  // while its console still exists.
  std::shared_ptr<const control::Console> console;
  T component;
};

// `make` builds the component over the console it is given.
template <typename T, typename Make>
std::shared_ptr<T> overConsole(std::shared_ptr<const control::Console> console, Make make) {
  auto held = std::make_shared<OverConsole<T>>(std::move(console), make);
  // The aliasing constructor: the pointer shows the component but counts references to the whole
  // holder, so the console lives as long as the last share of the component.
  return std::shared_ptr<T>(held, &held->component);
}

// The shrubbot file of No Quarter: g_shrubbot of the configuration, else
// "shrubbot.cfg"; a relative name lies in the home folder's mod folder.
std::string shrubbotPath(const etserver::Options& opts) {
  std::map<std::string, std::string> cvars = etcfg::configCvars(opts);
  auto it = cvars.find("g_shrubbot");
  // An empty g_shrubbot counts as unset. With Home "/srv/et" and Mod "nq" that gives
  // "/srv/et/nq/shrubbot.cfg", while "/srv/bans.cfg" is used as it stands.
  std::string name = it != cvars.end() && !it->second.empty() ? it->second : "shrubbot.cfg";
  if (name.starts_with('/')) return name;
  return opts.Home + "/" + opts.Mod + "/" + name;
}

}  // namespace

// `choice_` is declared before `opts_` and so reads options.Home before the options are moved
// from, whatever order the list is written in.
ModSwitch::ModSwitch(CheckFunc check, Logger logger, etserver::Options options)
    : choice_{options.Home + "/mod"},
      check_(std::move(check)),
      log_(std::move(logger)),
      opts_(std::move(options)) {}

void ModSwitch::attach(std::shared_ptr<const control::Console> console,
                       std::shared_ptr<supervisor::Process> process) {
  std::shared_ptr<control::Control> built;
  {
    std::unique_lock lock(mu_);
    console_ = std::move(console);
    process_ = std::move(process);
    build();
    built = control_;
  }
  // Outside the lock because starting a task waits for the previous one to end, and readers would
  // wait with it.
  syncModules(std::move(built));
}

void ModSwitch::build() {
  // Cleared first, so that the early return for an empty mod leaves all three null instead of
  // keeping those of the last mod.
  admin_.reset();
  bans_.reset();
  control_.reset();
  const etserver::Options& opts = opts_;
  if (opts.Mod.empty()) {
    log_.warn("no mod installed: no game until one is", {{"base", opts.Base}, {"home", opts.Home}});
    return;
  }

  Logger admin_log = log_.with("component", "admin");
  std::shared_ptr<admin::Shrubbot> shrubbot;
  std::string files;
  if (opts.Mod == "nq") {
    std::string path = shrubbotPath(opts);
    // Capturing by reference is enough: `overConsole` calls the lambda before it returns.
    shrubbot = overConsole<admin::Shrubbot>(
        console_, [&](const admin::Console& c) { return admin::Shrubbot(path, c, admin_log); });
    // One object serves as both admin system and bans. Jaymod below sets only `admin_`, so its
    // bans go through the IP filter like those of mods without an admin system.
    admin_ = shrubbot;
    bans_ = shrubbot;
    files = "shrubbot " + path;
  } else if (opts.Mod == "jaymod") {
    std::string dir = opts.Home + "/" + opts.Mod;
    admin_ = overConsole<admin::Jaymod>(
        console_, [&](const admin::Console& c) { return admin::Jaymod(dir, c); });
    files = "jaymod " + dir;
  }
  if (admin_) {
    log_.info("admin system", {{"mod", opts.Mod}, {"files", files}});
  } else {
    log_.info("admin endpoints disabled: no admin system known for this mod", {{"mod", opts.Mod}});
  }
  if (!bans_) {
    bans_ = overConsole<admin::IPFilter>(
        console_, [](const admin::Console& c) { return admin::IPFilter(c); });
  }

  control::Config cfg;
  cfg.Console = console_;
  cfg.Mod = opts.Mod;
  // The strings are copied because the control calls this long after `build`, when reading `opts_`
  // would need the lock. The paks are scanned at each call, so maps added later show up without a
  // switch.
  cfg.Maps = [base = opts.Base, home = opts.Home, mod = opts.Mod] {
    std::vector<std::string> maps;
    for (const downloads::Pak& pak : downloads::scanPaks(base, home, mod).Paks) {
      maps.insert(maps.end(), pak.Maps.begin(), pak.Maps.end());
    }
    return maps;
  };
  if (shrubbot) {
    cfg.Commands = [shrubbot] { return shrubbot->Commands(); };
  }
  cfg.Launch = [process = process_] { return process->Status().StartedAt; };
  if (!opts.Kept.empty()) cfg.Kept = std::make_shared<control::KeptFile>(opts.KeptPath());
  // A request may still hold the control of the last mod while the new one writes the same kept
  // file, so both must use one lock.
  cfg.KeptLock = kept_lock_;
  cfg.Configured = [opts] { return etcfg::configCvars(opts); };
  control_ = std::make_shared<control::Control>(std::move(cfg));
  // Comes after `control_` is set, which it uses.
  installModules(opts);
}

void ModSwitch::installModules(const etserver::Options& opts) {
  if (control::modRow(opts.Mod).god) {
    if (Status written = control::WriteLuaModule(opts.Home + "/" + opts.Mod); !written) {
      log_.warn("god mode's Lua module not written: no god mode", {{"err", written.error()}});
    }
  }
  // Runs for mods without the god-mode module too, and also when writing it failed: this is what
  // drops the lists an earlier mod left in the kept file.
  if (Status kept = control_->KeepModules(); !kept) {
    log_.warn("zarvo's Lua modules not listed for the next launches", {{"err", kept.error()}});
  }
}

void ModSwitch::syncModules(std::shared_ptr<control::Control> control) {
  if (!control) return;
  std::lock_guard lock(sync_mu_);
  // Assigning over a running jthread asks it to stop and joins it, so this waits for the old task
  // to end. The new task holds its own share of the control and a copy of the logger, not `this`.
  sync_ = std::jthread([control = std::move(control), log = log_](std::stop_token stop) {
    Context ctx = Context::background().withStopToken(stop).withTimeout(kSyncLimit);
    if (Status synced = control->SyncModules(ctx); !synced) {
      log.debug("zarvo's Lua modules not listed in the running game", {{"err", synced.error()}});
    }
  });
}

etserver::Options ModSwitch::Options() const {
  std::shared_lock lock(mu_);
  return opts_;
}

std::shared_ptr<admin::System> ModSwitch::Admin() const {
  std::shared_lock lock(mu_);
  return admin_;
}

std::shared_ptr<admin::GameBans> ModSwitch::Bans() const {
  std::shared_lock lock(mu_);
  return bans_;
}

std::shared_ptr<control::Control> ModSwitch::Control() const {
  std::shared_lock lock(mu_);
  return control_;
}

std::string ModSwitch::Current() const { return Options().Mod; }

std::vector<mods::Listing> ModSwitch::Installed() const {
  etserver::Options opts = Options();
  std::vector<mods::Listing> installed;
  for (const mods::Mod& mod : mods::Discover(opts.Base, opts.Home)) {
    installed.push_back(mods::Listing{mod.Name, mod.Description, adminSystemName(mod.Name), false});
  }
  return installed;
}

Status ModSwitch::Switch(const Context& ctx, std::string_view name) {
  // Keeps `from` true until the end: no other switch can change the mod between the checks and the
  // swap.
  std::lock_guard switching(switching_);
  etserver::Options candidate = Options();
  const std::string from = candidate.Mod;
  std::vector<mods::Mod> installed = mods::Discover(candidate.Base, candidate.Home);
  if (std::ranges::none_of(installed, [&](const mods::Mod& m) { return m.Name == name; })) {
    // The JSON dump quotes and escapes the name: etpro"x is reported as "etpro\"x".
    return fail(Error(mods::ErrModNotInstalled,
                      mods::ErrModNotInstalled.text() + ": " + nlohmann::json(name).dump()));
  }
  // Asked for the mod that runs already: the game is left alone.
  const bool running = process_->Status().State != supervisor::State::kStopped;
  // Narrower than `running`: a game waiting to be relaunched counts as running, but asking for its
  // own mod then still goes through the checks and a restart.
  if (name == from && process_->Status().State == supervisor::State::kRunning) return {};
  candidate.Mod = std::string(name);

  // The game holds its port while it runs, and while it stops or waits to
  // be relaunched (`running`).
  preflight::Report report = check_(preflight::Options{.SkipPort = running}, candidate);
  if (report.Failed()) {
    return fail(Error(mods::ErrInstallCheckFailed, mods::ErrInstallCheckFailed.text() + " with " +
                                                       candidate.Mod + ": " +
                                                       report.Err().error().message()));
  }
  if (Status saved = choice_.Save(candidate.Mod); !saved) {
    return fail(wrap(saved.error(), "keep the chosen mod"));
  }
  std::shared_ptr<control::Control> built;
  {
    std::unique_lock lock(mu_);
    // Set before `build`, which reads the mod and folders from it.
    opts_ = candidate;
    build();
    built = control_;
  }
  syncModules(std::move(built));
  log_.info("mod switched", {{"from", from}, {"to", candidate.Mod}, {"restart", running}});
  // By now the choice is saved and the components replaced, so an error from the restart or the
  // start does not undo the switch. A stopped game that had a mod stays stopped.
  if (running) return process_->Restart(ctx);
  if (!from.empty()) return {};
  return process_->Start();
}

}  // namespace zarvo::modswitch
