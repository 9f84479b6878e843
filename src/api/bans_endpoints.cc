/*
 * Answers the ban and relay requests with JSON. A request passes its route's guard, which requires
 * the manager that the handler then uses without a null check; the handler calls that manager and
 * writes a view, an empty 204 or a mapped error. Relay changes share one ending that reads the
 * setup back and builds the same view a plain GET gives, so the reply shows the state after the
 * change, not an echo of the request. A change is logged only once its manager has accepted it,
 * before the reply is written.
 */
#include "api/bans_endpoints.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "api/errors.h"
#include "api/list.h"
#include "base/netaddr.h"
#include "base/redact.h"
#include "base/text.h"

namespace zarvo::api {

using Json = nlohmann::ordered_json;

namespace {

// The relay's record of this server; its name is not shown.
Json serverView(const relay::Server& server) {
  Json j = Json::object();
  j["port"] = server.Port;
  j["public"] = server.Public;
  j["upstream"] = server.Upstream;
  // Since counts seconds from the Unix epoch: 1714560000 is shown as 2024-05-01T10:40:00Z.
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

// Keeps a reference to common, which must outlive this object; the managers are shared, so they
// stay alive with it.
BanEndpoints::BanEndpoints(const Config& cfg, const Common& common)
    : common_(common), bans_(cfg.Bans), addresses_(cfg.Addresses), relay_config_(cfg.RelayConfig) {}

void BanEndpoints::addRoutes(Router& router) const {
  using E = BanEndpoints;
  // The guard has to match the pointer the handler dereferences: with kRelay on a ban route, a
  // null bans_ would be used unchecked.
  static constexpr auto kBans = &E::withBans;
  static constexpr auto kRelay = &E::withRelayConfig;
  common_.add(router, *this,
              {
                  {"GET /api/v1/bans", kSignedIn, &E::bans, kBans},
                  {"DELETE /api/v1/bans/{ip}", kSignedIn, &E::unban, kBans},

                  {"GET /api/v1/relay", kSignedIn, &E::relaySetup, kRelay},
                  {"PUT /api/v1/relay", kSignedIn, &E::setRelay, kRelay},
                  {"DELETE /api/v1/relay", kSignedIn, &E::resetRelay, kRelay},
                  {"POST /api/v1/relay/enable", kSignedIn, &E::enableRelay, kRelay},
                  {"POST /api/v1/relay/disable", kSignedIn, &E::disableRelay, kRelay},
              });
}

bool BanEndpoints::withBans(Call& call) const { return setUp(call, bans_ != nullptr, "bans"); }

bool BanEndpoints::withRelayConfig(Call& call) const {
  return setUp(call, relay_config_ != nullptr, "relay settings");
}

Json banView(const bans::Entry& entry, const addrbook::Addresses* addresses) {
  const bans::Record& record = entry.Record;
  std::string ip = ipString(record.IP);
  Json j = Json::object();
  j["ip"] = ip;
  // Empty guid, name and by are left out of the object, while an empty reason is still written.
  if (!record.GUID.empty()) j["guid"] = record.GUID;
  if (!record.Name.empty()) j["name"] = record.Name;
  j["reason"] = record.Reason;
  if (!record.By.empty()) j["by"] = record.By;
  j["at"] = record.At;
  j["until"] = record.Until;
  j["game"] = entry.Game;
  // Three answers are possible: true, false, and null when the entry does not say. For enforced
  // below, null counts as not held on the relay.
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
  if (addresses) {
    // The lookup uses the same text form of the address that is shown as ip.
    for (const auto& [guid, seen] : addresses->Known(ip)) {
      players.push_back(Json{{"guid", guid}, {"name", seen.Name}});
    }
  }
  j["players"] = std::move(players);
  return j;
}

void BanEndpoints::bans(Call& call) const {
  // A side that could not be read does not fail the request: its error goes into meta beside the
  // entries, still with status 200.
  bans::List list = bans_->List(call.ctx);
  Json results = Json::array();
  for (const bans::Entry& entry : list.Entries) results.push_back(banView(entry, addresses_.get()));
  Json meta = Json::object();
  meta["game"] = list.HasGame;
  meta["game_error"] = list.GameError;
  meta["relay"] = list.HasRelay;
  meta["relay_error"] = list.RelayError;
  writeJSON(call.res, 200, page(std::move(results), std::move(meta)));
}

void BanEndpoints::unban(Call& call) const {
  std::optional<IP> ip = parseIP(call.param("ip"));
  if (!ip) return writeError(call.res, 400, "not an IP address");
  if (zarvo::Status lifted = bans_->Unban(call.ctx, *ip); !lifted) {
    return writeError(call.res, Failed::kBans, lifted.error());
  }
  common_.log().info("unban", {{"ip", ipString(*ip)}, {"by", common_.by(call)}});
  writeNoContent(call.res);
}

Json BanEndpoints::relayView(const Call& call) const {
  relay::Setup setup = relay_config_->Setup();
  // These defaults are the whole answer when no URL is set. The branches below replace only what
  // they learn, so a relay that is off keeps a null server, a null sync and zero latency.
  std::string state = "none";
  Json server = nullptr;
  std::string error;
  int64_t latency_ms = 0;
  Json sync = nullptr;
  Time checked_at = Time(common_.now());
  if (!setup.URL.empty()) {
    if (setup.Off) {
      state = "off";
    } else {
      // The route's guard covers only relay_config_, so bans_ may be null here. A zero At means no
      // sync has happened yet, and sync stays null.
      if (bans_) {
        bans::Sync last = bans_->LastSync();
        if (!last.At.isZero()) sync = syncView(last);
      }
      relay::Health check = relay_config_->Check(call.ctx);
      if (check.Err) {
        state = "error";
        error = check.Err->message();
      } else {
        state = "ok";
        // The cast cuts the fraction off: 41999 microseconds become 41 ms.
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

void BanEndpoints::relaySetup(Call& call) const { writeJSON(call.res, 200, relayView(call)); }

// A 200 means the change was accepted, not that the relay answers: the fresh check can still put
// "error" in state.
void BanEndpoints::relayChanged(Call& call, const zarvo::Status& changed) const {
  if (!changed) return writeRelayError(call.res, changed.error());
  writeJSON(call.res, 200, relayView(call));
}

void BanEndpoints::setRelay(Call& call) const {
  std::string url, token, game_addr;
  int port = 0;
  // On failure readBody has already written the 400, so nothing more may be sent. Fields missing
  // from the body keep the values set above, such as port 0.
  if (!readBody(call,
                R"({"url": "http://<tunnel address>:<port>", "token": "...", "port": 27960, )"
                R"("game_addr": ""})",
                {{"url", &url}, {"token", &token}, {"port", &port}, {"game_addr", &game_addr}})) {
    return;
  }
  // Only surrounding blanks are removed here; empty values and port 0 go on to Set, which decides
  // whether they are acceptable.
  relay::Settings settings{.URL = std::string(trimSpace(url)),
                           .Token = std::string(trimSpace(token)),
                           .Port = port,
                           .GameAddr = std::string(trimSpace(game_addr))};
  zarvo::Status set = relay_config_->Set(call.ctx, settings);
  // The token stays out of the log.
  if (set)
    common_.log().info("relay set", {{"url", redactText(settings.URL)}, {"by", common_.by(call)}});
  relayChanged(call, set);
}

void BanEndpoints::resetRelay(Call& call) const {
  zarvo::Status reset = relay_config_->Reset(call.ctx);
  if (reset) common_.log().info("relay reset", {{"by", common_.by(call)}});
  relayChanged(call, reset);
}

void BanEndpoints::enableRelay(Call& call) const {
  // Both switches log the same message, told apart by its "on" field.
  zarvo::Status enabled = relay_config_->Enable(call.ctx, true);
  if (enabled)
    common_.log().info("relay turned on or off", {{"on", true}, {"by", common_.by(call)}});
  relayChanged(call, enabled);
}

void BanEndpoints::disableRelay(Call& call) const {
  zarvo::Status disabled = relay_config_->Enable(call.ctx, false);
  if (disabled)
    common_.log().info("relay turned on or off", {{"on", false}, {"by", common_.by(call)}});
  relayChanged(call, disabled);
}

}  // namespace zarvo::api
