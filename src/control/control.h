// Game control: the program's handle on the running game's rules and state
// for one mod. It reads the game through the remote console (the cvars and
// the answers to commands), changes it with console commands, and keeps
// some choices for the next launches in the kept record (kept.h). What
// differs between mods comes from the mod table (mods.h). The mod switch
// builds one Control per mod choice; the API calls it for every
// game-control endpoint.
//
//   Control control(Config{.Console = console, .Mod = "nq", .Kept = keeper});
//   Result<State> state = control.State(ctx);
//   Status s = control.Set(ctx, "gravity", "400");
//   if (!s && is(s.error(), ErrBadValue)) ...             // 400
//   s = control.PlayerAction(ctx, 3, "warn", "camping");  // "!warn 3 camping"
//
// Errors: ErrUnknown, ErrNotAvailable and ErrBadValue (errors.h); the
// console's errors unchanged (admin::ErrNotRunning while the game is down);
// an admin::CommandError when the game's answer refuses a command.
//
// Safe for concurrent use: console calls are not serialised here (the
// console client paces them); the initial values have a lock of their own,
// and every change of the kept record is serialised.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "admin/records.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "control/console.h"
#include "control/errors.h"
#include "control/kept.h"
#include "control/mods.h"
#include "control/setting.h"
#include "control/state.h"

namespace zarvo::control {

// Slots of the game: 0 to kMaxSlot.
inline constexpr int kMaxSlot = 63;
// Characters (code points) kept of an announcement or a player action's
// reason, and of each argument of a custom command.
inline constexpr size_t kMaxMessage = 150;
inline constexpr size_t kMaxArgument = 32;
// Players in god mode at once.
inline constexpr int kMaxGods = 7;

struct Config {
  // The game's remote console. Required.
  std::shared_ptr<const control::Console> Console{};
  // Id of the running mod ("nq", "jaymod", "etmain", "legacy", ...): the
  // key into the mod table.
  std::string Mod{};
  // The map names found in the game's map packages; unset means none.
  std::function<std::vector<std::string>()> Maps{};
  // The custom commands of the mod's admin system; set only when that
  // system is shrubbot.
  std::function<Result<std::vector<admin::Command>>()> Commands{};
  // When the current game process started; unset, initial values are
  // never forgotten.
  std::function<Time()> Launch{};
  // The store of the kept record; null when no kept file is configured:
  // then every kept feature answers ErrNotAvailable and settings are never
  // kept.
  std::shared_ptr<Keeper> Kept{};
  // The cvars the server's own configuration sets, lower-case names;
  // unset means none.
  std::function<std::map<std::string, std::string>()> Configured{};
  // Serialises every load-change-save of the kept record; the controls of
  // every mod share one so that a request still holding the control of the
  // mod before a switch cannot overwrite the new one's change. Unset: a
  // lock of this control's own.
  std::shared_ptr<std::mutex> KeptLock{};
  // How long a Jaymod war change waits, at most four times, for the game to
  // turn the other war off.
  Duration WarSettle = std::chrono::milliseconds(500);
};

// The game control of the running mod as the API drives it. Errors:
// ErrUnknown, ErrNotAvailable and ErrBadValue, an admin::CommandError,
// admin::ErrNotRunning while the game is down, the console's. The control
// implements it; every operation may be called from many threads at once.
class GameControl {
 public:
  virtual ~GameControl() = default;
  // The state the API shows (features, texts, map, settings, ...).
  virtual Result<control::State> State(const Context& ctx) = 0;
  // The custom commands of the mod's admin system; none when it has none.
  virtual Result<std::vector<admin::Command>> Commands() const = 0;
  // Sets the setting `id` to `value`, or puts it back.
  virtual Status Set(const Context& ctx, std::string_view id, std::string_view value) = 0;
  virtual Status Reset(const Context& ctx, std::string_view id) = 0;
  // Runs the team action `id`.
  virtual Status Action(const Context& ctx, std::string_view id) = 0;
  // Runs the player action `id` on the player in `slot`, with a reason
  // where the action takes one.
  virtual Status PlayerAction(const Context& ctx, int slot, std::string_view id,
                              std::string_view reason) = 0;
  // Shows `text` to the players: `kind` is "chat", "center" or "popup".
  virtual Status Announce(const Context& ctx, std::string_view kind, std::string_view text) = 0;
  // Runs the custom command `name` with `args`.
  virtual Status RunCommand(const Context& ctx, std::string_view name,
                            std::span<const std::string> args) = 0;
  // Loads the installed map `name`.
  virtual Status ChangeMap(const Context& ctx, std::string_view name) = 0;
  // Sets the game type for the whole rotation, or forgets the kept one.
  virtual Status SetGameType(const Context& ctx, std::string_view id) = 0;
  virtual Status ResetGameType() = 0;
  // The server's name, message of the day and download server: set and
  // kept, or put back to the configuration's.
  virtual Status SetName(const Context& ctx, std::string_view name) = 0;
  virtual Status ResetName(const Context& ctx) = 0;
  virtual Status SetMotd(const Context& ctx, std::span<const std::string> lines) = 0;
  virtual Status ResetMotd(const Context& ctx) = 0;
  virtual Status SetDownload(const Context& ctx, std::string_view url) = 0;
  virtual Status ResetDownload(const Context& ctx) = 0;
  // Sets the Omni-bot setting `id`.
  virtual Status SetBot(const Context& ctx, std::string_view id, std::string_view value) = 0;
  // Turns on exactly the war modes named.
  virtual Status SetWar(const Context& ctx, std::span<const std::string> modes) = 0;
  // God mode for the player with `guid`, and the unstuck of the player in
  // `slot`.
  virtual Status SetGod(const Context& ctx, std::string_view guid, bool on) = 0;
  virtual Status Unstuck(const Context& ctx, int slot) = 0;
  // Turns zarvo's Lua module `id` on or off.
  virtual Status SetModule(const Context& ctx, std::string_view id, bool on) = 0;
};

class Control final : public GameControl {
 public:
  // Precondition: config.Console is set.
  explicit Control(Config config);

  // The state the API shows: features, the server's name (with a kept
  // file), the map, the settings with their live and initial values.
  // Errors: the console's and the kept record's read error.
  Result<control::State> State(const Context& ctx) override;

  // What the mod offers; no console access.
  control::Features Features() const;

  // Sets the setting `id`: a bool takes exactly "0" or "1", a number what
  // the setting's range and decimals allow (written in its shortest form),
  // else ErrBadValue. Sends "set <cvar> \"<value>\"" even when the value
  // does not change; a kept setting is then kept for the next launches.
  // Errors: ErrUnknown or ErrNotAvailable for the id, ErrBadValue,
  // "<cvar>: unknown" when the game has no such cvar, the console's;
  // "read what is kept: ..." or "keep it for the next launches: ..." after
  // the game was changed.
  Status Set(const Context& ctx, std::string_view id, std::string_view value) override;

  // Puts the setting `id` back to the server configuration's value, else to
  // the cvar's default (a row without one: the value its cvar had before
  // this program first changed it during the current launch); a kept
  // setting is no longer kept. Errors as Set.
  Status Reset(const Context& ctx, std::string_view id) override;

  // Sends again every setting this program set during the current launch
  // and every kept one whose cvar the game now holds at another value: a
  // mod's own configuration sets some of them at every map start; gives
  // how many it sent. Errors: the kept record's read error, the console's
  // (joined, one per cvar).
  Result<size_t> Reapply(const Context& ctx);

  // Runs the team action `id` (common actions, then the mod's). Errors:
  // ErrUnknown or ErrNotAvailable, the console's, a CommandError.
  Status Action(const Context& ctx, std::string_view id) override;

  // Runs the player action `id` on `slot` (0 to 63, else ErrBadValue);
  // an action that takes a reason gets the reason cleaned (safeText, 150
  // characters), and an empty one is ErrBadValue. Errors as Action.
  Status PlayerAction(const Context& ctx, int slot, std::string_view id,
                      std::string_view reason) override;

  // Shows `text` (cleaned, 150 characters; empty: ErrBadValue) to the
  // players as a "chat" line, a "popup" (ErrNotAvailable without one) or
  // in the "center" of their screens; another kind is ErrUnknown. Errors:
  // the console's; the answer is not read.
  Status Announce(const Context& ctx, std::string_view kind, std::string_view text) override;

  // The custom commands of the mod's admin system when the mod offers them
  // and one is configured; else none. Errors: the admin system's.
  Result<std::vector<admin::Command>> Commands() const override;

  // Runs the custom command `name` (matched ignoring case, run as the file
  // spells it) with `args`: as many as it takes, each cleaned to at most
  // 32 characters and a single word, else ErrBadValue. Errors: those of
  // Commands, ErrUnknown, ErrBadValue, the console's, a CommandError.
  Status RunCommand(const Context& ctx, std::string_view name,
                    std::span<const std::string> args) override;

  // Loads the installed map `name` (case ignored; sent as installed), then
  // puts back the "nextmap" the game had so that the rotation goes on from
  // there. Errors: ErrUnknown for a map not installed, the console's.
  Status ChangeMap(const Context& ctx, std::string_view name) override;

  // Sets the game type `id` for the whole rotation: writes a rotation of
  // the game's current maps (or the configuration's, or the default one)
  // under the new type into the kept record, then executes the kept file,
  // which loads the current map again. Errors: ErrNotAvailable without a
  // Keeper or for another mod's type, ErrUnknown, the kept record's, the
  // console's (the new rotation then stays kept).
  Status SetGameType(const Context& ctx, std::string_view id) override;
  // Forgets the kept rotation; the game keeps its own until the next
  // launch. Errors: ErrNotAvailable without a Keeper, the kept record's.
  Status ResetGameType() override;

  // The server's name (trimmed; 1 to 80 characters, no '"', ';' nor '\',
  // else ErrBadValue), sent then kept. ResetName forgets the kept name and
  // sends the configuration's, when it sets a valid one.
  Status SetName(const Context& ctx, std::string_view name) override;
  Status ResetName(const Context& ctx) override;
  // The six lines of the message of the day (at most 6, each at most 80
  // characters without '"', ';' nor '\' once its trailing blanks are cut,
  // else ErrBadValue; missing lines are empty): only the lines that change
  // are sent, then all six are kept. ResetMotd forgets them and puts back
  // the configuration's lines, resetting the others. ErrNotAvailable when
  // the game has no message of the day.
  Status SetMotd(const Context& ctx, std::span<const std::string> lines) override;
  Status ResetMotd(const Context& ctx) override;
  // The download server's base address (trimmed, without trailing "/"):
  // an http or https address of at most 200 characters, or empty for no
  // downloads, else ErrBadValue; sent then kept. ResetDownload forgets it
  // and sends the configuration's.
  Status SetDownload(const Context& ctx, std::string_view text) override;
  Status ResetDownload(const Context& ctx) override;
  // Errors of the six: ErrNotAvailable without a Keeper, ErrBadValue, the
  // console's, the kept record's. A set sends first and keeps after; a
  // reset keeps first and sends after.

  // Sets the Omni-bot setting `id` to `value` with the "bot" command (a
  // bool takes "0" or "1", a number an integer within the setting's range);
  // a new maximum below the file's minimum lowers the minimum first, and a
  // new minimum above the maximum raises it first. Errors: ErrUnknown,
  // ErrNotAvailable when Omni-bot does not run, ErrBadValue, the console's.
  Status SetBot(const Context& ctx, std::string_view id, std::string_view value) override;

  // Turns on exactly the war modes named, the others off; none turns war
  // off. Jaymod's wars are exclusive (more than one: ErrBadValue). Errors:
  // ErrNotAvailable for a mod without wars, ErrUnknown for a mode, the
  // console's, a CommandError when the game refuses.
  Status SetWar(const Context& ctx, std::span<const std::string> modes) override;

  // God mode runs through zarvo's Lua module (lua_module.h) in the game;
  // only a mod whose row has god mode, with a Keeper, offers it. Every god
  // operation first checks that the game runs the module, and otherwise
  // answers ErrNotAvailable naming what is missing.

  // Puts the player with `guid` (trimmed, any case; 32 letters and digits,
  // else ErrBadValue) in god mode or out of it: keeps the list of gods
  // (at most kMaxGods: ErrBadValue, the list unchanged), then sends it to
  // the game as zarvo_gods. Errors: ErrBadValue, ErrNotAvailable, the
  // console's, the kept record's; a console error after the list was kept
  // leaves it kept for the next launches.
  Status SetGod(const Context& ctx, std::string_view guid, bool on) override;
  // Puts the god in `slot` (0 to 63, else ErrBadValue) back at the slot's
  // last spawn. Errors: ErrBadValue, ErrNotAvailable (also when the game
  // does not answer as the module does), a CommandError "unstuck" with the
  // module's refusal, the console's.
  Status Unstuck(const Context& ctx, int slot) override;
  // Turns zarvo's Lua module `id` ("god"; else ErrUnknown) on or off: keeps
  // the choice and the Lua lists for the next launches, then changes the
  // running game's lists, which it loads at the next map. Errors:
  // ErrUnknown, ErrNotAvailable without a Keeper or for a mod without god
  // mode, the kept record's, the console's.
  Status SetModule(const Context& ctx, std::string_view id, bool on) override;
  // Records zarvo's Lua modules in the kept record for the next launches:
  // lua_modules and lua_allowedModules are kept only where the server's
  // configuration lacks what the module needs, and forgotten for a mod
  // without god mode. Nothing without a Keeper. Errors: the kept record's.
  Status KeepModules();
  // Makes the running game list zarvo's Lua modules as the kept choice
  // says (for the next map). Nothing without a Keeper or god mode. Errors:
  // the kept record's, the console's.
  Status SyncModules(const Context& ctx);

 private:
  // Sends `command` and checks the answer for the mod's refusal of the
  // command's name (its first word without one leading "!"): a
  // CommandError. Errors: the console's, unchanged.
  Result<std::string> run(const Context& ctx, std::string_view command);

  // Reads the cvar `name`, remembers its value, and sends it set to what
  // `change` makes of that value. Returns the value sent; `pending`, when
  // given, is set when the game has not read it yet (else that is the
  // error ErrPending). Errors: "<name>: unknown" when the game has no such
  // cvar, "<name>: bad value" when the new value could split the command,
  // the console's.
  Result<std::string> change(const Context& ctx, std::string_view name,
                             const std::function<std::string(std::string_view)>& change_of,
                             bool* pending = nullptr);

  // Sets the cvar `name` to `value` as change does.
  Status setCvar(const Context& ctx, std::string_view name, std::string_view value);

  // The initial values: remember stores the value of `cvar` unless one is
  // stored for the current launch; initialValue gives the stored value or
  // `fallback`. forgetOldLaunch empties them when `launch`, read from
  // Config.Launch before taking mu_ (nullopt without one), differs from
  // the launch they belong to; mu_ must be held.
  void remember(std::string_view cvar, std::string_view value);
  std::string initialValue(std::string_view cvar, std::string_view fallback);
  void forgetOldLaunch(std::optional<Time> launch);
  // When the current game process started, read outside any lock (the
  // supervisor has its own).
  std::optional<Time> launchTime() const;

  // The kept record: an empty one without a Keeper.
  Result<control::Kept> kept() const;
  // Loads the kept record, applies `change`, saves it; under keeping_.
  // Precondition: a Keeper is configured.
  Status keep(const std::function<void(control::Kept&)>& change_of);
  // The server configuration's cvars; empty when not configured.
  std::map<std::string, std::string> configured() const;

  // The common settings then the mod's; `setting` finds one by id, its
  // Kept flag cleared without a Keeper.
  std::vector<Setting> settings() const;
  Result<Setting> setting(std::string_view id) const;
  // Where a reset of `row` goes from the cvar's `current` text.
  std::string back(const Setting& row, std::string_view current);
  // Changes the setting's cvar with `change_of` and, for a kept setting,
  // keeps the new value (`store`) or forgets the kept one.
  Status apply(const Context& ctx, const std::function<std::string(std::string_view)>& change_of,
               bool store, const Setting& row);

  // The installed maps: the stock maps and those of the map packages whose
  // names are valid map names, sorted ignoring case.
  std::vector<std::string> installed() const;
  // The installed spelling of `name` (case ignored); empty when none.
  std::string installedSpelling(std::string_view name) const;
  // The maps a new rotation goes through: the game's rotation, else the
  // configuration's, else the default one; turned to begin at the current
  // map when it belongs to it.
  std::vector<std::string> rotationMaps(const Cvars& cvars) const;
  // The base game types, then the mod's.
  std::vector<GameTypeRow> gameTypes() const;

  // The parts of the state beyond the settings; each absent when the game,
  // the mod or the configuration does not offer it.
  std::optional<GameType> gameTypeOf(const Cvars& cvars, const control::Kept& record) const;
  std::optional<Motd> motdOf(const Cvars& cvars, const control::Kept& record) const;
  std::optional<Download> downloadOf(const Cvars& cvars, const control::Kept& record) const;
  std::optional<Bots> botsOf(const Cvars& cvars) const;
  std::optional<War> warOf(const Cvars& cvars) const;

  // Why god mode does not work in the game whose cvars are `cvars`; empty
  // when it does.
  std::string godMissing(const Cvars& cvars) const;
  // zarvo's Lua modules this mod offers, with their state.
  std::vector<Module> modulesOf(const Cvars& cvars, const control::Kept& record) const;
  // Sets the Lua lists of `record` for the next launches (KeepModules).
  void keepModules(control::Kept& record) const;
  // Sends the cvar `name` set to `wanted` unless it equals `current` or
  // could split the command. Errors: the console's.
  Status setList(const Context& ctx, std::string_view name, std::string_view current,
                 std::string_view wanted);
  // Lists zarvo's module in the running game's lua_modules (and its
  // signature in a non-empty lua_allowedModules) when `on`, else takes it
  // out of lua_modules. Errors: the console's.
  Status listModules(const Context& ctx, bool on);

  // Sends `command`; only the console's error is returned.
  Status send(const Context& ctx, std::string_view command);
  // Sends sv_wwwBaseURL set to `address`, then sv_wwwDownload to 1 or 0.
  Status download(const Context& ctx, std::string_view address, bool on);
  Status setNqWar(const Context& ctx, std::span<const std::string> modes);
  Status setJaymodWar(const Context& ctx, std::span<const std::string> modes);
  // The settings with their live values from `cvars`.
  std::vector<Setting> liveSettings(const Cvars& cvars);

  // Set at construction.
  const Config cfg_;
  const ModRow& mod_;

  std::mutex mu_;  // guards initial_, applied_ and launched_
  // The value each cvar (lower-case name) had before this program first
  // changed it during the launch at launched_.
  std::map<std::string, std::string> initial_;
  // The value this program last set each cvar (lower-case name) to during
  // the launch at launched_; a reset takes it out.
  std::map<std::string, std::string> applied_;
  Time launched_;

  // Serialises every load-change-save of the kept record (Config.KeptLock).
  const std::shared_ptr<std::mutex> keeping_;
};

}  // namespace zarvo::control
