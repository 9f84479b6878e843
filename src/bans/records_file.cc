/*
 * Turns the tables into the JSON text of the records file and back. encodeTables builds the
 * document from per-entry encoders; decodeTables parses the text and hands the elements of `bans`
 * and `lifted`, with their place such as bans[2], to the matching decoder. Decoding stops at the
 * first error and returns it without tables, so a file is taken whole or not at all. The two
 * directions must agree on key names and on what a missing key means.
 */
#include "bans/records_file.h"

#include <nlohmann/json.hpp>

#include "base/jsonfield.h"
#include "base/rfc3339.h"

namespace zarvo::bans {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

OrderedJson encodeRecord(const Record& r) {
  OrderedJson j = OrderedJson::object();
  j["ip"] = ipString(r.IP);
  if (!r.GUID.empty()) j["guid"] = r.GUID;
  if (!r.Name.empty()) j["name"] = r.Name;
  if (!r.Reason.empty()) j["reason"] = r.Reason;
  if (!r.By.empty()) j["by"] = r.By;
  j["at"] = formatRFC3339(r.At);
  if (!r.Until.isZero()) j["until"] = formatRFC3339(r.Until);
  // Written even when false, unlike the optional keys around it.
  j["in_game"] = r.InGame;
  if (!r.Mods.empty()) j["mods"] = r.Mods;
  if (!r.GameRefused.empty()) j["game_refused"] = r.GameRefused;
  return j;
}

OrderedJson encodeLifted(const Lifted& l) {
  // A braced list of pairs that begin with a string becomes a JSON object, not an array.
  return OrderedJson{{"ip", ipString(l.IP)}, {"mods", l.Mods}};
}

Status readTime(const JsonFields& fields, const char* key, Time& out) {
  const Json* value = fields.find(key);
  // A missing key leaves `out` as the caller set it, so a ban written without `until` keeps its
  // initial zero time and stays permanent.
  if (value == nullptr) return {};
  if (!value->is_string()) return fail(fields.error(key, "want a quoted time"));
  // get_ref throws on a value of another type, so it depends on the string check above.
  Result<Time> t = parseRFC3339(value->get_ref<const std::string&>());
  if (!t) return fail(wrap(t.error(), "{}", fields.name(key)));
  out = *t;
  return {};
}

Result<IP> readIP(const JsonFields& fields) {
  std::string text;
  if (Status s = fields.require("ip", text); !s) return fail(s.error());
  std::optional<IP> ip = parseIP(text);
  if (!ip) return fail(fields.error("ip", fmt::format("want an IP address, got {:?}", text)));
  return *ip;
}

Result<Record> decodeRecord(const Json& j, const std::string& where) {
  if (!j.is_object()) return failf("{}: want an object", where);
  JsonFields fields(j, where);
  Record r;
  Result<IP> ip = readIP(fields);
  if (!ip) return fail(ip.error());
  r.IP = *ip;
  Status s = fields.read("guid", r.GUID);
  // Each read runs only while `s` holds no error, so the first bad field is the one reported and
  // the single check below is enough.
  if (s) s = fields.read("name", r.Name);
  if (s) s = fields.read("reason", r.Reason);
  if (s) s = fields.read("by", r.By);
  if (s) s = readTime(fields, "at", r.At);
  if (s) s = readTime(fields, "until", r.Until);
  if (s) s = fields.read("in_game", r.InGame);
  if (s) s = fields.read("mods", r.Mods);
  if (s) s = fields.read("game_refused", r.GameRefused);
  if (!s) return fail(s.error());
  return r;
}

Result<Lifted> decodeLifted(const Json& j, const std::string& where) {
  if (!j.is_object()) return failf("{}: want an object", where);
  JsonFields fields(j, where);
  Lifted l;
  Result<IP> ip = readIP(fields);
  if (!ip) return fail(ip.error());
  l.IP = *ip;
  Status s = fields.read("mods", l.Mods);
  if (!s) return fail(s.error());
  return l;
}

// Calls `each` with every element of the array `key` and its place
// ("bans[2]"); an absent or null array has none.
template <typename Each>
Status forEachElement(const JsonFields& top, const char* key, Each each) {
  const Json* array = top.find(key);
  if (array == nullptr) return {};
  if (!array->is_array()) return fail(top.error(key, "want an array"));
  for (size_t i = 0; i < array->size(); ++i) {
    Status s = each((*array)[i], fmt::format("{}[{}]", key, i));
    if (!s) return s;
  }
  return {};
}

}  // namespace

std::string encodeTables(const Tables& tables) {
  OrderedJson bans_json = OrderedJson::array();
  for (const auto& [ip, record] : tables.records) bans_json.push_back(encodeRecord(record));
  OrderedJson lifted_json = OrderedJson::array();
  for (const auto& [ip, entry] : tables.lifted) lifted_json.push_back(encodeLifted(entry));
  OrderedJson file = {{"bans", std::move(bans_json)}, {"lifted", std::move(lifted_json)}};
  if (!tables.relay_unbans.empty()) {
    OrderedJson unbans = OrderedJson::array();
    for (const IP& ip : tables.relay_unbans) unbans.push_back(ipString(ip));
    file["relay_unbans"] = std::move(unbans);
  }
  // Indents by two spaces and keeps characters outside ASCII as they are. `replace` writes U+FFFD
  // for bytes that are not valid UTF-8, which a player's name may contain; the default handler
  // would throw and the file would not be written.
  return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Tables> decodeTables(std::string_view text) {
  Result<Json> parsed = parseJSON(text);
  if (!parsed) return fail(parsed.error());
  const Json& top = *parsed;
  if (!top.is_object()) return failf("want a JSON object");
  JsonFields fields(top, "");
  Tables tables;
  Status s = forEachElement(fields, "bans", [&](const Json& j, const std::string& where) -> Status {
    Result<Record> r = decodeRecord(j, where);
    if (!r) return fail(r.error());
    tables.records.insert_or_assign(r->IP, std::move(*r));
    return {};
  });
  if (!s) return fail(s.error());
  s = forEachElement(fields, "lifted", [&](const Json& j, const std::string& where) -> Status {
    Result<Lifted> l = decodeLifted(j, where);
    if (!l) return fail(l.error());
    // An entry without mods also takes out an earlier one of its address: listed first with [nq]
    // and then with [], the address ends up with no entry, as Records requires of lifted_.
    if (l->Mods.empty()) {
      tables.lifted.erase(l->IP);
    } else {
      tables.lifted.insert_or_assign(l->IP, std::move(*l));
    }
    return {};
  });
  if (!s) return fail(s.error());
  if (const Json* unbans = fields.find("relay_unbans")) {
    if (!unbans->is_array()) return fail(fields.error("relay_unbans", "want an array"));
    for (size_t i = 0; i < unbans->size(); ++i) {
      const Json& item = (*unbans)[i];
      // An item that is not a string becomes nullopt and gets the same error as text that is no
      // address; get would throw on it.
      std::optional<IP> ip = item.is_string() ? parseIP(item.get<std::string>()) : std::nullopt;
      if (!ip) return failf("relay_unbans[{}]: want an IP address", i);
      // The table is a set, so an address listed twice is held once.
      tables.relay_unbans.insert(*ip);
    }
  }
  return tables;
}

}  // namespace zarvo::bans
