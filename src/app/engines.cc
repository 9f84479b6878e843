#include "app/engines.h"

#include <fmt/format.h>

namespace zarvo::app {

namespace {

// Kept sorted by name: engineNames lists them in this order.
std::vector<Engine> table() {
  return {
      {"et", "etded.x86", {}, ClientVariant::kET},
      {"etlegacy", "etlded.i386", {{"com_ansiColor", "0"}}, ClientVariant::kETLegacy},
  };
}

}  // namespace

std::shared_ptr<etproto::GameClient> makeClient(ClientVariant variant) {
  if (variant == ClientVariant::kET) return std::make_shared<etproto::ETClient>();
  return std::make_shared<etproto::ETLegacyClient>();
}

std::string engineNames() {
  std::string out;
  for (const Engine& e : table()) {
    if (!out.empty()) out += ", ";
    out += e.name;
  }
  return out;
}

Result<Engine> engineNamed(std::string_view name) {
  for (const Engine& e : table()) {
    if (e.name == name) return e;
  }
  return failf("--engine {:?}: want {}", name, engineNames());
}

}  // namespace zarvo::app
