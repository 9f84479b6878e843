#include "control/admin_console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/errors.h"
#include "supervisor/supervisor.h"

namespace zarvo::control {
namespace {

// The game's input: running or not, and the lines it was given.
class FakeGameInput final : public supervisor::GameInput {
 public:
  supervisor::Status Status() const override {
    supervisor::Status st;
    st.State = running ? supervisor::State::kRunning : supervisor::State::kStopped;
    return st;
  }
  zarvo::Status SendAndAwait(std::string_view line) override {
    sent.emplace_back(line);
    return answer;
  }

  bool running = true;
  zarvo::Status answer;  // what SendAndAwait returns
  std::vector<std::string> sent;
};

// A game client that counts the remote-console requests it is asked for.
class CountingGameClient final : public etproto::GameClient {
 public:
  std::string ConsoleLine(std::string_view line) const override { return std::string(line); }
  Result<etproto::InfoMap> Cvars(const Context&, std::string_view, std::string_view) override {
    ++cvar_reads;
    return etproto::InfoMap{{"timelimit", "20"}};
  }
  Result<etproto::Status> GetStatus(const Context&, std::string_view) override {
    return fail(Error("no status here"));
  }
  Result<std::string> Rcon(const Context&, std::string_view, std::string_view,
                           std::string_view command) override {
    commands.emplace_back(command);
    return "done";
  }
  Result<etproto::RconStatus> RconStatus(const Context&, std::string_view,
                                         std::string_view) override {
    return fail(Error("no table here"));
  }

  int cvar_reads = 0;
  std::vector<std::string> commands;
};

class AdminConsoleTest : public ::testing::Test {
 protected:
  std::shared_ptr<CountingGameClient> client_ = std::make_shared<CountingGameClient>();
  FakeGameInput input_;
  std::vector<std::string> answers_;
  AdminConsole console_{client_, "127.0.0.1:27960", "pw", input_,
                        [this](std::string_view answer) { answers_.emplace_back(answer); }};
  Context ctx_ = Context::background();
};

// Refused before anything is sent, with the admin systems' error, not the
// supervisor's of the same text.
TEST_F(AdminConsoleTest, RefusesWhileTheGameIsNotRunning) {
  input_.running = false;
  Result<std::string> out = console_.Exec(ctx_, "status");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(is(out.error(), admin::ErrNotRunning));
  EXPECT_FALSE(is(out.error(), supervisor::ErrNotRunning));
  EXPECT_EQ(out.error().message(), "server not running");
  Result<std::map<std::string, std::string>> cvars = console_.Cvars(ctx_);
  ASSERT_FALSE(cvars.has_value());
  EXPECT_TRUE(is(cvars.error(), admin::ErrNotRunning));
  Status set = console_.Set(ctx_, "timelimit", "30");
  ASSERT_FALSE(set);
  EXPECT_TRUE(is(set.error(), admin::ErrNotRunning));
  EXPECT_TRUE(client_->commands.empty());
  EXPECT_EQ(client_->cvar_reads, 0);
  EXPECT_TRUE(input_.sent.empty());
}

// A cvar is set through the game's input, which ET: Legacy's request
// budget does not count, and the kept cvars show it without a new read;
// a command forgets them.
TEST_F(AdminConsoleTest, SetsThroughTheInputAndKeepsTheCvarsUntilACommand) {
  ASSERT_TRUE(console_.Cvars(ctx_));
  ASSERT_TRUE(console_.Set(ctx_, "TimeLimit", "25"));
  EXPECT_EQ(input_.sent, std::vector<std::string>{"set TimeLimit \"25\""});
  Result<std::map<std::string, std::string>> cvars = console_.Cvars(ctx_);
  ASSERT_TRUE(cvars);
  EXPECT_EQ(cvars->at("timelimit"), "25");
  EXPECT_EQ(client_->cvar_reads, 1);
  EXPECT_TRUE(client_->commands.empty());

  ASSERT_TRUE(console_.Exec(ctx_, "map oasis"));
  EXPECT_EQ(answers_, std::vector<std::string>{"done"});
  ASSERT_TRUE(console_.Cvars(ctx_));
  EXPECT_EQ(client_->cvar_reads, 2);
}

TEST_F(AdminConsoleTest, SetErrorsOfTheInputBecomeTheConsolesOwn) {
  input_.answer = fail(Error(supervisor::ErrNotRunning));
  Status stopped = console_.Set(ctx_, "timelimit", "30");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is(stopped.error(), admin::ErrNotRunning));

  input_.answer = fail(Error(supervisor::ErrNotTaken));
  Status pending = console_.Set(ctx_, "timelimit", "30");
  ASSERT_FALSE(pending);
  EXPECT_TRUE(is(pending.error(), ErrPending));
}

}  // namespace
}  // namespace zarvo::control
