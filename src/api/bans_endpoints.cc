// The bans and the relay: the merged ban list, lifting a ban, and the relay
// front's settings and health, set, reset, turned on and off through the
// relay switch.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "api/errors.h"
#include "api/impl.h"
#include "api/list.h"
#include "base/netaddr.h"
#include "base/text.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const RelaySetup& setup) {
  j = Json::object();
  j["url"] = setup.URL;
  j["source"] = setup.Source;
  j["editable"] = setup.Editable;
  j["flags"] = setup.Flags;
  j["port"] = setup.Port;
  j["game_addr"] = setup.GameAddr;
  j["off"] = setup.Off;
}

namespace {

// The relay's record of this server; its name is not shown.
Json serverView(const relay::Server& server) {
  Json j = Json::object();
  j["port"] = server.Port;
  j["public"] = server.Public;
  j["upstream"] = server.Upstream;
  j["since"] = Time(std::chrono::system_clock::time_point(std::chrono::seconds(server.Since)));
  j["alive"] = server.Alive;
  return j;
}

Json syncView(const bans::Sync& sync) {
  Json j = Json::object();
  j["at"] = sync.At;
  j["pushed"] = sync.Pushed;
  j["imported"] = sync.Imported;
  j["error"] = sync.Err;
  return j;
}

}  // namespace

Json API::Impl::banView(const bans::Entry& entry) const {
  const bans::Record& record = entry.Record;
  std::string ip = ipString(record.IP);
  Json j = Json::object();
  j["ip"] = ip;
  if (!record.GUID.empty()) j["guid"] = record.GUID;
  if (!record.Name.empty()) j["name"] = record.Name;
  j["reason"] = record.Reason;
  if (!record.By.empty()) j["by"] = record.By;
  j["at"] = record.At;
  j["until"] = record.Until;
  j["game"] = entry.Game;
  j["relay"] = entry.Relay ? Json(*entry.Relay) : Json(nullptr);
  j["source"] = entry.Source;
  // How the ban holds: in the game's list, by the program kicking whoever
  // connects from the address, on the relay.
  Json enforced = Json::array();
  if (entry.Game) enforced.push_back("game");
  if (entry.Kick) enforced.push_back("kick");
  if (entry.Relay.value_or(false)) enforced.push_back("relay");
  j["enforced"] = std::move(enforced);
  if (!record.GameRefused.empty()) j["game_refused"] = record.GameRefused;
  Json players = Json::array();
  if (cfg_.Addresses) {
    for (const auto& [guid, seen] : cfg_.Addresses->Known(ip)) {
      players.push_back(Json{{"guid", guid}, {"name", seen.Name}});
    }
  }
  j["players"] = std::move(players);
  return j;
}

void API::Impl::bans(Call& call) const {
  bans::List list = cfg_.Bans->List(call.ctx);
  Json results = Json::array();
  for (const bans::Entry& entry : list.Entries) results.push_back(banView(entry));
  Json meta = Json::object();
  meta["game"] = list.HasGame;
  meta["game_error"] = list.GameError;
  meta["relay"] = list.HasRelay;
  meta["relay_error"] = list.RelayError;
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

void API::Impl::unban(Call& call) const {
  std::optional<IP> ip = parseIP(call.param("ip"));
  if (!ip) return writeError(call.res, 400, "not an IP address");
  if (zarvo::Status lifted = cfg_.Bans->Unban(call.ctx, *ip); !lifted) {
    return writeError(call.res, is(lifted.error(), bans::ErrNotBanned) ? 404 : 502, lifted.error());
  }
  log_.info("unban", {{"ip", ipString(*ip)}, {"by", by(call)}});
  writeNoContent(call.res);
}

Json API::Impl::relayView(const Call& call) const {
  RelaySetup setup = cfg_.RelayConfig->Setup();
  std::string state = "none";
  Json server = nullptr;
  std::string error;
  int64_t latency_ms = 0;
  Json sync = nullptr;
  Time checked_at = now();
  if (!setup.URL.empty()) {
    if (setup.Off) {
      state = "off";
    } else {
      if (cfg_.Bans) {
        bans::Sync last = cfg_.Bans->LastSync();
        if (!last.At.isZero()) sync = syncView(last);
      }
      RelayCheck check = cfg_.RelayConfig->Check(call.ctx);
      if (check.Err) {
        state = "error";
        error = check.Err->message();
      } else {
        state = "ok";
        latency_ms = std::chrono::duration_cast<std::chrono::milliseconds>(check.Took).count();
        server = serverView(check.Server);
      }
    }
  }
  Json j = setup;
  j["state"] = state;
  j["server"] = std::move(server);
  j["error"] = error;
  j["latency_ms"] = latency_ms;
  j["checked_at"] = checked_at;
  j["sync"] = std::move(sync);
  return j;
}

void API::Impl::relaySetup(Call& call) const { writeJSON(call.res, 200, relayView(call)); }

void API::Impl::relayChanged(Call& call, const zarvo::Status& changed) const {
  if (!changed) return writeRelayError(call.res, changed.error());
  writeJSON(call.res, 200, relayView(call));
}

void API::Impl::setRelay(Call& call) const {
  std::string url, token, game_addr;
  int port = 0;
  if (!readBody(call,
                R"({"url": "http://<tunnel address>:<port>", "token": "...", "port": 27960, )"
                R"("game_addr": ""})",
                {{"url", &url}, {"token", &token}, {"port", &port}, {"game_addr", &game_addr}})) {
    return;
  }
  relay::Settings settings{.URL = std::string(trimSpace(url)),
                           .Token = std::string(trimSpace(token)),
                           .Port = port,
                           .GameAddr = std::string(trimSpace(game_addr))};
  zarvo::Status set = cfg_.RelayConfig->Set(call.ctx, settings);
  // The token stays out of the log.
  if (set) log_.info("relay set", {{"url", settings.URL}, {"by", by(call)}});
  relayChanged(call, set);
}

void API::Impl::resetRelay(Call& call) const {
  zarvo::Status reset = cfg_.RelayConfig->Reset(call.ctx);
  if (reset) log_.info("relay reset", {{"by", by(call)}});
  relayChanged(call, reset);
}

void API::Impl::enableRelay(Call& call) const {
  zarvo::Status enabled = cfg_.RelayConfig->Enable(call.ctx, true);
  if (enabled) log_.info("relay turned on or off", {{"on", true}, {"by", by(call)}});
  relayChanged(call, enabled);
}

void API::Impl::disableRelay(Call& call) const {
  zarvo::Status disabled = cfg_.RelayConfig->Enable(call.ctx, false);
  if (disabled) log_.info("relay turned on or off", {{"on", false}, {"by", by(call)}});
  relayChanged(call, disabled);
}

}  // namespace zarvo::api
