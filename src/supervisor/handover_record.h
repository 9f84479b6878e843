// The record one zarvo copy hands the next at a handover: the supervisor's
// state, the two passwords and the numbers of the descriptors passed on,
// and its JSON form.
//
//   std::string text = supervisor::encodeHandover(record);
//   Result<supervisor::HandoverRecord> back = supervisor::decodeHandover(text);
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "supervisor/supervisor.h"

namespace zarvo::supervisor {

// What one copy passes to the next: the supervisor's state, the two
// passwords, and the numbers of the descriptors passed on (-1 for none).
struct HandoverRecord {
  Handoff Supervisor;
  std::string RconPassword;
  std::string LockPassword;
  int Listener = -1;
  int Stdin = -1;
  int Output = -1;

  bool operator==(const HandoverRecord&) const = default;
};

// The record as one JSON object: "supervisor" {"pid", "started_at" (RFC 3339
// with nanoseconds; the zero time as "0001-01-01T00:00:00Z"), "want_running",
// "restarts", "last_exit", "log_file", "cvars", "partial" (standard base64
// with padding); the last four left out when empty}, "rcon_password",
// "lock_password", "listener", "stdin", "output".
std::string encodeHandover(const HandoverRecord& record);
// Reads encode's form back. Errors name the key that is missing or wrong.
Result<HandoverRecord> decodeHandover(std::string_view text);

}  // namespace zarvo::supervisor
