// The error values of the relay settings and the relay client, which the
// API tells apart by identity (501, 400, 409, 422). Wrapped forms read as
// the value's text, a colon, a blank and the cause.
//
//   return fail(Error(ErrBadSettings, "bad relay settings: the token is missing"));
//   if (is(err, relay::ErrPortTaken)) ...
#pragma once

#include "base/error.h"

namespace zarvo::relay {

// Settings asked for while the relay comes from the command line only.
inline const ErrorKind ErrFlagsOnly{"the relay is set by zarvo's flags only (no --relay-file)"};
// Settings that cannot be used (no token, no URL, a client that cannot be
// made).
inline const ErrorKind ErrBadSettings{"bad relay settings"};
// The relay refused the registration: its public port serves another server.
inline const ErrorKind ErrPortTaken{"the public port is taken"};
// The new relay's registration check failed; nothing changed.
inline const ErrorKind ErrNotSet{"the relay was not set"};
// Turning the relay off failed to unregister the server; nothing changed.
inline const ErrorKind ErrStillHeld{"the relay still holds the server"};

}  // namespace zarvo::relay
