// Telling the service manager (systemd) how the service is, as a unit of
// Type=notify expects: one datagram a state on the Unix socket named by
// $NOTIFY_SOCKET ("READY=1", "RELOADING=1", "STOPPING=1", "WATCHDOG=1").
// Without $NOTIFY_SOCKET every call does nothing and succeeds, so the
// program runs the same from a shell.
//
//   notify::Notifier notifier = notify::Notifier::fromEnvironment(getenv);
//   ... the API listens ...
//   (void)notifier.ready();
//   if (notifier.watchdogInterval() > Duration::zero()) ... ping() that often
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/error.h"

namespace zarvo::notify {

class Notifier {
 public:
  // A notifier that tells nobody.
  Notifier() = default;
  // Tells the socket at `socket`: a file path, or "@name" for a name in
  // the abstract namespace. `watchdog` is the manager's watchdog limit;
  // zero for none.
  Notifier(std::string socket, Duration watchdog);

  // From $NOTIFY_SOCKET and $WATCHDOG_USEC (ignored when $WATCHDOG_PID
  // names another process than `pid`). A value that does not read is
  // taken as absent.
  static Notifier fromEnvironment(
      const std::function<std::optional<std::string>(const char*)>& getenv, int pid);

  bool enabled() const { return !socket_.empty(); }

  // "READY=1": the service serves (also after a reload, failed or not).
  [[nodiscard]] Status ready() const;
  // "RELOADING=1" with the monotonic clock's time: a handover begins.
  [[nodiscard]] Status reloading() const;
  // "STOPPING=1": the service is shutting down.
  [[nodiscard]] Status stopping() const;
  // "WATCHDOG=1": the loop that would hang is alive.
  [[nodiscard]] Status ping() const;

  // How often ping is due: half of the watchdog limit; zero without a
  // watchdog or a socket.
  Duration watchdogInterval() const;

  // Sends `state` (lines "KEY=VALUE") as one datagram. Errors: the
  // socket's ("notify <socket>: ...").
  [[nodiscard]] Status send(std::string_view state) const;

 private:
  std::string socket_;
  Duration watchdog_{};
};

}  // namespace zarvo::notify
