// The game's remote console as the admin systems see it: one command in,
// the game's answer text out. The serve assembly hands every admin system
// the admin console, which refuses with ErrNotRunning while the game is not
// running; tests use testing::FakeConsole.
//
//   Result<std::string> answer = console.Exec(ctx, "!listplayers");
//   if (!answer && is(answer.error(), ErrNotRunning)) ...  // game down
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace zarvo::admin {

class Console {
 public:
  virtual ~Console() = default;

  // Runs one remote-console command and returns the game's whole answer
  // (possibly empty). Fails with ErrNotRunning when the game is not
  // running, or with the transport's error. The command must already be
  // clean: no line feed, ";" or quote that could split it.
  // Implementations are safe for concurrent use.
  virtual Result<std::string> Exec(const Context& ctx, std::string_view command) const = 0;
};

}  // namespace zarvo::admin
