/*
 * Compares the running process with what a launch would use now: its command line from the first
 * "+" argument on against the current options' arguments, then the files it maps against those on
 * disk.
 */
#include "restart/checker.h"

#include <algorithm>

namespace zarvo::restart {

namespace {

// The value after the first "+set omnibot_enable" pair, when the triple is
// whole.
std::optional<std::string_view> omnibotValue(std::span<const std::string> args) {
  // Adding to i, not subtracting from size(), keeps the unsigned bound from wrapping when there
  // are fewer than two arguments.
  for (size_t i = 0; i + 2 < args.size(); ++i) {
    if (args[i] == "+set" && args[i + 1] == "omnibot_enable") return args[i + 2];
  }
  return std::nullopt;
}

}  // namespace

std::optional<Reason> launchChanges(std::span<const std::string> running,
                                    std::span<const std::string> wanted) {
  if (std::ranges::equal(running, wanted)) return std::nullopt;
  std::optional<std::string_view> was = omnibotValue(running);
  std::optional<std::string_view> now = omnibotValue(wanted);
  // A missing value is nullopt, which equals neither string, so it falls through to
  // options_changed.
  if (was == "0" && now == "1") return Reason{"omnibot_installed", ""};
  if (was == "1" && now == "0") return Reason{"omnibot_removed", ""};
  return Reason{"options_changed", ""};
}

std::vector<Reason> Checker::RestartNeeded() {
  supervisor::Status st = status_();
  if (st.State != supervisor::State::kRunning || st.PID == 0) return {};
  std::vector<Reason> reasons;
  if (Result<std::vector<std::string>> cmdline = proc_->Cmdline(st.PID)) {
    auto first =
        std::ranges::find_if(*cmdline, [](const std::string& a) { return a.starts_with('+'); });
    std::vector<std::string> running(first, cmdline->end());
    std::vector<std::string> wanted = options_().Args();
    if (std::optional<Reason> changed = launchChanges(running, wanted)) {
      reasons.push_back(*changed);
    }
  }
  // Runs even when the command line could not be read, so that file reasons are not lost with it.
  for (std::string& path : proc_->Replaced(st.PID).Paths) {
    reasons.push_back(Reason{"file_updated", std::move(path)});
  }
  return reasons;
}

}  // namespace zarvo::restart
