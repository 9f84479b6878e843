// Live updates: the hub that the game's console, the process, the player
// list and the ban list publish to, and that event-stream listeners
// subscribe to. It frames each event once as Server-Sent Events and hands
// the frames to the listeners' sinks, which queue them without waiting.
//
//   events::Hub hub({});
//   Status s = hub.Listen({.sink = sink, .address = "10.0.0.1", .signedIn = true,
//                          .authorized = stillIn});
//   hub.Publish("console", {{"line", "hello"}}, std::nullopt);   // signed-in only
//   std::jthread beat([&](std::stop_token s) { hub.Run(ctx.withStopToken(s)); });
//
// Every event has a number, increasing by one; the last ones are kept so
// that a listener coming back with the number it saw last gets the ones it
// missed. A listener whose sign-in ends (checked at each event and
// heartbeat) is closed, so it never sees another signed-in event.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"

namespace zarvo::events {

// The limits of listeners in all and from one address were reached.
inline const ErrorKind ErrTooMany{"too many event streams"};
inline const ErrorKind ErrTooManyFromAddress{"too many event streams from this address"};

// One Server-Sent Events frame: "id: <id>", "event: <name>", then the data
// with each of its lines (split at CR, LF or CRLF) on a "data: " line of
// its own, and an empty line. So no text in the data can end the frame or
// start another field.
std::string frame(uint64_t id, std::string_view name, std::string_view data);

// A comment frame (": <text>"), which clients ignore: the heartbeat.
std::string comment(std::string_view text);

// Where a listener's frames go. Send must not wait.
class Sink {
 public:
  virtual ~Sink() = default;
  // Takes one frame; false when the listener is gone or has fallen too
  // far behind (it is then dropped).
  virtual bool Send(std::string_view frame) = 0;
  // Ends the listener's stream.
  virtual void Close() = 0;
  // Whether the listener is still there to take frames. Cheap.
  virtual bool Open() const = 0;
  // Open(), after asking the listener's connection whether its peer is
  // still there (a system call): a peer gone then counts as gone at once,
  // without a frame sent to it. By default, Open().
  virtual bool Probe() { return Open(); }
};

struct Limits {
  // Listeners in all, and of each kind (signed-in or not) from one address.
  size_t listeners = 512;
  size_t perAddress = 64;
  // Of `listeners`, those only signed-in listeners may take: visitors,
  // from however many addresses, never keep a signed-in user or a script
  // from its stream.
  size_t reserved = 64;
  // Events kept for listeners that come back.
  size_t kept = 256;
  // Time between two heartbeats.
  Duration heartbeat = std::chrono::seconds(15);
};

struct Listener {
  std::shared_ptr<Sink> sink;
  std::string address;    // the client's address, for the per-address limit
  bool signedIn = false;  // sees the signed-in events
  // Whether the sign-in still holds; asked at each event and heartbeat of a
  // signed-in listener (unset: always).
  std::function<bool()> authorized{};
};

class Hub {
 public:
  explicit Hub(Limits limits);
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  // Subscribes the listener until its sink refuses a frame or is no longer
  // open. With `last`, the number of the last event it saw, the kept
  // events after it that it may see are sent first. Errors: ErrTooMany
  // (all the listeners, or all but the reserved ones for a visitor),
  // ErrTooManyFromAddress (as many listeners of its kind from its address);
  // listeners no longer open do not count, and before refusing, each
  // listener is probed (Sink::Probe) so that one whose peer has left
  // frees its slot at once.
  Status Listen(Listener listener, std::optional<uint64_t> last = std::nullopt);

  // Publishes an event: `data` to the signed-in listeners, `visible` (when
  // given) to the others. Returns the event's number. Never waits for a
  // listener; thread-safe.
  uint64_t Publish(std::string_view name, const nlohmann::ordered_json& data,
                   const std::optional<nlohmann::ordered_json>& visible);

  // Sends the heartbeat to every listener, closing those whose sign-in
  // ended and dropping those gone.
  void Heartbeat();
  // Heartbeats every Limits::heartbeat until the context ends.
  void Run(const Context& ctx);

  // The listeners now subscribed.
  size_t Listeners() const;

 private:
  struct Kept {
    uint64_t id;
    std::string signedIn;  // the frame for signed-in listeners
    std::string visible;   // the frame for the others; empty: none
  };
  // Requires mu_: delivers a frame to one listener; false when it is to be
  // dropped.
  static bool deliver(const Listener& l, const Kept& event);
  // Requires mu_: why `listener` may not join the listeners now, if it may
  // not.
  const ErrorKind* refusal(const Listener& listener) const;

  const Limits limits_;

  mutable std::mutex mu_;  // guards the fields below
  std::list<Listener> listeners_;
  std::deque<Kept> kept_;
  uint64_t next_ = 1;
};

}  // namespace zarvo::events
