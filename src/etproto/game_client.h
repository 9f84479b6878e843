// The game client of the engine in use: the out-of-band Client plus the
// three things the engines do differently (console lines, the cvar list and
// the console's status table).
//
// The service holds one GameClient for the running engine, built fresh from
// the engine table:
//
//   std::unique_ptr<GameClient> game = std::make_unique<ETLegacyClient>();
//   Result<InfoMap> cvars = game->Cvars(ctx, "127.0.0.1:27960", password);
//   monitor.ConsoleLine(game->ConsoleLine(line));
//
// Copies of a variant share one Client, hence one remote-console turn and
// pacing. All operations may be called from any number of threads at once.
// An observer set before the client is shared is told of each operation's
// round trip (the metrics time them):
//
//   client->Observe([&](const Exchange& e) { recorder.Rcon(e.seconds, e.ok); });
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "etproto/client.h"
#include "etproto/console.h"
#include "etproto/status.h"

namespace zarvo::etproto {

// Every cvar of the running game through `rcon` (which sends one console
// command and gives its answer): "cvarlist", then each cvar whose line the
// engine cut is asked for alone, and its value taken from that answer when
// the value came whole. Errors: those of `rcon`, unchanged.
Result<InfoMap> readCvars(const std::function<Result<std::string>(std::string_view)>& rcon,
                          CvarPattern pattern);

// One operation of a GameClient as its observer is told of it: a
// remote-console exchange (a command, the cvar list or the status table,
// each one exchange however many requests it took) or a status query, how
// long it took, and whether it succeeded.
struct Exchange {
  enum class Kind { kRcon, kQuery };
  Kind kind = Kind::kRcon;
  double seconds = 0;
  bool ok = false;
};
using ExchangeObserver = std::function<void(const Exchange&)>;

// What the service needs of the game: see Client for the shared operations.
class GameClient {
 public:
  virtual ~GameClient() = default;

  // A console line of the engine as the rest of the program reads it.
  virtual std::string ConsoleLine(std::string_view line) const = 0;

  // Every cvar of the running game ("cvarlist"), names in lower case.
  // Errors: those of Rcon, unchanged.
  virtual Result<InfoMap> Cvars(const Context& ctx, std::string_view address,
                                std::string_view password) = 0;

  virtual Result<Status> GetStatus(const Context& ctx, std::string_view address) = 0;

  virtual Result<std::string> Rcon(const Context& ctx, std::string_view address,
                                   std::string_view password, std::string_view command) = 0;

  // The console's "status" table. Errors: those of Rcon, unchanged, or the
  // table's parse error (see parseRconStatus).
  virtual Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                                 std::string_view password) = 0;
};

// What the clients of both engines share: the out-of-band Client, whose
// requests need nothing of the engine's ways.
class EngineClient : public GameClient {
 public:
  // Tells `observer` of every operation of GameClient from now on, on the
  // calling thread once it has its answer. Call before the client is
  // shared; copies made before do not tell it.
  void Observe(ExchangeObserver observer) { observer_ = std::move(observer); }

  Result<Status> GetStatus(const Context& ctx, std::string_view address) override;
  Result<std::string> Rcon(const Context& ctx, std::string_view address, std::string_view password,
                           std::string_view command) override;
  Result<InfoMap> GetInfo(const Context& ctx, std::string_view address);
  Result<std::vector<std::string>> GetServers(const Context& ctx, std::string_view master);

  Client& client() const { return *client_; }

 protected:
  explicit EngineClient(std::shared_ptr<Client> client) : client_(std::move(client)) {}

  // Runs `call`, an operation of GameClient, and tells the observer of it.
  template <typename F>
  std::invoke_result_t<F> observed(Exchange::Kind kind, F call) {
    if (!observer_) return call();
    auto begin = std::chrono::steady_clock::now();
    auto result = call();
    observer_(Exchange{
        .kind = kind,
        .seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(),
        .ok = result.has_value()});
    return result;
  }

  std::shared_ptr<Client> client_;  // shared with copies
  ExchangeObserver observer_;       // set before the client is shared
};

// The stock engine, etded: console lines as they are, the eight-character
// cvar list and the four-column status table.
class ETClient final : public EngineClient {
 public:
  // A fresh Client with kETClientOptions.
  ETClient();
  explicit ETClient(std::shared_ptr<Client> client);

  std::string ConsoleLine(std::string_view line) const override;
  Result<InfoMap> Cvars(const Context& ctx, std::string_view address,
                        std::string_view password) override;
  Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                         std::string_view password) override;
};

// ET: Legacy's engine, etlded: console lines lose their server-time prefix
// ("   96750 ClientConnect: 0" -> "ClientConnect: 0"), the thirteen-character
// cvar list, the five-column status table whose names end in an added "^7"
// (removed here), and a request budget learnt from sv_protect.
class ETLegacyClient final : public EngineClient {
 public:
  // A fresh Client with kETLegacyClientOptions.
  ETLegacyClient();
  explicit ETLegacyClient(std::shared_ptr<Client> client);

  std::string ConsoleLine(std::string_view line) const override;
  Result<InfoMap> Cvars(const Context& ctx, std::string_view address,
                        std::string_view password) override;
  Result<std::string> Rcon(const Context& ctx, std::string_view address, std::string_view password,
                           std::string_view command) override;
  Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                         std::string_view password) override;

 private:
  // Rcon without telling the observer: the requests of one operation.
  Result<std::string> paced(const Context& ctx, std::string_view address, std::string_view password,
                            std::string_view command);
};

}  // namespace zarvo::etproto
