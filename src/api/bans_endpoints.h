// The bans and relay group: the merged ban list, lifting a ban, and the
// relay front's settings and health, set, reset, turned on and off through
// the relay switch. Private to the API.
#pragma once

#include <memory>

#include "api/endpoints.h"

namespace zarvo::api {

// A ban as the API shows it, with the players the address book (null:
// none) last saw at its address.
nlohmann::ordered_json banView(const bans::Entry& entry, const addrbook::Addresses* addresses);

class BanEndpoints {
 public:
  BanEndpoints(const Config& cfg, const Common& common);
  BanEndpoints(const BanEndpoints&) = delete;
  BanEndpoints& operator=(const BanEndpoints&) = delete;

  void addRoutes(Router& router) const;

 private:
  // Guards.
  bool withBans(Call& call) const;
  bool withRelayConfig(Call& call) const;

  void bans(Call& call) const;
  void unban(Call& call) const;
  void relaySetup(Call& call) const;
  void setRelay(Call& call) const;
  void resetRelay(Call& call) const;
  void enableRelay(Call& call) const;
  void disableRelay(Call& call) const;
  // The relay's settings and a fresh check of its health.
  nlohmann::ordered_json relayView(const Call& call) const;
  // Answers a relay switch change: its error through the relay error
  // mapping, or 200 with a fresh view.
  void relayChanged(Call& call, const zarvo::Status& changed) const;

  const Common& common_;
  const std::shared_ptr<bans::Bans> bans_;                   // may be null
  const std::shared_ptr<addrbook::Addresses> addresses_;     // may be null
  const std::shared_ptr<relay::Configurable> relay_config_;  // may be null
};

}  // namespace zarvo::api
