#include "app/secrets.h"

#include <cstdlib>

#include "base/atomic_file.h"
#include "base/random.h"

namespace zarvo::app {

namespace {

std::string_view trim(std::string_view s) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

}  // namespace

std::string processGetenv(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  return value == nullptr ? "" : value;
}

Result<std::string> secret(const std::string& file, std::string_view variable,
                           const Getenv& getenv) {
  if (file.empty()) return getenv(variable);
  Result<std::string> text = readFile(file);
  if (!text) return fail(text.error());
  std::string_view first = *text;
  first = first.substr(0, first.find('\n'));
  std::string_view value = trim(first);
  if (value.empty()) return failf("{} is empty", file);
  return std::string(value);
}

Result<std::string> rconSecret(const std::string& file, const Getenv& getenv) {
  Result<std::string> password = secret(file, "ZARVO_RCON_PASSWORD", getenv);
  if (!password) return password;
  if (password->empty()) return randomHex(16);
  if (password->find_first_of(" \t\r\n\";") != std::string::npos) {
    return failf("must not hold blanks, quotes or ';'");
  }
  return password;
}

}  // namespace zarvo::app
