/*
 * Compares the dumped JSON of whole records with exact strings, which checks key order, left-out
 * keys and time format together. One test uses nearly empty records, the other filled ones.
 */
#include "masters/records.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zarvo::masters {
namespace {

using Json = nlohmann::ordered_json;

// Takes seconds since the Unix epoch; 1714564803 is 2024-05-01T12:00:03Z, the text expected below.
Time at(long long seconds) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds));
}

TEST(RecordsJSON, EmptyValuesAreLeftOutWhereTheFormSaysSo) {
  // Public, resolved, masters and checked_at are all empty or zero here and vanish, while the two
  // false flags stay.
  Report unknown;
  unknown.Error = "public address unknown";
  EXPECT_EQ(Json(unknown).dump(),
            R"({"enabled":false,"listed":false,"error":"public address unknown"})");

  // Self, name, map, mod and humans drop out; the zero counts and the false password remain.
  Server offline;
  offline.Address = "1.2.3.4:27960";
  offline.Masters = {"m:27950"};
  EXPECT_EQ(Json(offline).dump(),
            R"({"address":"1.2.3.4:27960","masters":["m:27950"],"online":false,)"
            R"("players":0,"max_players":0,"password":false})");

  // Before the first pass: both arrays empty, the time null.
  EXPECT_EQ(Json(List{}).dump(),
            R"({"meta":{"checked_at":null,"masters":[],"online":0,"players":0},"data":[]})");
}

TEST(RecordsJSON, FullRecordsInKeyOrder) {
  // Filled by position, so a change in the order of Report's fields must be followed here.
  Report report{true,
                "et.example.org:27960",
                "1.2.3.4:27960",
                true,
                {{"a:27950", true, 2, true, ""},
                 {"b:27950", false, 0, false, "getservers b:27950: no answer"}},
                at(1714564803),
                ""};
  EXPECT_EQ(
      Json(report).dump(),
      R"({"enabled":true,"public":"et.example.org:27960","resolved":"1.2.3.4:27960",)"
      R"("listed":true,"masters":[{"master":"a:27950","reachable":true,"servers":2,"listed":true},)"
      R"({"master":"b:27950","reachable":false,"servers":0,"listed":false,)"
      R"("error":"getservers b:27950: no answer"}],"checked_at":"2024-05-01T12:00:03Z"})");

  Details details;
  // Humans is 0 but set, so the output has "humans":0, unlike the offline server above.
  details.Server = {"1.2.3.4:27960", {"a:27950"}, true, true, "Wolf", "oasis",
                    "etmain",        1,           0,    20,   false};
  // The second player has no team, so its object ends at "ping".
  details.Players = {{"Red", "^1Red", 5, 40, etproto::Team::kAxis},
                     {"Spec", "Spec", 0, 0, etproto::Team::kNone}};
  // Given with sv_hostname first but expected with P first: the map sorts by byte value, and
  // capital letters come before small ones.
  details.Cvars = {{"sv_hostname", "Wolf"}, {"P", "1"}};
  details.QueriedAt = at(1714564803);
  EXPECT_EQ(
      Json(details).dump(),
      R"({"server":{"address":"1.2.3.4:27960","masters":["a:27950"],"self":true,"online":true,)"
      R"("name":"Wolf","map":"oasis","mod":"etmain","players":1,"humans":0,"max_players":20,)"
      R"("password":false},"players":[{"name":"Red","name_raw":"^1Red","score":5,"ping":40,)"
      R"("team":"axis"},{"name":"Spec","name_raw":"Spec","score":0,"ping":0}],)"
      R"("cvars":{"P":"1","sv_hostname":"Wolf"},"queried_at":"2024-05-01T12:00:03Z"})");

  // Listed is set to false and therefore written, and the empty masters give [] rather than a
  // missing key.
  Meta meta{at(1714564803), "et.example.org:27960", false, {}, 3, 7};
  EXPECT_EQ(
      Json(meta).dump(),
      R"({"checked_at":"2024-05-01T12:00:03Z","public":"et.example.org:27960","listed":false,)"
      R"("masters":[],"online":3,"players":7})");
}

}  // namespace
}  // namespace zarvo::masters
