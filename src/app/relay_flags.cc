/*
 * Turns the serve flags into the relay switch's configuration. relaySwitchConfig first resolves
 * the relay given on the command line, the one step that can fail, and then adds the file paths
 * and the default port. A path given by its own flag wins over the name beside the users file.
 */
#include "app/relay_flags.h"

#include <filesystem>

#include "base/netaddr.h"

namespace zarvo::app {
namespace {

std::string besideUsers(const std::string& users_file, const char* name) {
  // Without this, an empty users file would yield a bare "relay" in the working directory instead
  // of no file.
  if (users_file.empty()) return "";
  return (std::filesystem::path(users_file).parent_path() / name).string();
}

// The command line's settings; empty without --relay-url.
Result<relay::Settings> flagSettings(const ServeFlags& flags, const Getenv& getenv) {
  // Returns before the token is looked up, so a token flag without a URL has no effect, not even
  // an error.
  if (flags.relayURL.empty()) return relay::Settings{};
  Result<std::string> token = secret(flags.relayToken, "ZARVO_RELAY_TOKEN", getenv);
  if (!token) return fail(wrap(token.error(), "--relay-token-file"));
  if (token->empty()) {
    return failf("--relay-url: the token is missing (--relay-token-file or $ZARVO_RELAY_TOKEN)");
  }
  return relay::Settings{
      .URL = flags.relayURL, .Token = *token, .Port = 0, .GameAddr = flags.relayGameAddr};
}

}  // namespace

std::string relayFilePath(const ServeFlags& flags) {
  return flags.relayFile.empty() ? besideUsers(flags.usersFile, "relay") : flags.relayFile;
}

std::string relayKeyPath(const ServeFlags& flags) {
  return flags.relayKeyFile.empty() ? besideUsers(flags.usersFile, "relay-key")
                                    : flags.relayKeyFile;
}

int defaultRelayPort(const ServeFlags& flags) {
  if (flags.relayPort != 0) return flags.relayPort;
  if (Result<HostPort> hp = splitHostPort(flags.publicAddr)) {
    // A port that is no number, as in "host:http", falls through to the default.
    if (std::optional<uint16_t> port = parsePort(hp->port)) return *port;
  }
  return relay::kDefaultPort;
}

Result<relay::SwitchConfig> relaySwitchConfig(const ServeFlags& flags, const Getenv& getenv) {
  Result<relay::Settings> from_flags = flagSettings(flags, getenv);
  if (!from_flags) return fail(from_flags.error());
  relay::SwitchConfig cfg;
  cfg.Flags = std::move(*from_flags);
  cfg.File = relayFilePath(flags);
  cfg.KeyFile = relayKeyPath(flags);
  cfg.DefaultPort = defaultRelayPort(flags);
  return cfg;
}

}  // namespace zarvo::app
