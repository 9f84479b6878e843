// Why the running game should be restarted: settings changed since its
// launch (its command line differs from what the current launch options
// give) and files it maps that were replaced on disk. The process view
// shows the reasons.
//
//   restart::Checker check([mods] { return mods->Options(); },
//                          [process] { return process->Status(); }, sampler);
//   std::vector<restart::Reason> reasons = check.RestartNeeded();
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "etserver/options.h"
#include "procstat/sampler.h"
#include "supervisor/status.h"

namespace zarvo::restart {

// Why the running game should be restarted to take a change: a kind
// ("options_changed", "omnibot_installed", "omnibot_removed",
// "file_updated") and, for a file, its path.
struct Reason {
  std::string kind;
  std::string file;  // empty unless a file is meant

  bool operator==(const Reason&) const = default;
};

// The check as the API's process view asks it. Safe for concurrent use.
class Check {
 public:
  virtual ~Check() = default;
  virtual std::vector<Reason> RestartNeeded() = 0;
};

// At most one reason for a game launched with the arguments `running`
// (from the first "+" one on) when the current options give `wanted`:
// none when equal; "omnibot_installed" or "omnibot_removed" when the value
// after the first "+set omnibot_enable" went from "0" to "1" or back;
// "options_changed" otherwise.
std::optional<Reason> launchChanges(std::span<const std::string> running,
                                    std::span<const std::string> wanted);

// Safe for concurrent use when its functions and the sampler are.
class Checker final : public Check {
 public:
  Checker(std::function<etserver::Options()> options, std::function<supervisor::Status()> status,
          std::shared_ptr<const procstat::Sampler> proc)
      : options_(std::move(options)), status_(std::move(status)), proc_(std::move(proc)) {}

  // None unless the game runs. Then the launch change, if any, and one
  // "file_updated" per replaced mapped file, in order. What cannot be read
  // is left out.
  std::vector<Reason> RestartNeeded() override;

 private:
  std::function<etserver::Options()> options_;
  std::function<supervisor::Status()> status_;
  std::shared_ptr<const procstat::Sampler> proc_;
};

}  // namespace zarvo::restart
