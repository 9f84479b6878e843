// The engines zarvo can run, keyed by the `--engine` name.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "etproto/game_client.h"
#include "etserver/options.h"

namespace zarvo::app {

// How the game is queried and controlled differs between the engines; the
// variant is picked by name where the game client is built.
enum class ClientVariant { kET, kETLegacy };

// One row of the engine table.
struct Engine {
  std::string name;
  std::string binary;               // relative to the base folder
  etserver::Arch arch;              // what the binary is built for
  std::vector<etserver::Set> sets;  // cvars every launch of this engine adds
  ClientVariant client;
};

// A fresh game client of the variant, with the engine's time limits and
// pacing, telling `observer` (when set) of each of its operations.
std::shared_ptr<etproto::GameClient> makeClient(ClientVariant variant,
                                                etproto::ExchangeObserver observer = {});

// The engine names in byte order joined with ", ": "et, etlegacy,
// etlegacy64".
std::string engineNames();

// The row of that name, or the error "--engine %q: want <engineNames>".
Result<Engine> engineNamed(std::string_view name);

}  // namespace zarvo::app
