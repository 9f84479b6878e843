// The relay's settings as the web interface sees and changes them: which
// relay the server sits behind, where the choice comes from, and its health.
// The relay switch implements it; the API takes it.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "relay/client.h"
#include "relay/store.h"

namespace zarvo::relay {

// The relay settings in force.
struct Setup {
  std::string URL{};       // the relay URL in force, possibly turned off
  std::string Source{};    // "flags", "ui", or empty when no relay URL is set
  bool Editable = false;   // the web interface may change the relay
  std::string Flags{};     // the relay URL of the command line
  int Port = 0;            // the public port asked of the relay; 0 without a URL
  std::string GameAddr{};  // the game server's address as the relay sees it
  bool Off = false;        // a relay URL is set but turned off

  bool operator==(const Setup&) const = default;
};
// JSON, keys in order: "url", "source", "editable", "flags", "port",
// "game_addr", "off".
void to_json(nlohmann::ordered_json& j, const Setup& setup);

// What a check of the relay found.
struct Health {
  relay::Server Server{};  // the relay's record of the server; empty without a client
  Duration Took{};         // the round trip; 0 without a client
  std::optional<Error> Err{};
};

// Errors of Set, Reset and Enable: ErrFlagsOnly, ErrBadSettings,
// ErrPortTaken, ErrNotSet, ErrStillHeld and others. Every operation may be
// called from many threads at once.
class Configurable {
 public:
  virtual ~Configurable() = default;
  virtual relay::Setup Setup() const = 0;
  // Confirms the registration with the relay in use; without one, an
  // empty record, 0 and no error.
  virtual Health Check(const Context& ctx) const = 0;
  // An empty token keeps the token in use.
  virtual Status Set(const Context& ctx, Settings settings) = 0;
  // Drops the settings made from the web interface.
  virtual Status Reset(const Context& ctx) = 0;
  // Turns the relay on or off.
  virtual Status Enable(const Context& ctx, bool on) = 0;
};

}  // namespace zarvo::relay
