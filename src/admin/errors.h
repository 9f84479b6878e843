// The error values of the admin systems and of the admin console they, the
// game control, the ban manager and the relay share. Callers tell them apart
// by identity; the API answers them with 400, 409 and 422.
//
//   return fail(Error(ErrNotRunning));                   // game not running
//   return fail(commandError("!setlevel", "no such player"));
//   if (const CommandError* c = as<CommandError>(err)) ... c->Message
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::admin {

// The admin console refuses while the game is not running. A value of its
// own, distinct from the supervisor's error of the same text.
inline const ErrorKind ErrNotRunning{"server not running"};
inline const ErrorKind ErrBadGUID{"GUID must be 32 letters or digits"};
inline const ErrorKind ErrBadSlot{"slot must be 0 to 63"};
// Used as "unknown admin level: <level>".
inline const ErrorKind ErrUnknownLevel{"unknown admin level"};

// The game answered a command with a refusal. The error's text is the
// command, ": " and the message.
struct CommandError {
  std::string Command;
  std::string Message;
};

// An error carrying a CommandError, found again with as<CommandError>.
inline Error commandError(std::string_view command, std::string_view message) {
  std::string text = std::string(command) + ": " + std::string(message);
  return Error::typed(CommandError{std::string(command), std::string(message)}, std::move(text));
}

}  // namespace zarvo::admin
