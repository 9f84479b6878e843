/*
 * Turns the admin records into JSON objects through one to_json overload for each record type,
 * which nlohmann's library finds by argument-dependent lookup. Each overload first replaces
 * whatever j held with an empty object, and the ordered type then keeps the keys in the order they
 * are assigned.
 */
#include "admin/records.h"

#include <nlohmann/json.hpp>

namespace zarvo::admin {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const Level& level) {
  j = Json::object();
  j["level"] = level.Level;
  j["name"] = level.Name;
  j["flags"] = level.Flags;
}

void to_json(Json& j, const User& user) {
  j = Json::object();
  j["guid"] = user.GUID;
  j["name"] = user.Name;
  j["level"] = user.Level;
}

void to_json(Json& j, const Token& token) {
  j = Json::object();
  j["text"] = token.Text;
  if (!token.Flag.empty()) j["flag"] = token.Flag;
  if (token.Denied) j["denied"] = true;
}

void to_json(Json& j, const Flag& flag) {
  j = Json::object();
  j["flag"] = flag.Flag;
  j["kind"] = flag.Kind;
  if (!flag.Commands.empty()) j["commands"] = flag.Commands;
  j["description"] = flag.Description;
}

void to_json(Json& j, const Command& command) {
  j = Json::object();
  j["name"] = command.Name;
  j["description"] = command.Description;
  j["params"] = command.Params;
}

}  // namespace zarvo::admin
