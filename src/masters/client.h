// What the masters checker needs of the outside world: the game's UDP
// queries and the resolution of the server's public address.
//
//   auto client = std::make_shared<masters::UDPClient>();   // 5 s, idle 1 s
//   Result<std::vector<std::string>> servers =
//       client->GetServers(ctx, "etmaster.idsoftware.com:27950");
//   Result<std::string> addr = masters::ResolveIPv4(ctx, "et.example.org:27960");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "etproto/client.h"
#include "etproto/status.h"

namespace zarvo::masters {

// The three out-of-band queries of the checker, with the texts and errors
// of etproto::Client. Implementations must be safe for concurrent use.
class Client {
 public:
  virtual ~Client() = default;
  // A master's server list: "a.b.c.d:port" texts, duplicates kept.
  virtual Result<std::vector<std::string>> GetServers(const Context& ctx,
                                                      std::string_view master) = 0;
  // A server's info string ("getinfo").
  virtual Result<etproto::InfoMap> GetInfo(const Context& ctx, std::string_view address) = 0;
  // A server's status ("getstatus"): info string and players.
  virtual Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) = 0;
};

// The queries over the game's UDP protocol, through an etproto::Client of
// its own. Thread-safe.
class UDPClient final : public Client {
 public:
  explicit UDPClient(etproto::ClientOptions options = etproto::kMastersClientOptions);

  Result<std::vector<std::string>> GetServers(const Context& ctx, std::string_view master) override;
  Result<etproto::InfoMap> GetInfo(const Context& ctx, std::string_view address) override;
  Result<etproto::Status> GetStatus(const Context& ctx, std::string_view address) override;

 private:
  etproto::Client client_;
};

// Resolves "host:port" to "a.b.c.d:port" within the context.
using Resolver = std::function<Result<std::string>(const Context& ctx, std::string_view address)>;

// The system's resolution, IPv4 addresses only: the host's first IPv4
// address followed by ":" and the port as given ("localhost:27960" ->
// "127.0.0.1:27960"). The look-up runs on a thread of its own so that the
// context's end is kept even when the system resolver hangs; a late answer
// is then dropped. Errors: those of splitHostPort, "lookup <host>: " and the
// resolver's text ("Name or service not known", "no IPv4 address"), or
// "lookup <host>: " and the context's error. Thread-safe.
Result<std::string> ResolveIPv4(const Context& ctx, std::string_view address);

}  // namespace zarvo::masters
