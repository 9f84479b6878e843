#include "supervisor/handover_record.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "base/base64.h"
#include "base/jsontime.h"
#include "base/rfc3339.h"

namespace zarvo::supervisor {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

std::string base64Padded(std::string_view bytes) {
  std::string text = encodeBase64(bytes, Base64Alphabet::kStandard);
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

std::optional<std::string> decodeBase64Padded(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decodeBase64(text.substr(0, text.size() - pad), Base64Alphabet::kStandard);
}

// A typed member of a JSON object, or an error naming it.
template <typename T>
Result<T> member(const Json& obj, const char* key, bool required = true) {
  auto it = obj.find(key);
  if (it == obj.end()) {
    if (!required) return T{};
    return failf("{}: missing", key);
  }
  if constexpr (std::is_same_v<T, int>) {
    if (!it->is_number_integer()) return failf("{}: want an integer", key);
    int64_t v = it->get<int64_t>();
    if (v < INT32_MIN || v > INT32_MAX) return failf("{}: out of range", key);
    return static_cast<int>(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return failf("{}: want true or false", key);
    return it->get<bool>();
  } else {
    if (!it->is_string()) return failf("{}: want a string", key);
    return it->get<std::string>();
  }
}

Result<Exit> decodeExit(const Json& j) {
  if (!j.is_object()) return failf("last_exit: want an object");
  Exit e;
  Result<Time> at = parseJSONTime(j.contains("at") ? j["at"] : Json());
  if (!at) return fail(wrap(at.error(), "last_exit.at"));
  e.At = *at;
  Result<int> code = member<int>(j, "code");
  if (!code) return fail(wrap(code.error(), "last_exit"));
  e.Code = *code;
  Result<std::string> signal = member<std::string>(j, "signal", false);
  if (!signal) return fail(wrap(signal.error(), "last_exit"));
  e.Signal = *signal;
  Result<std::string> uptime = member<std::string>(j, "uptime");
  if (!uptime) return fail(wrap(uptime.error(), "last_exit"));
  e.Uptime = *uptime;
  return e;
}

Result<Handoff> decodeHandoff(const Json& j) {
  if (!j.is_object()) return failf("supervisor: want an object");
  Handoff h;
  Result<int> pid = member<int>(j, "pid");
  if (!pid) return fail(pid.error());
  h.PID = *pid;
  Result<std::string> started = member<std::string>(j, "started_at");
  if (!started) return fail(started.error());
  Result<Time> started_at = parseRFC3339(*started);
  if (!started_at) return fail(wrap(started_at.error(), "started_at"));
  h.StartedAt = *started_at;
  Result<bool> want = member<bool>(j, "want_running");
  if (!want) return fail(want.error());
  h.WantRunning = *want;
  Result<int> restarts = member<int>(j, "restarts");
  if (!restarts) return fail(restarts.error());
  h.Restarts = *restarts;
  if (auto it = j.find("last_exit"); it != j.end()) {
    Result<Exit> last = decodeExit(*it);
    if (!last) return fail(last.error());
    h.LastExit = *last;
  }
  Result<std::string> log_file = member<std::string>(j, "log_file", false);
  if (!log_file) return fail(log_file.error());
  h.LogFile = *log_file;
  if (auto it = j.find("cvars"); it != j.end()) {
    if (!it->is_object()) return failf("cvars: want an object");
    for (const auto& [name, value] : it->items()) {
      if (!value.is_string()) return failf("cvars: {}: want a string", name);
      h.Cvars[name] = value.get<std::string>();
    }
  }
  Result<std::string> partial = member<std::string>(j, "partial", false);
  if (!partial) return fail(partial.error());
  std::optional<std::string> bytes = decodeBase64Padded(*partial);
  if (!bytes) return failf("partial: not base64");
  h.Partial = std::move(*bytes);
  return h;
}

}  // namespace

std::string encodeHandover(const HandoverRecord& record) {
  const Handoff& h = record.Supervisor;
  OrderedJson sup = OrderedJson::object();
  sup["pid"] = h.PID;
  sup["started_at"] = formatRFC3339(h.StartedAt);
  sup["want_running"] = h.WantRunning;
  sup["restarts"] = h.Restarts;
  if (h.LastExit) sup["last_exit"] = *h.LastExit;
  if (!h.LogFile.empty()) sup["log_file"] = h.LogFile;
  if (!h.Cvars.empty()) sup["cvars"] = h.Cvars;
  if (!h.Partial.empty()) sup["partial"] = base64Padded(h.Partial);
  OrderedJson j = OrderedJson::object();
  j["supervisor"] = std::move(sup);
  j["rcon_password"] = record.RconPassword;
  j["lock_password"] = record.LockPassword;
  j["listener"] = record.Listener;
  j["stdin"] = record.Stdin;
  j["output"] = record.Output;
  return j.dump();
}

Result<HandoverRecord> decodeHandover(std::string_view text) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded()) return failf("not JSON");
  if (!j.is_object()) return failf("want an object");
  HandoverRecord record;
  auto sup = j.find("supervisor");
  if (sup == j.end()) return failf("supervisor: missing");
  Result<Handoff> h = decodeHandoff(*sup);
  if (!h) return fail(h.error());
  record.Supervisor = std::move(*h);
  Result<std::string> rcon = member<std::string>(j, "rcon_password");
  if (!rcon) return fail(rcon.error());
  record.RconPassword = *rcon;
  Result<std::string> lock = member<std::string>(j, "lock_password");
  if (!lock) return fail(lock.error());
  record.LockPassword = *lock;
  for (auto [key, field] :
       {std::pair{"listener", &record.Listener}, std::pair{"stdin", &record.Stdin},
        std::pair{"output", &record.Output}}) {
    Result<int> fd = member<int>(j, key);
    if (!fd) return fail(fd.error());
    *field = *fd;
  }
  return record;
}

}  // namespace zarvo::supervisor
