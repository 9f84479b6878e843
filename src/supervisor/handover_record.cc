/*
 * Writes a HandoverRecord as one line of JSON and reads it back. Encoding fills an ordered JSON
 * object, so the keys come out in the order they are set. Decoding goes through JsonFields, whose
 * prefix puts the path of a bad key into the error, and hands the nested parts to helpers. The
 * steps are chained on a status: the first failure ends the decoding and the half-filled record is
 * dropped.
 */
#include "supervisor/handover_record.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/base64.h"
#include "base/jsonfield.h"
#include "base/jsontime.h"
#include "base/rfc3339.h"

namespace zarvo::supervisor {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// Fills the last group up to four characters: 10 bytes encode to 14, so (4 - 2) % 4 adds two '='.
// The outer % 4 turns 4 into 0 when the length already fits.
std::string base64Padded(std::string_view bytes) {
  std::string text = encodeBase64(bytes, Base64Alphabet::kStandard);
  text.append((4 - text.size() % 4) % 4, '=');
  return text;
}

std::optional<std::string> decodeBase64Padded(std::string_view text) {
  // Text with its padding cut off is refused here. Empty text passes with nothing to strip; at
  // most two '=' are taken off, and a third is left for decodeBase64 to judge.
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  return decodeBase64(text.substr(0, text.size() - pad), Base64Alphabet::kStandard);
}

Result<Exit> decodeExit(const Json& j) {
  if (!j.is_object()) return failf("last_exit: want an object");
  JsonFields fields(j, "last_exit");
  Exit e;
  // j is const, and operator[] on a const object must not be given an absent key. An absent "at"
  // goes on as null, so parseJSONTime decides both cases.
  Result<Time> at = parseJSONTime(j.contains("at") ? j["at"] : Json());
  if (!at) return fail(wrap(at.error(), "{}", fields.name("at")));
  e.At = *at;
  zarvo::Status s = fields.require("code", e.Code);
  if (s) s = fields.read("signal", e.Signal);
  if (s) s = fields.require("uptime", e.Uptime);
  if (!s) return fail(s.error());
  return e;
}

zarvo::Status readCvars(const JsonFields& fields, std::map<std::string, std::string>& out) {
  const Json* cvars = fields.find("cvars");
  if (cvars == nullptr) return {};
  if (!cvars->is_object()) return fail(fields.error("cvars", "want an object"));
  JsonFields each(*cvars, fields.name("cvars"));
  for (const auto& [name, value] : cvars->items()) {
    // out[name] adds the entry before its value is checked, so a bad value leaves an entry behind;
    // decodeHandoff then drops the whole Handoff.
    if (zarvo::Status s = each.require(name, out[name]); !s) return s;
  }
  return {};
}

zarvo::Status readStartedAt(const JsonFields& fields, Time& out) {
  std::string text;
  if (zarvo::Status s = fields.require("started_at", text); !s) return s;
  Result<Time> at = parseRFC3339(text);
  if (!at) return fail(wrap(at.error(), "{}", fields.name("started_at")));
  out = *at;
  return {};
}

zarvo::Status readPartial(const JsonFields& fields, std::string& out) {
  std::string text;
  if (zarvo::Status s = fields.read("partial", text); !s) return s;
  std::optional<std::string> bytes = decodeBase64Padded(text);
  if (!bytes) return fail(fields.error("partial", "not base64"));
  out = std::move(*bytes);
  return {};
}

Result<Handoff> decodeHandoff(const Json& j) {
  if (!j.is_object()) return failf("supervisor: want an object");
  // The empty prefix makes errors read "pid: ...", not "supervisor.pid: ...".
  JsonFields fields(j, "");
  Handoff h;
  zarvo::Status s = fields.require("pid", h.PID);
  if (s) s = readStartedAt(fields, h.StartedAt);
  if (s) s = fields.require("want_running", h.WantRunning);
  if (s) s = fields.require("restarts", h.Restarts);
  if (!s) return fail(s.error());
  if (const Json* last_exit = fields.find("last_exit")) {
    Result<Exit> last = decodeExit(*last_exit);
    if (!last) return fail(last.error());
    h.LastExit = *last;
  }
  s = fields.read("log_file", h.LogFile);
  if (s) s = readCvars(fields, h.Cvars);
  if (s) s = readPartial(fields, h.Partial);
  if (!s) return fail(s.error());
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
  // Partial may hold any bytes, and dump() throws on a string that is not UTF-8, so it travels as
  // base64.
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
  Result<Json> j = parseJSON(text);
  if (!j) return fail(wrap(j.error(), "not JSON"));
  if (!j->is_object()) return failf("want an object");
  JsonFields fields(*j, "");
  const Json* sup = fields.find("supervisor");
  if (sup == nullptr) return fail(fields.error("supervisor", "missing"));
  HandoverRecord record;
  Result<Handoff> h = decodeHandoff(*sup);
  if (!h) return fail(h.error());
  record.Supervisor = std::move(*h);
  // These five keys must be present even when they hold "" or -1, so the encoder writes them
  // unconditionally.
  zarvo::Status s = fields.require("rcon_password", record.RconPassword);
  if (s) s = fields.require("lock_password", record.LockPassword);
  if (s) s = fields.require("listener", record.Listener);
  if (s) s = fields.require("stdin", record.Stdin);
  if (s) s = fields.require("output", record.Output);
  if (!s) return fail(s.error());
  return record;
}

}  // namespace zarvo::supervisor
