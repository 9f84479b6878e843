#include "bans/records_file.h"

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/text.h"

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
  j["in_game"] = r.InGame;
  if (!r.Mods.empty()) j["mods"] = r.Mods;
  if (!r.GameRefused.empty()) j["game_refused"] = r.GameRefused;
  return j;
}

OrderedJson encodeLifted(const Lifted& l) {
  return OrderedJson{{"ip", ipString(l.IP)}, {"mods", l.Mods}};
}

// The value of `key` in `object`, or nullptr when it is absent or null.
const Json* field(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

Error wrongType(const std::string& where, const char* key, const char* want) {
  return errorf("{}.{}: want {}", where, key, want);
}

Status readString(const Json& object, const char* key, const std::string& where, std::string& out) {
  const Json* value = field(object, key);
  if (value == nullptr) return {};
  if (!value->is_string()) return fail(wrongType(where, key, "a string"));
  out = value->get<std::string>();
  return {};
}

Status readBool(const Json& object, const char* key, const std::string& where, bool& out) {
  const Json* value = field(object, key);
  if (value == nullptr) return {};
  if (!value->is_boolean()) return fail(wrongType(where, key, "true or false"));
  out = value->get<bool>();
  return {};
}

Status readTime(const Json& object, const char* key, const std::string& where, Time& out) {
  const Json* value = field(object, key);
  if (value == nullptr) return {};
  if (!value->is_string()) return fail(wrongType(where, key, "a quoted time"));
  Result<Time> t = parseRFC3339(value->get_ref<const std::string&>());
  if (!t) return fail(wrap(t.error(), "{}.{}", where, key));
  out = *t;
  return {};
}

Status readMods(const Json& object, const std::string& where, std::vector<std::string>& out) {
  const Json* value = field(object, "mods");
  if (value == nullptr) return {};
  if (!value->is_array()) return fail(wrongType(where, "mods", "an array of strings"));
  for (const Json& mod : *value) {
    if (!mod.is_string()) return fail(wrongType(where, "mods", "an array of strings"));
    out.push_back(mod.get<std::string>());
  }
  return {};
}

Result<IP> readIP(const Json& object, const std::string& where) {
  const Json* value = field(object, "ip");
  if (value == nullptr) return failf("{}.ip: missing", where);
  if (!value->is_string()) return fail(wrongType(where, "ip", "a string"));
  const std::string& text = value->get_ref<const std::string&>();
  std::optional<IP> ip = parseIP(text);
  if (!ip) return failf("{}.ip: want an IP address, got {:?}", where, text);
  return *ip;
}

Result<Record> decodeRecord(const Json& j, const std::string& where) {
  if (!j.is_object()) return failf("{}: want an object", where);
  Record r;
  Result<IP> ip = readIP(j, where);
  if (!ip) return fail(ip.error());
  r.IP = *ip;
  Status s = readString(j, "guid", where, r.GUID);
  if (s) s = readString(j, "name", where, r.Name);
  if (s) s = readString(j, "reason", where, r.Reason);
  if (s) s = readString(j, "by", where, r.By);
  if (s) s = readTime(j, "at", where, r.At);
  if (s) s = readTime(j, "until", where, r.Until);
  if (s) s = readBool(j, "in_game", where, r.InGame);
  if (s) s = readMods(j, where, r.Mods);
  if (s) s = readString(j, "game_refused", where, r.GameRefused);
  if (!s) return fail(s.error());
  return r;
}

Result<Lifted> decodeLifted(const Json& j, const std::string& where) {
  if (!j.is_object()) return failf("{}: want an object", where);
  Lifted l;
  Result<IP> ip = readIP(j, where);
  if (!ip) return fail(ip.error());
  l.IP = *ip;
  Status s = readMods(j, where, l.Mods);
  if (!s) return fail(s.error());
  return l;
}

// Calls `each` with every element of the array `key` and its place
// ("bans[2]"); an absent or null array has none.
template <typename Each>
Status forEachElement(const Json& top, const char* key, Each each) {
  const Json* array = field(top, key);
  if (array == nullptr) return {};
  if (!array->is_array()) return failf("{}: want an array", key);
  for (size_t i = 0; i < array->size(); ++i) {
    Status s = each((*array)[i], fmt::format("{}[{}]", key, i));
    if (!s) return s;
  }
  return {};
}

// nlohmann's message without its "[json.exception.parse_error.101] " tag,
// made valid UTF-8: it quotes the bytes it stopped at.
std::string parseErrorText(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  size_t tag_end = text.find("] ");
  if (text.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
    text.remove_prefix(tag_end + 2);
  }
  return toValidUTF8(text);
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
  return file.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

Result<Tables> decodeTables(std::string_view text) {
  Json top;
  try {
    top = Json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return fail(Error(parseErrorText(e)));
  }
  if (!top.is_object()) return failf("want a JSON object");
  Tables tables;
  Status s = forEachElement(top, "bans", [&](const Json& j, const std::string& where) -> Status {
    Result<Record> r = decodeRecord(j, where);
    if (!r) return fail(r.error());
    tables.records.insert_or_assign(r->IP, std::move(*r));
    return {};
  });
  if (!s) return fail(s.error());
  s = forEachElement(top, "lifted", [&](const Json& j, const std::string& where) -> Status {
    Result<Lifted> l = decodeLifted(j, where);
    if (!l) return fail(l.error());
    if (l->Mods.empty()) {
      tables.lifted.erase(l->IP);
    } else {
      tables.lifted.insert_or_assign(l->IP, std::move(*l));
    }
    return {};
  });
  if (!s) return fail(s.error());
  if (const Json* unbans = field(top, "relay_unbans")) {
    if (!unbans->is_array()) return failf("relay_unbans: want an array");
    for (size_t i = 0; i < unbans->size(); ++i) {
      const Json& item = (*unbans)[i];
      std::optional<IP> ip = item.is_string() ? parseIP(item.get<std::string>()) : std::nullopt;
      if (!ip) return failf("relay_unbans[{}]: want an IP address", i);
      tables.relay_unbans.insert(*ip);
    }
  }
  return tables;
}

}  // namespace zarvo::bans
