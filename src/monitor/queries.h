// The two questions the monitor asks the game, and their answer through
// the game client of the engine in use.
//
//   auto queries = std::make_shared<monitor::GameClientQueries>(*game_client);
//   cfg.Client = queries;
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "etproto/console.h"
#include "etproto/game_client.h"
#include "etproto/status.h"

namespace zarvo::monitor {

// Implementations must allow calls from several threads at once.
class GameQueries {
 public:
  virtual ~GameQueries() = default;

  // The server's "getstatus" answer. Errors: the client's, for instance
  // "getstatus <address>: no answer".
  virtual Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) = 0;

  // The console's "status" table over the remote console. Errors: the
  // client's, for instance "rcon <address>: bad rcon password".
  virtual Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                                 std::string_view password) = 0;
};

// The questions put to an etproto::GameClient, which must outlive this.
class GameClientQueries final : public GameQueries {
 public:
  explicit GameClientQueries(etproto::GameClient& game) : game_(game) {}

  Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) override {
    return game_.GetStatus(ctx, address);
  }
  Result<etproto::RconStatus> RconStatus(const Context& ctx, std::string_view address,
                                         std::string_view password) override {
    return game_.RconStatus(ctx, address, password);
  }

 private:
  etproto::GameClient& game_;
};

}  // namespace zarvo::monitor
