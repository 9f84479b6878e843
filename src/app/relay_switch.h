// The relay switch: which relay front (tunsko) the game server sits behind,
// if any. The relay comes from the command line (--relay-url and its
// family) or from the web interface, whose choice is kept in the relay file
// and wins over the flags; the web interface may also turn the relay off
// without forgetting it. The switch holds the relay client in use, replaces
// it on request, unregisters the server from a relay it leaves, and asks
// the ban manager to resend the bans after a change.
//
//   Result<std::shared_ptr<RelaySwitch>> sw = newRelaySwitch(console, 27960, log, flags);
//   (*sw)->setSynced([bans](const Context& ctx) { bans->Resend(ctx); });
//   std::shared_ptr<relay::Client> c = (*sw)->Relay();   // null: no relay in use
//   Status s = (*sw)->Set(ctx, {.URL = "http://10.8.0.1:8080", .Token = "", .Port = 0,
//                               .GameAddr = ""});        // "" keeps the token in use
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <string>

#include "admin/console.h"
#include "app/secrets.h"
#include "app/server_flags.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "httpclient/client.h"
#include "relay/client.h"
#include "relay/configurable.h"
#include "relay/errors.h"
#include "relay/store.h"

namespace zarvo::app {

// The relay file: --relay-file, else "relay" beside --users-file, else
// empty (the relay is then set by the flags only).
std::string relayFilePath(const ServeFlags& flags);
// The relay key file: --relay-key-file, else "relay-key" beside
// --users-file, else empty (a new key at each start).
std::string relayKeyPath(const ServeFlags& flags);
// The public port asked of the relay when the settings name none:
// --relay-port when not 0, else the port of --public-addr when it has a
// decimal one, else 27960.
int defaultRelayPort(const ServeFlags& flags);

// The relay settings as the API shows them, and what a check of the relay
// found.
using RelaySetup = relay::Setup;
using RelayCheck = relay::Health;

// Stand-ins for tests; unset fields take the real thing.
struct RelayHooks {
  // Every relay client's HTTP client (httpclient::Curl by default).
  std::shared_ptr<const httpclient::Client> HTTP{};
  // The steady clock of the clients and of Check.
  std::function<std::chrono::steady_clock::time_point()> Now{};
};

// Thread-safe. Set, Reset and Enable run one at a time (their network
// calls included); Relay, Public, Check and Setup never wait for them,
// though Public and Check wait for the client's own pairing lock while
// another call on the same client holds it.
class RelaySwitch final : public relay::Configurable {
 public:
  RelaySwitch(const RelaySwitch&) = delete;
  RelaySwitch& operator=(const RelaySwitch&) = delete;

  // The relay client in use; null when no relay URL is set or the relay is
  // turned off. A replaced client stays safe to call, but callers should
  // ask again for each use: one left would register on its relay again.
  std::shared_ptr<relay::Client> Relay() const;
  // The public address the relay holds for the server, as last confirmed;
  // empty when no client is in use or none is confirmed. Makes no request.
  std::string Public() const;
  // Confirms the registration with the relay in use (not forced) within
  // 20 s. Without a client: an empty record, 0 and no error.
  RelayCheck Check(const Context& ctx) const override;
  RelaySetup Setup() const override;

  // Uses new settings from the web interface: an empty token keeps the
  // token in use; the relay must confirm the registration (forced, within
  // 20 s) before anything changes. Then keeps the settings in the relay
  // file, clears the off mark, unregisters from the relay left (unless it
  // is the same relay), and calls the synced hook. Errors:
  // relay::ErrFlagsOnly (no relay file), relay::ErrBadSettings (no URL, no
  // token, settings no client can be made of), relay::ErrNotSet (the check
  // failed; it also is the client's error), or the file's errors ("keep the
  // relay: ...", "keep the relay on: ...").
  Status Set(const Context& ctx, relay::Settings settings) override;
  // Forgets the web interface's settings and goes back to the flags' relay,
  // unregistering from the relay left. A relay turned off stays off.
  // Errors: relay::ErrFlagsOnly, "drop the relay: ...".
  Status Reset(const Context& ctx) override;
  // Turns the relay on or off; the mark survives restarts. Turning off
  // unregisters the server first (within 20 s); turning on makes a new
  // client and calls the synced hook. Errors: relay::ErrFlagsOnly,
  // relay::ErrBadSettings (no relay URL set), relay::ErrStillHeld (the
  // relay could not unregister; nothing changed), "keep the relay on or
  // off: ...".
  Status Enable(const Context& ctx, bool on) override;

  // The hook that resends the bans to the relay after Set and after the
  // relay is turned on; it gets the caller's context. May be empty.
  void setSynced(std::function<void(const Context&)> synced);

 private:
  struct Parts;
  explicit RelaySwitch(Parts parts);
  friend Result<std::shared_ptr<RelaySwitch>> newRelaySwitch(std::shared_ptr<const admin::Console>,
                                                             int, const Logger&, const ServeFlags&,
                                                             const Getenv&, RelayHooks);

  // ErrFlagsOnly without a relay file.
  Status editable() const;
  // A client of the settings; null for an empty URL. Its validation error.
  Result<std::shared_ptr<relay::Client>> makeClient(const relay::Settings& settings) const;
  // Puts the settings and the client (null while off) in use; returns the
  // client replaced when it is to be left: there was one and the new one
  // is none or talks to another relay.
  std::shared_ptr<relay::Client> swap(relay::Settings settings, const std::string& source,
                                      std::shared_ptr<relay::Client> client, bool off);
  // makeClient, then swap.
  Result<std::shared_ptr<relay::Client>> use(relay::Settings settings, const std::string& source,
                                             bool off);
  // Unregisters from a relay left; failures are only logged.
  void leave(const std::shared_ptr<relay::Client>& left) const;
  void callSynced(const Context& ctx) const;
  std::chrono::steady_clock::time_point now() const;

  // Set at construction.
  const relay::Store store_;     // an empty path: the flags only
  const relay::Settings flags_;  // the command line's; Port 0
  const Logger log_;             // component=relay
  const std::string key_;        // never logged
  const std::shared_ptr<const admin::Console> console_;
  const int game_port_;
  const int port_;          // the default public port
  const std::string name_;  // the host name, sent to the relay
  const RelayHooks hooks_;

  std::mutex changing_;  // held for the whole of Set, Reset and Enable
  // Guards the fields below; never held across a network call.
  mutable std::shared_mutex mu_;
  std::function<void(const Context&)> synced_;
  relay::Settings settings_;               // the settings in use
  std::string source_;                     // "flags", "ui", or empty when no client was made
  std::shared_ptr<relay::Client> client_;  // null when none or off
  bool off_ = false;  // turned off from the web interface; changes only under changing_
};

// The switch for the serve flags. The flags' token is read from
// --relay-token-file or $ZARVO_RELAY_TOKEN; the key is loaded from (or made
// at) the key file; the web interface's settings and off mark are read
// from the relay file and win over the flags. The clients publish their
// proof on `console` and register `game_port`; the switch and its clients
// log through `logger` with component=relay. Errors, which end the
// start: "--relay-token-file: ...", "--relay-url: the token is missing
// (--relay-token-file or $ZARVO_RELAY_TOKEN)", "relay key: ...",
// "--relay-url: ..." (settings no client can be made of), "relay set from
// the UI (<path>): ...", "relay turned off from the UI (<path>): ...".
Result<std::shared_ptr<RelaySwitch>> newRelaySwitch(std::shared_ptr<const admin::Console> console,
                                                    int game_port, const Logger& logger,
                                                    const ServeFlags& flags,
                                                    const Getenv& getenv = processGetenv,
                                                    RelayHooks hooks = {});

}  // namespace zarvo::app
