/*
 * Turns the text of a range into its enum value and length, and the records the reads return into
 * JSON. The library finds the to_json overloads by argument type, so converting a ServerHistory
 * also converts the points and maps inside it. ordered_json keeps the order of insertion, so the
 * order of the assignments is the order of the keys in the output.
 */
#include "history/records.h"

#include <nlohmann/json.hpp>

namespace zarvo::history {

using Json = nlohmann::ordered_json;

// The match is exact: "24H", "1d" or an empty text gives nullopt.
std::optional<Range> parseRange(std::string_view text) {
  if (text == "24h") return Range::k24h;
  if (text == "7d") return Range::k7d;
  if (text == "30d") return Range::k30d;
  if (text == "90d") return Range::k90d;
  return std::nullopt;
}

std::chrono::seconds rangeLength(Range range) {
  using std::chrono::hours;
  switch (range) {
    case Range::k24h:
      return hours(24);
    case Range::k7d:
      return hours(24 * 7);
    case Range::k30d:
      return hours(24 * 30);
    case Range::k90d:
      return hours(24 * 90);
  }
  // Only for a value outside the enum, which counts as a day.
  return hours(24);
}

void to_json(Json& j, const Point& p) {
  j = Json::object();
  j["at"] = p.at;
  j["humans"] = p.humans;
  j["humans_min"] = p.humans_min;
  j["humans_max"] = p.humans_max;
  j["bots"] = p.bots;
  j["up"] = p.up;
  j["map"] = p.map;
}

void to_json(Json& j, const MapPlayed& m) {
  j = Json::object();
  j["map"] = m.map;
  j["plays"] = m.plays;
  j["minutes"] = m.minutes;
  j["humans"] = m.humans;
}

void to_json(Json& j, const ServerHistory& h) {
  j = Json::object();
  j["from"] = h.from;
  j["to"] = h.to;
  j["step"] = h.step;
  j["points"] = h.points;
  j["maps"] = h.maps;
  Json days = Json::array();
  for (const auto& day : h.busiest) {
    Json hours = Json::array();
    // null stands for an hour without polls, so it is not taken for an average of 0. Its place is
    // kept, as readers find the hour by index.
    for (const std::optional<double>& v : day) hours.push_back(v ? Json(*v) : Json(nullptr));
    days.push_back(std::move(hours));
  }
  j["busiest"] = std::move(days);
}

void to_json(Json& j, const PlayerSummary& p) {
  j = Json::object();
  j["guid"] = p.guid;
  j["name"] = p.name;
  j["name_raw"] = p.name_raw;
  j["names"] = p.names;
  j["first_seen"] = p.first_seen;
  j["last_seen"] = p.last_seen;
  j["seconds"] = p.seconds;
  j["sessions"] = p.sessions;
}

void to_json(Json& j, const NameUsed& n) {
  j = Json::object();
  j["name"] = n.name;
  j["name_raw"] = n.name_raw;
  j["first_used"] = n.first_used;
  j["last_used"] = n.last_used;
  j["seconds"] = n.seconds;
}

void to_json(Json& j, const AddressUsed& a) {
  j = Json::object();
  j["ip"] = a.ip;
  j["first_seen"] = a.first_seen;
  j["last_seen"] = a.last_seen;
}

void to_json(Json& j, const SessionRecord& s) {
  j = Json::object();
  j["name_raw"] = s.name_raw;
  j["address"] = s.address;
  j["slot"] = s.slot;
  j["joined"] = s.joined;
  // A session under way has a null left. An empty team is left out altogether, while a missing
  // score stays as null.
  j["left"] = s.left ? Json(*s.left) : Json(nullptr);
  if (!s.team.empty()) j["team"] = s.team;
  j["score"] = s.score ? Json(*s.score) : Json(nullptr);
  j["seconds"] = s.seconds;
}

void to_json(Json& j, const Related& r) {
  j = Json::object();
  j["guid"] = r.guid;
  j["name_raw"] = r.name_raw;
  j["ip"] = r.ip;
  j["last_seen"] = r.last_seen;
}

}  // namespace zarvo::history
