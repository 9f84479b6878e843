// The game's remote console as game control needs it: the admin systems'
// console (one command in, the answer out) plus every cvar of the running
// game. The serve assembly gives the admin console, which refuses with
// admin::ErrNotRunning while the game is not running; ListingConsole makes
// one from any admin::Console and the engine's "cvarlist" form.
//
//   ListingConsole console(admin_console, etproto::CvarPattern::kETLDed);
//   Result<Cvars> cvars = console.Cvars(ctx);     // {"g_gravity": "800", ...}
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "admin/console.h"
#include "base/context.h"
#include "base/error.h"
#include "etproto/console.h"

namespace zarvo::control {

// Cvars of the running game by lower-case name.
using Cvars = std::map<std::string, std::string>;

// The value of a cvar; empty when the game has none. The reference lives as
// long as `cvars`.
const std::string& cvarOf(const Cvars& cvars, const std::string& name);

class Console : public admin::Console {
 public:
  // Every cvar of the running game, names in lower case. Fails like Exec:
  // admin::ErrNotRunning with the game down, or the transport's error.
  // Implementations are safe for concurrent use.
  virtual Result<control::Cvars> Cvars(const Context& ctx) const = 0;

  // Sets a cvar; nothing of an answer is read. This one sends
  // "set name \"value\"" through Exec; a console with a cheaper way to the
  // game (its standard input) may take it, and keep its cvars up to date
  // rather than forget them. Errors as Exec, and ErrPending when the game
  // has not read it yet.
  virtual Status Set(const Context& ctx, std::string_view name, std::string_view value) const;
};

// A Console over an admin::Console: the cvars are the answer to "cvarlist"
// read with the engine's pattern (the stock engine's eight flag columns, or
// ET: Legacy's thirteen with the default after the value). `console` must
// outlive the object. Safe for concurrent use when `console` is.
class ListingConsole final : public Console {
 public:
  ListingConsole(const admin::Console& console, etproto::CvarPattern pattern)
      : console_(console), pattern_(pattern) {}

  Result<std::string> Exec(const Context& ctx, std::string_view command) const override;
  Result<control::Cvars> Cvars(const Context& ctx) const override;

 private:
  const admin::Console& console_;
  const etproto::CvarPattern pattern_;
};

}  // namespace zarvo::control
