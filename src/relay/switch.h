// The relay switch: which relay front (tunsko) the game server sits behind,
// if any. The relay comes from the command line or from the web interface,
// whose choice is kept in the relay file and wins over the command line's;
// the web interface may also turn the relay off without forgetting it. The
// switch holds the relay client in use, replaces it on request, unregisters
// the server from a relay it leaves, and asks the ban manager to resend the
// bans after a change.
//
//   Result<std::shared_ptr<relay::Switch>> sw = relay::newSwitch(std::move(cfg));
//   (*sw)->setSynced([bans](const Context& ctx) { bans->Resend(ctx); });
//   std::shared_ptr<Client> c = (*sw)->Relay();   // null: no relay in use
//   Status s = (*sw)->Set(ctx, {.URL = "http://10.8.0.1:8080", .Token = "", .Port = 0,
//                               .GameAddr = ""});        // "" keeps the token in use
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "admin/console.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/log.h"
#include "httpclient/client.h"
#include "relay/client.h"
#include "relay/configurable.h"
#include "relay/errors.h"
#include "relay/store.h"

namespace zarvo::relay {

// The public port asked of the relay when the settings name none and the
// command line gives no other.
inline constexpr int kDefaultPort = 27960;

struct SwitchConfig {
  // The command line's relay, its token read; an empty URL for none. Its
  // Port is not used: DefaultPort is.
  Settings Flags{};
  // The relay file, where the web interface's settings and off mark are
  // kept; empty: the relay is set by the command line only.
  std::string File{};
  // The relay key file, loaded or made; empty: a new key at each start.
  std::string KeyFile{};
  // The public port asked of the relay when the settings name none.
  int DefaultPort = kDefaultPort;
  // The game's port and its console, on which the clients publish their
  // proof.
  int GamePort = 0;
  std::shared_ptr<const admin::Console> Console{};
  // The switch and its clients log with component=relay added.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // Stand-ins for tests; unset, the real thing: every client's HTTP client
  // (httpclient::Curl), the steady clock of the clients and of Check.
  std::shared_ptr<const httpclient::Client> HTTP{};
  std::function<std::chrono::steady_clock::time_point()> Now{};
};

// Thread-safe. Set, Reset and Enable run one at a time (their network
// calls included); Relay, Public, Check and Setup never wait for them,
// though Public and Check wait for the client's own pairing lock while
// another call on the same client holds it.
class Switch final : public Configurable {
 public:
  Switch(const Switch&) = delete;
  Switch& operator=(const Switch&) = delete;

  // The relay client in use; null when no relay URL is set or the relay is
  // turned off. A replaced client stays safe to call, but callers should
  // ask again for each use: one left would register on its relay again.
  std::shared_ptr<Client> Relay() const;
  // The public address the relay holds for the server, as last confirmed;
  // empty when no client is in use or none is confirmed. Makes no request.
  std::string Public() const;
  // Confirms the registration with the relay in use (not forced) within
  // 20 s. Without a client: an empty record, 0 and no error.
  Health Check(const Context& ctx) const override;
  relay::Setup Setup() const override;

  // Uses new settings from the web interface: an empty token keeps the
  // token in use; the relay must confirm the registration (forced, within
  // 20 s) before anything changes. Then keeps the settings in the relay
  // file, clears the off mark, unregisters from the relay left (unless it
  // is the same relay), and calls the synced hook. Errors:
  // ErrFlagsOnly (no relay file), ErrBadSettings (no URL, no
  // token, settings no client can be made of), ErrNotSet (the check
  // failed; it also is the client's error), or the file's errors ("keep the
  // relay: ...", "keep the relay on: ...").
  Status Set(const Context& ctx, Settings settings) override;
  // Forgets the web interface's settings and goes back to the flags' relay,
  // unregistering from the relay left. A relay turned off stays off.
  // Errors: ErrFlagsOnly, "drop the relay: ...".
  Status Reset(const Context& ctx) override;
  // Turns the relay on or off; the mark survives restarts. Turning off
  // unregisters the server first (within 20 s); turning on makes a new
  // client and calls the synced hook. Errors: ErrFlagsOnly,
  // ErrBadSettings (no relay URL set), ErrStillHeld (the
  // relay could not unregister; nothing changed), "keep the relay on or
  // off: ...".
  Status Enable(const Context& ctx, bool on) override;

  // The hook that resends the bans to the relay after Set and after the
  // relay is turned on; it gets the caller's context. May be empty.
  void setSynced(std::function<void(const Context&)> synced);

 private:
  Switch(SwitchConfig cfg, std::string key);
  friend Result<std::shared_ptr<Switch>> newSwitch(SwitchConfig cfg);

  // ErrFlagsOnly without a relay file.
  Status editable() const;
  // A client of the settings; null for an empty URL. Its validation error.
  Result<std::shared_ptr<Client>> makeClient(const Settings& settings) const;
  // Puts the settings and the client (null while off) in use; returns the
  // client replaced when it is to be left: there was one and the new one
  // is none or talks to another relay.
  std::shared_ptr<Client> swap(Settings settings, const std::string& source,
                               std::shared_ptr<Client> client, bool off);
  // makeClient, then swap.
  Result<std::shared_ptr<Client>> use(Settings settings, const std::string& source, bool off);
  // Unregisters from a relay left; failures are only logged.
  void leave(const std::shared_ptr<Client>& left) const;
  void callSynced(const Context& ctx) const;
  std::chrono::steady_clock::time_point now() const;

  // Set at construction.
  const SwitchConfig cfg_;  // its Logger replaced by log_
  const Store store_;       // an empty path: the command line only
  const Logger log_;        // component=relay
  const std::string key_;   // never logged
  const std::string name_;  // the host name, sent to the relay

  std::mutex changing_;  // held for the whole of Set, Reset and Enable
  // Guards the fields below; never held across a network call.
  mutable std::shared_mutex mu_;
  std::function<void(const Context&)> synced_;
  Settings settings_;               // the settings in use
  std::string source_;              // "flags", "ui", or empty when no client was made
  std::shared_ptr<Client> client_;  // null when none or off
  bool off_ = false;  // turned off from the web interface; changes only under changing_
};

// The switch of the configuration. The key is loaded from (or made at) the
// key file; the web interface's settings and off mark are read from the
// relay file and win over the command line's. Errors, which end the start:
// "relay key: ...", "--relay-url: ..." (command-line settings no client can
// be made of), "relay set from the UI (<path>): ...", "relay turned off
// from the UI (<path>): ...".
Result<std::shared_ptr<Switch>> newSwitch(SwitchConfig cfg);

}  // namespace zarvo::relay
