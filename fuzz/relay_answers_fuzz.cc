// Reads any bytes as each of the relay's answers. What decodes is written
// back as the relay writes it and read again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "relay/client.h"

namespace {

using Json = nlohmann::json;
using zarvo::Result;
using zarvo::bans::RelayBan;

std::string dump(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::strict); }

Json banJSON(const RelayBan& ban) {
  Json j = {{"ip", zarvo::ipString(ban.IP)}, {"reason", ban.Reason}, {"at", ban.At}};
  if (ban.Until) j["until"] = *ban.Until;
  return j;
}

void checkServer(std::string_view text) {
  Result<zarvo::relay::Server> server = zarvo::relay::decodeServer(text);
  if (!server) return;
  Json j = {{"port", server->Port}, {"public", server->Public}, {"upstream", server->Upstream},
            {"name", server->Name}, {"since", server->Since},   {"alive", server->Alive}};
  Result<zarvo::relay::Server> again = zarvo::relay::decodeServer(dump(j));
  if (!again || !(*again == *server)) std::abort();
}

void checkBans(std::string_view text) {
  Result<RelayBan> one = zarvo::relay::decodeBan(text);
  if (one) {
    Result<RelayBan> again = zarvo::relay::decodeBan(dump(banJSON(*one)));
    if (!again || !(*again == *one)) std::abort();
  }
  Result<std::vector<RelayBan>> list = zarvo::relay::decodeBans(text);
  if (!list) return;
  Json j = Json::array();
  for (const RelayBan& ban : *list) {
    j.push_back(banJSON(ban));
  }
  Result<std::vector<RelayBan>> again = zarvo::relay::decodeBans(dump(j));
  if (!again || *again != *list) std::abort();
}

void checkSessions(std::string_view text) {
  Result<std::map<uint16_t, std::string>> sessions = zarvo::relay::decodeSessions(text);
  if (!sessions) return;
  Json j = Json::array();
  for (const auto& [port, client] : *sessions) j.push_back({{"port", port}, {"client", client}});
  Result<std::map<uint16_t, std::string>> again = zarvo::relay::decodeSessions(dump(j));
  if (!again || *again != *sessions) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  checkServer(text);
  checkBans(text);
  checkSessions(text);
  return 0;
}
