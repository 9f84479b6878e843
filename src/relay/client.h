// The client of tunsko, the relay front the game server may sit behind.
// Players reach a public port on the relay, which forwards their traffic to
// the game from its tunnel address, one tunnel port a player. The client
// registers the game server on the relay (proving through the game's own
// console that it controls the server), keeps that registration confirmed,
// asks who is really behind each tunnel port, and places and lifts the
// relay's bans. The relay switch builds clients; the ban manager and the API
// use them.
//
//   relay::Config cfg{.URL = "http://10.8.0.1:8080", .Token = token, .Key = key,
//                     .Port = 27960, .GamePort = 27960, .Name = "my server",
//                     .Console = console, .Logger = log.with("component", "relay")};
//   Result<std::unique_ptr<relay::Client>> c = relay::Client::New(std::move(cfg));
//   Result<relay::Server> held = (*c)->registered(ctx, /*force=*/true);
//   Result<relay::Sessions> s = (*c)->Sessions(ctx);
//   std::optional<std::string> who = s->Real("10.8.0.1:40001");   // "203.0.113.9:27005"
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/console.h"
#include "bans/relay_bans.h"
#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "base/netaddr.h"
#include "httpclient/client.h"
#include "relay/errors.h"

namespace zarvo::relay {

// Pairing: the relay did not see the proof in the game's published server
// information, or the game could not publish it (not running).
inline const ErrorKind ErrNoProof{"the relay didn't get the proof from the game"};
// Pairing: the relay refused the registration token.
inline const ErrorKind ErrTokenRefused{"the relay refuses the token"};
// Pairing without a console to publish the proof on.
inline const ErrorKind ErrNotRegistered{"not registered on the relay"};

// The relay answered with an error status. The payload of every such error
// (as<StatusError>), whose text is "tunsko: <method> <path>: <code>
// <message>".
struct StatusError {
  std::string Method;
  std::string Path;  // as asked, without the base URL's path: "/bans/1.2.3.4"
  int Code = 0;
  std::string Message;  // the answer's "error" text, trimmed; empty if none
};

// The registration of the game server as the relay holds it. A plain value.
struct Server {
  int Port = 0;          // the public port
  std::string Public;    // the public address
  std::string Upstream;  // the game address and port the relay forwards to, "1.2.3.4:27960"
  std::string Name;
  int64_t Since = 0;  // Unix seconds
  bool Alive = false;

  bool operator==(const Server&) const = default;
};

// Who is behind each tunnel port of the relay. A plain value.
struct Sessions {
  zarvo::IP Tunnel;                         // the relay's tunnel address
  std::map<uint16_t, std::string> Clients;  // tunnel port -> the player's real "address:port"

  // The real address and port behind a player's address as the game shows
  // it ("10.8.0.1:40001"); nothing when the text does not parse, its address
  // (IPv4-mapped forms as IPv4) is not the tunnel address, or the relay
  // knows no session on its port.
  std::optional<std::string> Real(std::string_view address) const;
};

// Every field has a default, so that designated initializers may leave
// any out.
struct Config {
  // The base URL of the relay's control API, http or https, whose host is
  // the relay's tunnel address as the game server sees it (an IP address).
  std::string URL{};
  // The registration token, sent only when registering. Never logged.
  std::string Token{};
  // The program's key on the relay (LoadKey); it authenticates every other
  // request. Never logged.
  std::string Key{};
  // The public port asked of the relay, 1-65535.
  int Port = 0;
  // The game server's IP address as the relay sees it; empty lets the relay
  // use the address the requests come from.
  std::string GameAddr{};
  // The game server's UDP port.
  int GamePort = 0;
  // The server's display name on the relay.
  std::string Name{};
  // The game's console, on which the proof is published while pairing; it
  // fails while the game is not running. Without one the client cannot
  // pair (ErrNotRegistered).
  std::shared_ptr<const admin::Console> Console{};
  // Should carry component=relay.
  zarvo::Logger Logger = zarvo::Logger::discard();
  // The HTTP client; httpclient::Curl with a 15 s limit a request and
  // answers of at most 1 MiB when unset.
  std::shared_ptr<const httpclient::Client> HTTP{};
  // The steady clock for the pairing-failure memory and the sessions cache;
  // std::chrono::steady_clock when unset.
  std::function<std::chrono::steady_clock::time_point()> Now{};
};

// Who is behind each tunnel port of the relay, as the API asks it. The
// client implements it.
class Tunnels {
 public:
  virtual ~Tunnels() = default;
  virtual Result<relay::Sessions> Sessions(const Context& ctx) = 0;
};

// The relay client. Thread-safe: every operation may be called from any
// thread. Two locks: the pairing lock, held across the registration look-up
// and the pairing so that one pairing runs at a time, and the sessions
// lock, held across the sessions request; the second may take the first
// inside, never the reverse.
class Client final : public bans::RelayBans, public Tunnels {
 public:
  // A client for the configuration, or the first validation error:
  // "<url>: want http(s)://<address>:<port>", "<url>: the host must be
  // tunsko's tunnel address, as the ET server sees it", "public port <n>:
  // want 1-65535", "game address \"<addr>\": want an IP address, as tunsko
  // sees the ET server"; a token or key holding control characters is
  // refused too. Makes no request; the client starts unconfirmed.
  static Result<std::unique_ptr<Client>> New(Config cfg);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Confirms the registration: looks it up on the relay and, when the relay
  // does not know the key or holds another registration (other ports,
  // another game address), pairs. Without force, a pairing that failed less
  // than 30 s ago fails again at once with its error, without any request.
  // Errors: ErrNotRegistered (no console), ErrNoProof (the game is not
  // running, or the relay did not see the proof), ErrTokenRefused,
  // ErrPortTaken, or the relay's and the transport's errors ("tunsko: ...").
  Result<Server> registered(const Context& ctx, bool force);
  // Registers with the token whatever the relay holds, so that a token the
  // relay refuses is known before it is kept (the look-up of a registered
  // key never shows it). Errors as for registered; a failure is not
  // remembered.
  Result<Server> Prove(const Context& ctx);
  // The confirmed registration, if any. Makes no request.
  std::optional<Server> Held() const;
  // Removes the registration from the relay and drops the confirmation; a
  // relay that does not know the key counts as success. Never pairs.
  Status Unregister(const Context& ctx);

  // The relay's sessions, answered again from a cache for 3 s after each
  // successful request; a Ban empties the cache.
  Result<relay::Sessions> Sessions(const Context& ctx) override;

  // The ban operations; each confirms the registration first (pairing if
  // needed), and pairs again once when the relay forgot the key. Unban
  // fails with bans::ErrNotBanned when the relay has no ban of the address.
  Result<bans::RelayBan> Ban(const Context& ctx, const IP& address, std::string_view reason,
                             int64_t minutes) override;
  Result<std::vector<bans::RelayBan>> Bans(const Context& ctx) override;
  Status Unban(const Context& ctx, const IP& address) override;

  // The configured URL, as given.
  const std::string& URL() const { return cfg_.URL; }

 private:
  using Steady = std::chrono::steady_clock;

  Client(Config cfg, std::string url_prefix, std::string url_suffix, zarvo::IP tunnel);

  Result<std::string> doRequest(const Context& ctx, const std::string& bearer,
                                std::string_view method, const std::string& path,
                                const std::optional<std::string>& body) const;
  Result<std::string> call(const Context& ctx, std::string_view method, const std::string& path,
                           const std::optional<std::string>& body);
  Result<Server> lookUp(const Context& ctx) const;
  Result<Server> pair(const Context& ctx) const;
  bool wanted(const Server& s) const;
  Steady::time_point now() const;

  // Set at construction.
  const Config cfg_;
  // A request's URL is url_prefix_ + its path + url_suffix_: the base URL
  // up to its path without a final '/', and its query.
  const std::string url_prefix_;
  const std::string url_suffix_;
  const zarvo::IP tunnel_;

  mutable std::mutex pairing_mu_;  // guards server_, pair_error_, pair_error_at_
  std::optional<Server> server_;   // the confirmed registration
  std::optional<Error> pair_error_;
  Steady::time_point pair_error_at_{};  // when pair_error_ happened

  std::mutex sessions_mu_;  // guards sessions_, fetched_; taken before pairing_mu_
  relay::Sessions sessions_;
  std::optional<Steady::time_point> fetched_;  // when sessions_ came; none: no cache
};

// The relay's answers, read as the client reads them. Members absent or
// null are empty or 0; errors name the member that is not of its type
// ("[2].port: want an integer") or say where the JSON stops.
//
// The registration, an object (GET and PUT /server).
Result<Server> decodeServer(std::string_view text);
// One ban, an object with "ip", "reason", "at" and "until" (PUT /bans/<ip>).
Result<bans::RelayBan> decodeBan(std::string_view text);
// The bans, an array of such objects or null (GET /bans).
Result<std::vector<bans::RelayBan>> decodeBans(std::string_view text);
// The sessions, an array of {"port", "client"} objects or null (GET
// /sessions), by tunnel port; a port out of 0-65535 is an error.
Result<std::map<uint16_t, std::string>> decodeSessions(std::string_view text);

}  // namespace zarvo::relay
