/*
 * Turns the JSON texts the relay sends into the client's value types. Each public decode function
 * passes its text and a reader to readJSON, which parses the text and, if that succeeds, lets the
 * reader check the shape and build the value. The readers share no state, and the first error ends
 * the decode, so a caller gets a complete value or an error, never a half-filled one.
 */
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "base/jsonfield.h"
#include "relay/client.h"

namespace zarvo::relay {

namespace {

using Json = nlohmann::json;

Result<Server> serverOf(const Json& j) {
  if (!j.is_object()) return failf("want a JSON object");
  JsonFields fields(j, "");
  Server server;
  // Each read runs only if the ones before it succeeded, so s ends up holding the first error.
  Status s = fields.read("port", server.Port);
  if (s) s = fields.read("public", server.Public);
  if (s) s = fields.read("upstream", server.Upstream);
  if (s) s = fields.read("name", server.Name);
  if (s) s = fields.read("since", server.Since);
  if (s) s = fields.read("alive", server.Alive);
  if (!s) return fail(s.error());
  return server;
}

Result<bans::RelayBan> banOf(const Json& j, std::string where) {
  if (!j.is_object()) return failf("want a JSON object");
  JsonFields fields(j, std::move(where));
  std::string ip;
  if (Status s = fields.read("ip", ip); !s) return fail(s.error());
  std::optional<IP> address = parseIP(ip);
  if (!address) return failf("ip {:?}: not an IP address", ip);
  bans::RelayBan ban{.IP = *address, .Reason = "", .At = 0, .Until = std::nullopt};
  Status s = fields.read("reason", ban.Reason);
  if (s) s = fields.read("at", ban.At);
  // emplace() gives Until a value for read to fill, so it must run only when the member is found;
  // otherwise a ban without an end would carry a default one.
  if (s && fields.find("until") != nullptr) s = fields.read("until", ban.Until.emplace());
  if (!s) return fail(s.error());
  return ban;
}

Result<std::vector<bans::RelayBan>> bansOf(const Json& j) {
  std::vector<bans::RelayBan> list;
  if (j.is_null()) return list;
  if (!j.is_array()) return failf("want a JSON array");
  for (size_t i = 0; i < j.size(); ++i) {
    Result<bans::RelayBan> ban = banOf(j[i], fmt::format("[{}]", i));
    // One bad element fails the whole list, so no ban is dropped silently.
    if (!ban) return fail(ban.error());
    list.push_back(std::move(*ban));
  }
  return list;
}

Result<std::map<uint16_t, std::string>> sessionsOf(const Json& j) {
  std::map<uint16_t, std::string> clients;
  if (j.is_null()) return clients;
  if (!j.is_array()) return failf("want a JSON array");
  for (size_t i = 0; i < j.size(); ++i) {
    if (!j[i].is_object()) return failf("[{}]: want a JSON object", i);
    JsonFields fields(j[i], fmt::format("[{}]", i));
    int64_t port = 0;
    std::string client;
    Status s = fields.read("port", port);
    if (s) s = fields.read("client", client);
    if (!s) return fail(s.error());
    // The port is read into 64 bits so that this check sees the number as sent: cast straight to
    // uint16_t, 65537 would become 1 and name another session.
    if (port < 0 || port > 65535) return failf("session port {}: want 0-65535", port);
    // If a port occurs twice, the later entry replaces the earlier one.
    clients[static_cast<uint16_t>(port)] = std::move(client);
  }
  return clients;
}

// The JSON value of the text read by `read`.
template <typename T>
Result<T> readJSON(std::string_view text, Result<T> (*read)(const Json&)) {
  Result<Json> j = parseJSON(text);
  if (!j) return fail(j.error());
  return read(*j);
}

// Gives banOf the one-parameter signature that readJSON's function pointer needs; a single ban has
// no list position to pass on.
Result<bans::RelayBan> oneBanOf(const Json& j) { return banOf(j, ""); }

}  // namespace

Result<Server> decodeServer(std::string_view text) { return readJSON(text, serverOf); }

Result<bans::RelayBan> decodeBan(std::string_view text) { return readJSON(text, oneBanOf); }

Result<std::vector<bans::RelayBan>> decodeBans(std::string_view text) {
  return readJSON(text, bansOf);
}

Result<std::map<uint16_t, std::string>> decodeSessions(std::string_view text) {
  return readJSON(text, sessionsOf);
}

}  // namespace zarvo::relay
