#include "alerts/watch.h"

#include <fmt/format.h>

#include <algorithm>

namespace zarvo::alerts {

namespace {

std::string ending(const supervisor::Exit& exit) {
  std::string how =
      exit.Signal.empty() ? fmt::format("exited with code {}", exit.Code) : "ended: " + exit.Signal;
  return fmt::format("the game {} after {}", how, exit.Uptime);
}

}  // namespace

Watch::Watch(Sender& sender, int unanswered)
    : sender_(sender), unanswered_(std::max(unanswered, 1)) {}

void Watch::Relaunch(const std::optional<supervisor::Exit>& exit, Duration delay, Duration max) {
  bool reached = false;
  {
    std::lock_guard lock(mu_);
    reached = delay >= max && !at_max_;
    at_max_ = delay >= max;
  }
  if (exit) {
    sender_.Raise(kCrashed,
                  fmt::format("{}; relaunch in {}", ending(*exit), formatDuration(delay)));
  }
  if (reached) {
    sender_.Raise(kBackoffMax,
                  fmt::format("the game keeps failing: relaunches now wait the longest, {}",
                              formatDuration(max)));
  }
}

void Watch::Polled(bool up, bool running, std::string_view error) {
  bool now_missed = false;
  {
    std::lock_guard lock(mu_);
    if (up || !running) {
      missed_ = 0;
      return;
    }
    now_missed = ++missed_ == unanswered_;
  }
  if (now_missed) {
    sender_.Raise(kNotAnswering, fmt::format("the game has not answered {} polls in a row: {}",
                                             unanswered_, error));
  }
}

void Watch::Masters(const masters::Report& report) {
  if (!report.Enabled || !report.Error.empty()) return;
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    lost = listed_ && !report.Listed;
    listed_ = report.Listed;
  }
  if (lost) {
    sender_.Raise(kUnlisted,
                  fmt::format("no master server lists the server at {} any more", report.Public));
  }
}

void Watch::HandoverFailed(const Error& err) {
  sender_.Raise(kHandoverFailed, "the handover to the new program failed: " + err.message());
}

void Watch::PreflightFailed(const Error& err) {
  sender_.Raise(kPreflightFailed, "the install checks failed at start: " + err.message());
}

}  // namespace zarvo::alerts
