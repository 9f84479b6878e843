/*
 * Checks how the serve flags become the relay switch's configuration: first the file paths and the
 * public port, each from a table of flags and expected results, then the whole configuration. The
 * last test changes one set of flags step by step, so its order matters.
 */
#include "app/relay_flags.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/testing/temp_dir.h"

namespace zarvo::app {
namespace {

using ::testing::StartsWith;

// "users" has no folder, so the relay files become relative names too. The last row sets the relay
// file alone, and the key path stays empty.
TEST(RelayPaths, FilesBesideTheUsersFile) {
  struct Case {
    std::string users, relay_file, key_file;
    std::string want_relay, want_key;
  } cases[] = {
      {"/etc/zarvo/users", "", "", "/etc/zarvo/relay", "/etc/zarvo/relay-key"},
      {"users", "", "", "relay", "relay-key"},
      {"/etc/zarvo/users", "/var/relay.json", "/var/key", "/var/relay.json", "/var/key"},
      {"", "", "", "", ""},
      {"", "/var/relay.json", "", "/var/relay.json", ""},
  };
  for (const Case& c : cases) {
    ServeFlags f;
    f.usersFile = c.users;
    f.relayFile = c.relay_file;
    f.relayKeyFile = c.key_file;
    EXPECT_EQ(relayFilePath(f), c.want_relay) << c.users << " " << c.relay_file;
    EXPECT_EQ(relayKeyPath(f), c.want_key) << c.users << " " << c.key_file;
  }
}

// An explicit 27000 beats the address's 27965. A missing port and the named port "http" both end
// at 27960.
TEST(RelayPaths, DefaultPublicPort) {
  struct Case {
    int relay_port;
    std::string public_addr;
    int want;
  } cases[] = {
      {27000, "203.0.113.5:27965", 27000},
      {0, "203.0.113.5:27965", 27965},
      {0, "[2001:db8::1]:27963", 27963},
      {0, "et.example.org:27970", 27970},
      {0, "203.0.113.5", 27960},
      {0, "203.0.113.5:http", 27960},
      {0, "", 27960},
  };
  for (const Case& c : cases) {
    ServeFlags f;
    f.relayPort = c.relay_port;
    f.publicAddr = c.public_addr;
    EXPECT_EQ(defaultRelayPort(f), c.want) << c.relay_port << " " << c.public_addr;
  }
}

TEST(RelaySwitchConfig, TakesTheTokenOfTheFileOrTheEnvironment) {
  zarvo::testing::TempDir dir;
  ServeFlags f;
  f.usersFile = dir.file("users");
  f.relayURL = "http://10.8.0.1:8080";
  f.relayGameAddr = "192.0.2.50";
  f.publicAddr = "203.0.113.5:27965";
  // Stands in for the process environment, so the outcome does not depend on the machine's own
  // variables.
  Getenv env = [](std::string_view name) {
    return name == "ZARVO_RELAY_TOKEN" ? std::string("tok") : std::string();
  };
  Result<relay::SwitchConfig> cfg = relaySwitchConfig(f, env);
  ASSERT_TRUE(cfg) << cfg.error().message();
  EXPECT_EQ(
      cfg->Flags,
      (relay::Settings{
          .URL = "http://10.8.0.1:8080", .Token = "tok", .Port = 0, .GameAddr = "192.0.2.50"}));
  EXPECT_EQ(cfg->File, dir.file("relay"));
  EXPECT_EQ(cfg->KeyFile, dir.file("relay-key"));
  EXPECT_EQ(cfg->DefaultPort, 27965);

  Result<relay::SwitchConfig> no_token = relaySwitchConfig(f, [](std::string_view) { return ""; });
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().message(),
            "--relay-url: the token is missing (--relay-token-file or $ZARVO_RELAY_TOKEN)");

  // The environment still offers "tok" here: a token file that cannot be read is an error, not a
  // reason to fall back.
  f.relayToken = dir.file("nope");
  Result<relay::SwitchConfig> no_file = relaySwitchConfig(f, env);
  ASSERT_FALSE(no_file);
  EXPECT_THAT(no_file.error().message(), StartsWith("--relay-token-file: "));

  // relayToken still names the missing file, so success shows that no token is looked up without a
  // URL.
  f.relayURL = "";
  Result<relay::SwitchConfig> none = relaySwitchConfig(f, env);
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Flags, relay::Settings{});
}

}  // namespace
}  // namespace zarvo::app
