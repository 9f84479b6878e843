/*
 * Reads secrets from a file or, when no file is named, through the lookup passed in, and hands
 * failures back as errors. The remote-console password takes the same path, then gets a generated
 * fallback or a character check. The engine's environment is built apart from these, by filtering
 * entries on their names.
 */
#include "app/secrets.h"

#include <cstdlib>

#include "base/atomic_file.h"
#include "base/random.h"
#include "base/text.h"

namespace zarvo::app {

std::string processGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A std::string can't be built from a null pointer.
  return value == nullptr ? "" : value;
}

Result<std::string> secret(const std::string& file, std::string_view variable,
                           const Getenv& getenv) {
  if (file.empty()) return getenv(variable);
  Result<std::string> text = readFile(file);
  if (!text) return fail(text.error());
  std::string_view first = *text;
  // Without a line feed, find gives npos and the whole text stays.
  first = first.substr(0, first.find('\n'));
  std::string_view value = trimSpace(first);
  if (value.empty()) return failf("{} is empty", file);
  return std::string(value);
}

Result<std::string> rconSecret(const std::string& file, const Getenv& getenv) {
  Result<std::string> password = secret(file, "ZARVO_RCON_PASSWORD", getenv);
  if (!password) return password;
  // Only the variable can be empty here: an empty file has already failed in secret.
  if (password->empty()) return randomHex(16);
  if (password->find_first_of(" \t\r\n\";") != std::string::npos) {
    return failf("must not hold blanks, quotes or ';'");
  }
  return password;
}

namespace {

// The variables the engine never sees: the API token, the remote-console
// password and the relay's token.
constexpr std::string_view kSecretVariables[] = {"ZARVO_TOKEN", "ZARVO_RCON_PASSWORD",
                                                 "ZARVO_RELAY_TOKEN"};

bool dropped(std::string_view entry) {
  // Whole names are compared, so ZARVO_TOKENS stays; an entry without '=' is all name.
  std::string_view name = entry.substr(0, entry.find('='));
  if (name == "LD_LIBRARY_PATH") return true;
  for (std::string_view secret_name : kSecretVariables) {
    if (name == secret_name) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> engineEnvironment(const std::string& base, const char* const* env) {
  std::vector<std::string> out;
  for (const char* const* e = env; e != nullptr && *e != nullptr; ++e) {
    if (!dropped(*e)) out.emplace_back(*e);
  }
  // Any inherited entry was dropped above, so this one has no duplicate.
  out.push_back("LD_LIBRARY_PATH=" + base);
  return out;
}

}  // namespace zarvo::app
