// The supervisor's state as others see it: the `Status` record that the API
// serves and the `Exit` record of the last exit, with their JSON forms.
//
//   supervisor::Status st = sup.Status();
//   nlohmann::ordered_json j = st;   // {"state":"running","pid":4242,...}
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/duration.h"
#include "base/jsontime.h"

namespace zarvo::supervisor {

enum class State {
  kStopped,   // no process; none is wanted, or the last start failed
  kRunning,   // a process runs
  kStopping,  // Stop is under way
  kBackoff,   // the process ended while wanted; a relaunch is scheduled
};

// "stopped", "running", "stopping" or "backoff".
std::string_view stateWord(State state);

// The end of a process.
struct Exit {
  Time At;             // when the exit was noticed
  int Code = -1;       // exit status 0..255, or -1 (signal, or unknown status)
  std::string Signal;  // description of the ending signal ("killed"), or empty
  std::string Uptime;  // run time in whole seconds: "0s", "45s", "2m5s", "1h0m3s"

  bool operator==(const Exit&) const = default;
};

// The Exit of a process noticed at `at` after running for `uptime`, from its
// wait status, or with code -1 when the status could not be read.
Exit exitFromWaitStatus(std::optional<int> wait_status, Time at, Duration uptime);

// The conventional lower-case description of a signal: "terminated",
// "killed", "segmentation fault"; "signal <n>" for one without a name.
std::string signalDescription(int signal);

// A duration rounded to whole seconds (halves up) as hours, minutes and
// seconds without leading zero units: "0s", "45s", "2m5s", "1h0m3s".
std::string formatUptime(Duration uptime);

struct Status {
  supervisor::State State = State::kStopped;
  int PID = 0;       // 0 when no process is held
  Time StartedAt;    // start of the held process; zero without one
  int Restarts = 0;  // relaunches made by the backoff; never reset
  std::optional<Exit> LastExit;
  std::string LastError;  // why the last launch failed; cleared at each launch
  std::string LogFile;    // path of the current console log file, or empty

  bool operator==(const Status&) const = default;
};

// JSON forms, keys in order: Exit {"at", "code", "signal" (left out when
// empty), "uptime"}; Status {"state", "pid" and "started_at" (only with a
// process), "restarts", "last_exit", "last_error", "log_file" (each left out
// when empty)}.
void to_json(nlohmann::ordered_json& j, const Exit& record);
void to_json(nlohmann::ordered_json& j, const Status& status);

}  // namespace zarvo::supervisor
