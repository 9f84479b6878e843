#include "app/admin_console.h"

#include <gtest/gtest.h>

#include "etproto/game_client.h"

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

}  // namespace
}  // namespace zarvo::app
