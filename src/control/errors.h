// The error values of the game control, which callers tell apart by
// identity: the API answers them with 404, 501 and 400.
//
//   if (!known) return fail(ErrUnknown);
//   return fail(wrap(Error(ErrUnknown), "{}", cvar));   // "g_gravity: unknown"
//   if (is(err, control::ErrBadValue)) ...
//
// Forms with a detail read as the value's text, a colon, a blank and the
// detail ("bad value: 6 lines at most"), and still match the value.
#pragma once

#include "base/error.h"

namespace zarvo::control {

// No such setting, action, map, game type, mode, module or command.
inline const ErrorKind ErrUnknown{"unknown"};
// The thing exists for another mod, or needs a kept file or a feature this
// mod lacks.
inline const ErrorKind ErrNotAvailable{"not available with this mod"};
// An argument out of range or malformed.
inline const ErrorKind ErrBadValue{"bad value"};
// Sent, but the game had not read it when the wait ended: it takes effect
// when the game does.
inline const ErrorKind ErrPending{"sent, not yet read by the game"};

}  // namespace zarvo::control
