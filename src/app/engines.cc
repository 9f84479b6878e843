#include "app/engines.h"

#include <fmt/format.h>

namespace zarvo::app {

namespace {

// Kept sorted by name: engineNames lists them in this order. ET: Legacy
// comes as a 32-bit and a 64-bit build: the same game to talk to, each
// loading the mods' server module built for its own machine.
std::vector<Engine> table() {
  using etserver::Arch;
  return {
      {"et", "etded.x86", Arch::kI386, {}, ClientVariant::kET},
      {"etlegacy", "etlded.i386", Arch::kI386, {{"com_ansiColor", "0"}}, ClientVariant::kETLegacy},
      {"etlegacy64",
       "etlded.x86_64",
       Arch::kX86_64,
       {{"com_ansiColor", "0"}},
       ClientVariant::kETLegacy},
  };
}

}  // namespace

std::shared_ptr<etproto::GameClient> makeClient(ClientVariant variant,
                                                etproto::ExchangeObserver observer) {
  std::shared_ptr<etproto::EngineClient> client;
  if (variant == ClientVariant::kET) {
    client = std::make_shared<etproto::ETClient>();
  } else {
    client = std::make_shared<etproto::ETLegacyClient>();
  }
  client->Observe(std::move(observer));
  return client;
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
