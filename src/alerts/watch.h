// The event watch: turns what the supervisor, the monitor, the masters
// checker and the serve loop report into alerts, each once per episode (a
// crash loop reaching the longest backoff, an outage of answers, a loss of
// the masters' listing). The serve assembly hands its methods to those
// components as hooks.
//
//   alerts::Watch watch(sender, 12);
//   supervisor_cfg.OnRelaunch = [&](auto exit, Duration delay) {
//     watch.Relaunch(exit, delay, max_backoff); };
#pragma once

#include <mutex>
#include <optional>
#include <string_view>

#include "alerts/sender.h"
#include "base/duration.h"
#include "base/error.h"
#include "masters/records.h"
#include "supervisor/status.h"

namespace zarvo::alerts {

// Thread-safe; every method returns at once.
class Watch {
 public:
  // `unanswered` polls in a row without an answer from a running game make
  // an alert (at least 1). `sender` must outlive the watch.
  Watch(Sender& sender, int unanswered);

  // A relaunch was scheduled in `delay`, after the game ended (`exit`) or
  // after a launch failed (no exit). The ending is a crash alert; the
  // first delay to reach `max` in a row is a backoff alert.
  void Relaunch(const std::optional<supervisor::Exit>& exit, Duration delay, Duration max);

  // A poll ended: answered or not, while the game process runs or not.
  // `error` is the poll's error text.
  void Polled(bool up, bool running, std::string_view error);

  // A masters check ended: the server listed before and not now is an
  // alert. Checks that could not be made, or without a public address, say
  // nothing.
  void Masters(const masters::Report& report);

  void HandoverFailed(const Error& err);
  void PreflightFailed(const Error& err);

 private:
  Sender& sender_;
  const int unanswered_;

  std::mutex mu_;  // guards the fields below
  bool at_max_ = false;
  int missed_ = 0;  // polls in a row without an answer
  bool listed_ = false;
};

}  // namespace zarvo::alerts
