#include "relay/configurable.h"

#include <nlohmann/json.hpp>

namespace zarvo::relay {

void to_json(nlohmann::ordered_json& j, const Setup& setup) {
  j = nlohmann::ordered_json::object();
  j["url"] = setup.URL;
  j["source"] = setup.Source;
  j["editable"] = setup.Editable;
  j["flags"] = setup.Flags;
  j["port"] = setup.Port;
  j["game_addr"] = setup.GameAddr;
  j["off"] = setup.Off;
}

}  // namespace zarvo::relay
