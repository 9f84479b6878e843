/*
 * Checks engineEnvironment on one hand-made list, comparing the whole result so that order counts
 * too.
 */
#include "app/secrets.h"

#include <gtest/gtest.h>

namespace zarvo::app {
namespace {

TEST(EngineEnvironmentTest, DropsZarvosSecretsAndSetsTheLibraryPath) {
  // ZARVO_TOKENS would catch a prefix match, and NOEQUALS an entry lost for want of '='.
  const char* env[] = {"HOME=/home/et",
                       "ZARVO_TOKEN=api-token",
                       "LD_LIBRARY_PATH=/old",
                       "ZARVO_RCON_PASSWORD=rcon",
                       "ZARVO_RELAY_TOKEN=relay",
                       "ZARVO_TOKENS=kept",
                       "ZARVO_HANDOFF=",
                       "PATH=/usr/bin:/bin",
                       "NOEQUALS",
                       nullptr};
  // LD_LIBRARY_PATH moves from third to last: the old entry is dropped, the new one appended.
  std::vector<std::string> want = {"HOME=/home/et",  "ZARVO_TOKENS=kept",
                                   "ZARVO_HANDOFF=", "PATH=/usr/bin:/bin",
                                   "NOEQUALS",       "LD_LIBRARY_PATH=/srv/et"};
  EXPECT_EQ(engineEnvironment("/srv/et", env), want);
}

}  // namespace
}  // namespace zarvo::app
