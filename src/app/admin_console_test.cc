#include "app/admin_console.h"

#include <gtest/gtest.h>

#include "etproto/game_client.h"
#include "supervisor/testing/programs.h"

namespace zarvo::app {
namespace {

// Refused before anything is sent: the address is one nobody listens on, and
// an attempt would fail with a different error.
TEST(AdminConsoleTest, RefusesWhileTheGameIsNotRunning) {
  supervisor::Config cfg;
  cfg.Command = [] { return supervisor::ProcessSpec{"/bin/true", {}, "", std::nullopt}; };
  supervisor::Supervisor process(std::move(cfg));
  AdminConsole console(std::make_shared<etproto::ETLegacyClient>(), "127.0.0.1:9", "pw", process);

  Result<std::string> out = console.Exec(Context::background(), "status");
  ASSERT_FALSE(out.has_value());
  EXPECT_TRUE(is(out.error(), admin::ErrNotRunning));
  EXPECT_FALSE(is(out.error(), supervisor::ErrNotRunning));
  EXPECT_EQ(out.error().message(), "server not running");

  auto cvars = console.Cvars(Context::background());
  ASSERT_FALSE(cvars.has_value());
  EXPECT_TRUE(is(cvars.error(), admin::ErrNotRunning));
}

// A cvar is set through the game's standard input, which ET: Legacy's
// request budget does not count (the address is one nobody listens on: no
// remote-console request goes out), and the kept cvars show it.
TEST(AdminConsoleTest, SetsThroughTheConsoleInput) {
  supervisor::Config cfg;
  cfg.Command = [] { return supervisor::testing::shell(supervisor::testing::kEchoProgram); };
  supervisor::Supervisor process(std::move(cfg));
  ASSERT_TRUE(process.Start());
  AdminConsole console(std::make_shared<etproto::ETLegacyClient>(), "127.0.0.1:9", "pw", process);

  ASSERT_TRUE(console.Set(Context::background(), "TimeLimit", "25"));
  EXPECT_TRUE(supervisor::testing::waitUntil(
      [&] { return supervisor::testing::tailHas(process, "got set TimeLimit \"25\""); }));
  ASSERT_TRUE(process.Stop(Context::background()));
  Status stopped = console.Set(Context::background(), "timelimit", "30");
  ASSERT_FALSE(stopped);
  EXPECT_TRUE(is(stopped.error(), admin::ErrNotRunning));
}

}  // namespace
}  // namespace zarvo::app
