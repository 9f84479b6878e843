// The client of the game's connectionless out-of-band UDP protocol: server
// status, server info, remote console and master server lists.
//
// Every request is one datagram that starts with four 0xFF bytes; every
// answer is one or more such datagrams. A status request goes out on a
// socket kept connected to the peer between requests (a new socket per
// request costs about half a loopback round trip again) and carries a
// challenge of its own, which the engines repeat in their answer: a late
// answer to an earlier request is told apart and dropped. Every other
// request opens its own socket connected to the peer, so answers never mix.
// Kept besides: the remote-console turn, pacing and the request budget.
//
//   auto client = std::make_shared<Client>(kETClientOptions);
//   Result<Status> st = client->GetStatus(ctx, "127.0.0.1:27960");
//   Result<std::string> out = client->Rcon(ctx, "127.0.0.1:27960", password, "status");
//   if (!out && is(out.error(), ErrBadRconPassword)) ...
//
// The game client of the engine in use (game_client.h) wraps a Client.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "etproto/status.h"

namespace zarvo::etproto {

namespace internal {
class UdpSocket;
}

// No answer came before the deadline (wrapped in the request's prefix).
inline const ErrorKind ErrNoAnswer{"no answer"};
// The request was not sent: the peer's request budget had no room for it
// before the context's deadline (see Client::setLimited). It says nothing
// about the peer.
inline const ErrorKind ErrBudgetSpent{"request budget spent"};
// The engine refused the remote-console password, or has none set.
inline const ErrorKind ErrBadRconPassword{"bad rcon password"};

// Time limits and pacing of a Client.
struct ClientOptions {
  // Bound of one whole exchange, from the send (a caller's longer deadline
  // does not lengthen it); zero: the context's deadline alone.
  Duration timeout{};
  // After a first answer datagram, how long to wait for a further one
  // before a multi-datagram answer counts as complete.
  Duration idle{};
  // Least time between the sending of two remote-console requests of this
  // client, measured send to send; zero means no pacing.
  Duration rcon_interval{};
  // Most bytes of answer datagrams one exchange takes in; a peer that sends
  // more fails the request. No real engine or master comes near it.
  std::size_t max_answer_bytes = std::size_t{4} << 20;
  // The budget of requests to one address while the peer limits them (see
  // Client::setLimited): `budget_burst` at once, then one per
  // `budget_period`. Zero burst: no budget.
  int budget_burst = 0;
  Duration budget_period{};
  // Whether the budget holds before setLimited is first called.
  bool limited_at_first = false;
};

// The stock engine drops a remote-console request that comes within 500 ms
// of the last one it accepted, from anyone.
inline constexpr ClientOptions kETClientOptions{
    std::chrono::seconds(2), std::chrono::milliseconds(250), std::chrono::milliseconds(600)};
// ET: Legacy's sv_protect bit 1 drops, without an answer, what comes past
// a burst of 10 requests and then 1 a second from one IP address, counting
// getstatus, getinfo and rcon together; the budget stays a little inside
// it. It holds from the first request (the shipped configurations set
// sv_protect 1) until the game's cvars show that sv_protect lacks bit 1.
inline constexpr ClientOptions kETLegacyClientOptions{std::chrono::seconds(2),
                                                      std::chrono::milliseconds(250),
                                                      Duration::zero(),
                                                      std::size_t{4} << 20,
                                                      8,
                                                      std::chrono::milliseconds(1100),
                                                      true};
// The masters checker's client: masters are far away and slow.
inline constexpr ClientOptions kMastersClientOptions{std::chrono::seconds(5),
                                                     std::chrono::seconds(1), Duration::zero()};

// Every operation may be called from any number of threads at once. The
// address is "host:port" ("[host]:port" for IPv6), used unchanged; a host
// name is resolved by the system. Errors of the exchange come under the
// request's prefix ("getstatus 1.2.3.4:27960: no answer"); an answer that
// does not parse gives the parser's error alone. Each exchange ends at the
// context's deadline or `timeout` after its send, whichever comes first;
// cancelling the context ends the wait with the context's error.
class Client {
 public:
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Whether the peers limit this client's requests (ET: Legacy's
  // sv_protect bit 1): while they do, every request to an address waits
  // for room in the budget of ClientOptions first, and fails with
  // ErrBudgetSpent, unsent, when its deadline comes before that.
  void setLimited(bool limited);
  // Whether setLimited was called: what the peers do is known.
  bool limitKnown() const;
  bool limited() const;

  // "getstatus <challenge>": the first "statusResponse" datagram that
  // repeats the challenge, parsed (ParseStatus), the challenge left out of
  // its cvars.
  // Errors: "getstatus <address>: " and ErrNoAnswer or the socket's error.
  Result<Status> GetStatus(const Context& ctx, std::string_view address);

  // "getinfo zarvo": the first "infoResponse" datagram, parsed (ParseInfo).
  // Errors: "getinfo <address>: " and ErrNoAnswer or the socket's error.
  Result<InfoMap> GetInfo(const Context& ctx, std::string_view address);

  // "rcon <password> <command>": the console's answer, the texts of every
  // "print\n" datagram joined in arrival order, collected until `idle`
  // passes quietly; possibly empty. The command is sent unchanged (callers
  // clean what they put into it). Remote-console requests of one client are
  // serialized and paced by `rcon_interval`.
  // Errors: "rcon: empty or invalid password" (nothing sent) for an empty
  // password or one holding a blank, tab, CR, LF, '"' or ';';
  // "rcon <address>: " and ErrBadRconPassword when the first line of the
  // answer is the engine's refusal ("Bad rconpassword", "No rconpassword
  // set on the server", with or without a full stop), ErrNoAnswer, the
  // context's error while waiting for the turn, or the socket's error.
  Result<std::string> Rcon(const Context& ctx, std::string_view address, std::string_view password,
                           std::string_view command);

  // "getservers 84 empty full" to a master: the addresses of every
  // "getserversResponse" datagram (ParseServers), in arrival order,
  // duplicates kept, collected until `idle` passes quietly.
  // Errors: "getservers <address>: " and ErrNoAnswer or the socket's error.
  Result<std::vector<std::string>> GetServers(const Context& ctx, std::string_view master);

 private:
  using Clock = std::chrono::steady_clock;
  class RconTurn;

  class KeptSockets;

  // Sends `request` and hands each accepted answer (without its 0xFF bytes)
  // to `accept`: only the first when `all` is false, else every one until a
  // quiet `idle`. `sent`, when given, is called once the request is out.
  // With a `challenge`, the request goes out on a kept socket and only
  // answers whose info string holds "\challenge\<challenge>" count.
  // ErrNoAnswer when none was accepted.
  zarvo::Status exchange(const Context& ctx, std::string_view address, std::string_view request,
                         std::string_view header, bool all,
                         const std::function<void(std::string_view)>& accept,
                         const std::function<void()>& sent = nullptr,
                         std::string_view challenge = {}) const;
  zarvo::Status readAnswers(const Context& ctx, const internal::UdpSocket& socket,
                            Clock::time_point deadline, std::string_view header, bool all,
                            const std::function<void(std::string_view)>& accept,
                            std::string_view challenge) const;
  Result<RconTurn> takeRconTurn(const Context& ctx);
  void releaseRconTurn();

  // Waits for room in the budget of `address` when the peer limits
  // requests. Errors: the context's.
  zarvo::Status takeBudget(const Context& ctx, std::string_view address) const;

  // Set at construction.
  const ClientOptions options_;
  const std::unique_ptr<KeptSockets> kept_;      // status sockets; thread-safe
  const uint64_t challenge_seed_;                // random
  mutable std::atomic<uint64_t> challenges_{0};  // status requests made

  // The request budget, a token bucket per address.
  struct Budget {
    double tokens = 0;
    Clock::time_point at{};
  };
  mutable std::mutex budget_mu_;  // guards the three below
  bool limited_ = false;          // the budget holds
  bool known_ = false;            // setLimited was called
  mutable std::map<std::string, Budget, std::less<>> budgets_;

  std::mutex mu_;                          // guards rcon_busy_ and rcon_sent_
  std::condition_variable_any rcon_free_;  // signalled when rcon_busy_ clears
  bool rcon_busy_ = false;                 // a remote-console request holds the turn
  // When the last remote-console request was let through, then sent.
  std::optional<Clock::time_point> rcon_sent_;
};

}  // namespace zarvo::etproto
