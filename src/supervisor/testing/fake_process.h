// A supervisor::Process that records its calls and gives set answers, for
// the tests of what drives the game process.
//
//   auto process = std::make_shared<FakeProcess>();
//   process->status.State = supervisor::State::kRunning;
//   ... process->calls() == {"restart"}
//
// Safe for concurrent use; public fields are set before the code under test
// runs and read after it returned.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "supervisor/process.h"

namespace zarvo::supervisor::testing {

class FakeProcess final : public Process {
 public:
  supervisor::Status status;
  zarvo::Status start_result;
  zarvo::Status stop_result;
  zarvo::Status restart_result;
  std::vector<std::string> lines;  // the console

  zarvo::Status Start() override;
  zarvo::Status Stop(const Context& ctx) override;
  zarvo::Status Restart(const Context& ctx) override;
  supervisor::Status Status() const override { return status; }
  // Records "cvar=value" and gives set_result.
  zarvo::Status Set(std::string_view cvar, std::string_view value) override;
  zarvo::Status set_result;
  // The last n lines (all for n <= 0); remembers n.
  std::vector<std::string> Tail(int n) const override;

  // What the calls were given: "start", "stop", "restart", "set <cvar>=<value>".
  std::vector<std::string> calls() const;
  std::optional<Context> last_ctx() const;
  int last_tail() const { return last_tail_; }

 private:
  mutable std::mutex mu_;  // guards the fields below
  std::vector<std::string> calls_;
  std::optional<Context> last_ctx_;
  mutable std::atomic<int> last_tail_{0};
};

}  // namespace zarvo::supervisor::testing
