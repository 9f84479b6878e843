// The kicks on connect: a player who connects from an address the records
// ban is kicked with the ban's message, also when the game's own ban list
// could not take the ban. The ban manager holds one and hands it the
// connections the monitor announces; a thread of the serve assembly runs
// the kicks.
//
//   bans::Kicks kicks(bans::KicksConfig{.Records = &records, .Kick = kick});
//   std::jthread loop([&](std::stop_token st) { kicks.Run(ctx.withStopToken(st)); });
//   kicks.Connected(4, "203.0.113.9:27960");   // from the console's reader
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "bans/records.h"
#include "base/context.h"
#include "base/error.h"
#include "base/jsontime.h"
#include "base/log.h"
#include "base/netaddr.h"

namespace zarvo::bans {

struct KicksConfig {
  // The program's own records. Required; not owned, must outlive the kicks.
  bans::Records* Records = nullptr;
  // The wall clock; unset: the system clock.
  std::function<Time()> Now{};
  // Kicks the player of a game slot with a message; unset: nobody is
  // kicked.
  std::function<Status(const Context&, int slot, std::string_view message)> Kick{};
  // The real address of a player whose address as the game shows it
  // ("10.8.0.1:40001") is a relay's tunnel; nothing when it is not one or
  // the relay does not know it. Asked from Run only; unset: players who come
  // through a relay are checked by the relay's own ban list only.
  std::function<std::optional<IP>(const Context&, std::string_view game_address)> RealAddress{};
  // Should carry component=bans.
  zarvo::Logger Logger = zarvo::Logger::discard();
};

// The ban message: "Banned permanently" or "Banned for <time left>" ("1
// day", "3 hours", "90 minutes": the largest whole unit), then ": <reason>"
// when there is one.
std::string banMessage(const Record& record, Time now);

// Connected from any thread, Run from one.
class Kicks {
 public:
  explicit Kicks(KicksConfig cfg);
  Kicks(const Kicks&) = delete;
  Kicks& operator=(const Kicks&) = delete;

  // A client connected in `slot` from `address` as the game shows it
  // ("1.2.3.4:27960", "[2001:db8::1]:27960" or a bare address). A banned
  // address is queued for Run, and with RealAddress set any other is queued
  // for Run to look behind the relay; an address that is none is ignored.
  // Never waits for the game or the relay.
  void Connected(int slot, std::string_view address);

  // Kicks the queued players with the ban message until `ctx` ends; logs
  // "banned player kicked" with ip, slot and message, or "kick a banned
  // player" with the error.
  void Run(const Context& ctx);

 private:
  Time now() const;

  // Set at construction.
  const KicksConfig cfg_;

  std::mutex mu_;  // guards queue_
  std::condition_variable_any queued_;
  struct Queued {
    int slot;
    IP ip;                // the address the game shows
    std::string address;  // the same with its port, to ask RealAddress
  };
  std::deque<Queued> queue_;
};

}  // namespace zarvo::bans
