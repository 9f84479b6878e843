// A scripted remote console for the admin systems' tests: records every
// command and answers from a script of answers by command prefix.
//
//   FakeConsole console;
//   console.answer("!setlevel", "^/setlevel: ^7no such player");
//   console.answer("!readconfig", fail(ErrNotRunning));
//   ... console.commands() == {"!setlevel 3 5"}
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"

namespace zarvo::admin::testing {

// Thread-safe.
class FakeConsole final : public Console {
 public:
  // Commands that begin with `prefix` get `answers` in turn, the last one
  // again and again. The latest script whose prefix fits wins; commands
  // no script fits get an empty answer, as the game gives to most.
  void script(std::string prefix, std::vector<Result<std::string>> answers);
  void answer(std::string prefix, Result<std::string> answer);

  // The commands received so far, in order.
  std::vector<std::string> commands() const;

  Result<std::string> Exec(const Context& ctx, std::string_view command) const override;

 private:
  struct Script {
    std::string prefix;
    std::vector<Result<std::string>> answers;
    size_t next = 0;
  };

  // Exec is const for its callers; what it changes is the fake's own
  // bookkeeping.
  mutable std::mutex mu_;  // guards the fields below
  mutable std::vector<Script> scripts_;
  mutable std::vector<std::string> commands_;
};

}  // namespace zarvo::admin::testing
