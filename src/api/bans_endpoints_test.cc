// The bans and relay endpoints over fakes: the merged ban list, lifting a
// ban, and the relay's view, settings, reset and on/off switch with the
// relay switch's errors.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/api.h"
#include "api/testing/endpoint_fixture.h"
#include "api/testing/fakes.h"
#include "bans/relay_bans.h"
#include "base/testing/addresses.h"
#include "relay/errors.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;
using testing::kAlice;
using testing::Reply;
using testing::send;
const std::chrono::system_clock::time_point kNow{seconds(1714564800)};  // 2024-05-01T12:00:00Z

Time at(int64_t unix) { return std::chrono::system_clock::time_point(seconds(unix)); }

using zarvo::testing::ip;

// Puts the three fakes into the configuration and keeps hold of them, so a test can set their
// answers and read their calls while a handler uses them. The endpoints copy the pointers when
// they are constructed, so a test that changes cfg_ calls handler() again.
class BansEndpoints : public testing::EndpointTest {
 protected:
  BansEndpoints() {
    // The fixed clock lets checked_at be compared exactly.
    cfg_.Now = [] { return kNow; };
    cfg_.Bans = bans_;
    cfg_.RelayConfig = relay_;
    cfg_.Addresses = addresses_;
  }
  // Members are initialised before the constructor's body runs, though they are declared after it,
  // so cfg_ receives fakes that already exist.
  std::shared_ptr<testing::FakeBans> bans_ = std::make_shared<testing::FakeBans>();
  std::shared_ptr<testing::FakeRelayConfig> relay_ = std::make_shared<testing::FakeRelayConfig>();
  std::shared_ptr<testing::FakeAddresses> addresses_ = std::make_shared<testing::FakeAddresses>();
};

// The two entries are opposites: the first fills the optional fields and is held by the game and
// the relay, the second leaves them empty and is held by kicking alone.
TEST_F(BansEndpoints, ListShowsEachBanWhereItIsInForceAndWhoPlayedThere) {
  bans_->list.Entries = {
      bans::Entry{.Record = bans::Record{.IP = ip("1.2.3.4"),
                                         .GUID = "ABCDEF",
                                         .Name = "Bob",
                                         .Reason = "aimbot",
                                         .By = "alice",
                                         .At = at(1714500000),
                                         .Until = at(1714600000),
                                         .InGame = true,
                                         .Mods = {"nq"}},
                  .Game = true,
                  .Relay = true,
                  .Source = "zarvo"},
      // Made with the bearer token, until lifted, the relay's list unread;
      // the game's filter cannot hold it, the program kicks.
      bans::Entry{.Record = bans::Record{.IP = ip("2001:db8::7"),
                                         .At = at(1714400000),
                                         .GameRefused = "addip: IPv4 addresses only"},
                  .Game = false,
                  .Relay = std::nullopt,
                  .Source = "zarvo",
                  .Kick = true},
  };
  // The relay is present and its list failed, which must show up in meta without costing the reply
  // its entries or its 200.
  bans_->list.HasGame = true;
  bans_->list.HasRelay = true;
  bans_->list.RelayError = "tunsko: GET /bans: 502 bad gateway";
  addresses_->entries = {{"ABCDEF", {.Address = "1.2.3.4", .Name = "Bob", .SeenAt = at(1)}},
                         {"FEDCBA", {.Address = "1.2.3.4", .Name = "Bobby", .SeenAt = at(2)}},
                         {"999999", {.Address = "1.2.3.40", .Name = "Eve", .SeenAt = at(3)}}};
  // Objects of ordered_json compare in key order, so the keys stand here in the order banView adds
  // them. InGame and Mods were set on the record and have no key in the view.
  Json first = {{"ip", "1.2.3.4"},
                {"guid", "ABCDEF"},
                {"name", "Bob"},
                {"reason", "aimbot"},
                {"by", "alice"},
                {"at", "2024-04-30T18:00:00Z"},
                {"until", "2024-05-01T21:46:40Z"},
                {"game", true},
                {"relay", true},
                {"source", "zarvo"},
                {"enforced", {"game", "relay"}},
                {"players",
                 {{{"guid", "ABCDEF"}, {"name", "Bob"}}, {{"guid", "FEDCBA"}, {"name", "Bobby"}}}}};
  // The empty guid, name and by are missing altogether, the empty reason stays as a string, and
  // the unset Until and Relay become null.
  Json second = {{"ip", "2001:db8::7"},
                 {"reason", ""},
                 {"at", "2024-04-29T14:13:20Z"},
                 {"until", nullptr},
                 {"game", false},
                 {"relay", nullptr},
                 {"source", "zarvo"},
                 {"enforced", {"kick"}},
                 {"game_refused", "addip: IPv4 addresses only"},
                 {"players", Json::array()}};
  Json meta = {{"game", true},
               {"game_error", ""},
               {"relay", true},
               {"relay_error", "tunsko: GET /bans: 502 bad gateway"}};

  Reply r = send(handler(), "GET", "/api/v1/bans", kAlice);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), Json({{"count", 2},
                            {"next", nullptr},
                            {"previous", nullptr},
                            {"results", {first, second}},
                            {"meta", meta}}));

  // Without an address book nobody is listed, still as a list.
  cfg_.Addresses = nullptr;
  // Only players differs from the first reply, so the rest of the expected entry is used again.
  first["players"] = Json::array();
  Reply without = send(handler(), "GET", "/api/v1/bans", kAlice);
  EXPECT_EQ(without.json()["results"], Json({first, second}));
}

// Each row gives the path to delete, the result the fake manager returns, and what should come
// back. The first two rows fail while the address is parsed, so their result is never used.
TEST_F(BansEndpoints, UnbanReadsAnAddressAndMapsTheManagersErrors) {
  struct Case {
    std::string target;
    zarvo::Status result;
    int status;
    std::string error;     // empty for 204
    std::string unbanned;  // what reached the manager; empty for nothing
  };
  // An empty Status is success. An error of the ErrNotBanned kind answers 404, and one of no known
  // kind answers 502, as a failure behind the API. The 2001:DB8::1 row shows that the manager gets
  // the parsed address, printed in lower case, and not the text from the path.
  const Case cases[] = {
      {"/api/v1/bans/1.2.3.4:27960", {}, 400, "not an IP address", ""},
      {"/api/v1/bans/bob", {}, 400, "not an IP address", ""},
      {"/api/v1/bans/1.2.3.4", {}, 204, "", "1.2.3.4"},
      {"/api/v1/bans/2001:DB8::1", {}, 204, "", "2001:db8::1"},
      {"/api/v1/bans/1.2.3.5", fail(Error(bans::ErrNotBanned)), 404, "address not banned",
       "1.2.3.5"},
      // The kind counts, wherever it sits in the chain.
      {"/api/v1/bans/1.2.3.6", fail(wrap(Error(bans::ErrNotBanned), "relay")), 404,
       "relay: address not banned", "1.2.3.6"},
      {"/api/v1/bans/1.2.3.7", fail(Error("game: rcon timed out")), 502, "game: rcon timed out",
       "1.2.3.7"},
  };
  HandlerFunc h = handler();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    bans_->unban_result = c.result;
    // One fake serves the whole table and keeps adding to its list, so a row is judged by growth:
    // one address more if the manager was called, none if parsing failed.
    size_t before = bans_->unbanned().size();
    Reply r = send(h, "DELETE", c.target, kAlice);
    EXPECT_EQ(r.status, c.status);
    if (c.error.empty()) {
      EXPECT_EQ(r.body, "");
    } else {
      // The error's message is passed to the client unchanged, including the prefix added by
      // wrapping.
      EXPECT_EQ(r.json(), Json({{"error", c.error}}));
    }
    std::vector<std::string> unbanned = bans_->unbanned();
    if (c.unbanned.empty()) {
      EXPECT_EQ(unbanned.size(), before);
    } else {
      ASSERT_EQ(unbanned.size(), before + 1);
      EXPECT_EQ(unbanned.back(), c.unbanned);
    }
  }
  // Only the two lifted bans are logged.
  EXPECT_EQ(logged("msg=unban").size(), 2u);
  // The other logged ban is 2001:db8::1. The rows ending in 404 or 502 did reach the manager, yet
  // they leave no line.
  EXPECT_EQ(logged("msg=unban ip=1.2.3.4 by=alice").size(), 1u);
}

// The name is filled in so that the exact comparison of the relay view would fail if it were ever
// shown.
relay::Server heldServer() {
  return relay::Server{.Port = 27961,
                       .Public = "198.51.100.1:27961",
                       .Upstream = "10.8.0.2:27960",
                       .Name = "my server",
                       .Since = 1714560000,
                       .Alive = true};
}

// Takes one handler through the four states: ok, error, off and none. The fakes are changed
// between requests, so each reply must come from a fresh reading of the setup.
TEST_F(BansEndpoints, RelayViewFollowsTheSetupAndTheCheck) {
  relay_->setup = relay::Setup{.URL = "http://10.8.0.1:8080",
                               .Source = "flags",
                               .Editable = true,
                               .Flags = "http://10.8.0.1:8080",
                               .Port = 27961,
                               .GameAddr = "",
                               .Off = false};
  // 41999 microseconds is just under 42 ms, so the expected 41 tells cutting off from rounding.
  relay_->check = relay::Health{.Server = heldServer(), .Took = std::chrono::microseconds(41999)};
  // This sync lies 800 seconds before kNow, hence the 11:46:40 expected below.
  bans_->sync = bans::Sync{.At = at(1714564000), .Pushed = 3, .Imported = 1, .Err = ""};
  HandlerFunc h = handler();

  Reply ok = send(h, "GET", "/api/v1/relay", kAlice);
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(
      ok.json(),
      Json({{"url", "http://10.8.0.1:8080"},
            {"source", "flags"},
            {"editable", true},
            {"flags", "http://10.8.0.1:8080"},
            {"port", 27961},
            {"game_addr", ""},
            {"off", false},
            {"state", "ok"},
            {"server",
             {{"port", 27961},
              {"public", "198.51.100.1:27961"},
              {"upstream", "10.8.0.2:27960"},
              {"since", "2024-05-01T10:40:00Z"},
              {"alive", true}}},
            {"error", ""},
            {"latency_ms", 41},
            {"checked_at", "2024-05-01T12:00:00Z"},
            {"sync",
             {{"at", "2024-05-01T11:46:40Z"}, {"pushed", 3}, {"imported", 1}, {"error", ""}}}}));
  // The count runs on through the test: one now, two after the failed check, and still two once
  // the relay is off or has no URL.
  EXPECT_EQ(relay_->checks(), 1);

  // A failed check is still a 200 view, with the check's error.
  relay_->check =
      relay::Health{.Server = {}, .Took = {}, .Err = Error("tunsko: connection refused")};
  Json failed = send(h, "GET", "/api/v1/relay", kAlice).json();
  EXPECT_EQ(failed["state"], "error");
  EXPECT_EQ(failed["error"], "tunsko: connection refused");
  EXPECT_EQ(failed["server"], nullptr);
  // Latency is read only from a check that succeeded, so here it keeps its default of zero.
  EXPECT_EQ(failed["latency_ms"], 0);
  // The last sync comes from the ban manager and not from the check, so it is still shown when the
  // relay cannot be reached.
  EXPECT_EQ(failed["sync"]["pushed"], 3);

  // Turned off: no check, no sync shown.
  relay_->setup.Off = true;
  Json off = send(h, "GET", "/api/v1/relay", kAlice).json();
  EXPECT_EQ(off["state"], "off");
  EXPECT_EQ(off["sync"], nullptr);
  EXPECT_EQ(off["server"], nullptr);
  EXPECT_EQ(relay_->checks(), 2);

  // No relay URL at all.
  relay_->setup = relay::Setup{};
  // With an empty URL the state is "none" before Off is even looked at.
  Json none = send(h, "GET", "/api/v1/relay", kAlice).json();
  EXPECT_EQ(none["state"], "none");
  EXPECT_EQ(none["server"], nullptr);
  EXPECT_EQ(none["sync"], nullptr);
  EXPECT_EQ(none["error"], "");
  EXPECT_EQ(none["port"], 0);
  EXPECT_EQ(relay_->checks(), 2);
}

// The fake's sync still has its zero time here, which the view turns into null instead of a sync
// with no date.
TEST_F(BansEndpoints, RelaySyncShowsOnlyOnceOneHappened) {
  relay_->setup.URL = "http://10.8.0.1:8080";
  relay_->check.Server = heldServer();
  Json view = send(handler(), "GET", "/api/v1/relay", kAlice).json();
  EXPECT_EQ(view["state"], "ok");
  EXPECT_EQ(view["sync"], nullptr);

  // No ban manager: no sync, the view is made all the same.
  bans_->sync.At = at(1714564000);
  // The fake now holds a dated sync, so a null in the next view can come only from the missing
  // manager.
  cfg_.Bans = nullptr;
  view = send(handler(), "GET", "/api/v1/relay", kAlice).json();
  EXPECT_EQ(view["state"], "ok");
  EXPECT_EQ(view["sync"], nullptr);
}

// Sends four bodies in turn: padded values, a URL with a password, no body at all, and a port of
// the wrong type.
TEST_F(BansEndpoints, SetRelayTrimsTheSettingsAndAnswersACheckedView) {
  relay_->check.Server = heldServer();
  HandlerFunc h = handler();
  // Inside the raw string, \n and \t are JSON escapes, so after parsing the values hold a real
  // newline and a real tab for the trimming to remove.
  Reply r = send(h, "PUT", "/api/v1/relay", kAlice,
                 R"({"url": "  http://10.8.0.1:8080\n", "token": "\tsecret-token ",)"
                 R"( "port": 27961, "game_addr": " 10.0.0.2 "})");
  EXPECT_EQ(r.status, 200);
  // The fake records a call as one line: the URL, token, port and game address with single spaces
  // between them.
  EXPECT_EQ(relay_->calls(),
            std::vector<std::string>{"set http://10.8.0.1:8080 secret-token 27961 10.0.0.2"});
  Json view = r.json();
  EXPECT_EQ(view["url"], "http://10.8.0.1:8080");
  // The request names no source, so "ui" shows that the view was built from the setup as it stood
  // after the change.
  EXPECT_EQ(view["source"], "ui");
  EXPECT_EQ(view["state"], "ok");
  // The single check belongs to the view in the reply.
  EXPECT_EQ(relay_->checks(), 1);
  EXPECT_EQ(logged("msg=\"relay set\" url=http://10.8.0.1:8080 by=alice").size(), 1u)
      << log_->text();
  EXPECT_EQ(log_->text().find("secret-token"), std::string::npos);

  // A user and password in the URL reach the relay, never the log.
  EXPECT_EQ(send(h, "PUT", "/api/v1/relay", kAlice,
                 R"({"url": "http://bob:pw@10.8.0.1:8080", "token": "t", "port": 27961})")
                .status,
            200);
  EXPECT_EQ(logged("msg=\"relay set\" url=http://***@10.8.0.1:8080 by=alice").size(), 1u)
      << log_->text();
  EXPECT_EQ(log_->text().find("pw@"), std::string::npos);

  // An empty body hands empty settings on; the switch judges them.
  relay_->result = fail(Error(relay::ErrBadSettings, "bad relay settings: the URL is missing"));
  Reply empty = send(h, "PUT", "/api/v1/relay", kAlice);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(empty.json(), Json({{"error", "bad relay settings: the URL is missing"}}));
  // The three spaces are the separators around an empty URL and an empty token; the one at the end
  // comes before the empty game address.
  EXPECT_EQ(relay_->calls().back(), "set   0 ");

  // A string is not accepted as a port, even if it holds digits. The fake would still fail with
  // its own message, so the body error proves the request stopped before the switch.
  Reply bad = send(h, "PUT", "/api/v1/relay", kAlice, R"({"port": "27960"})");
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(
      bad.json(),
      Json({{"error", R"(body: want {"url": "http://<tunnel address>:<port>", "token": "...", )"
                      R"("port": 27960, "game_addr": ""})"}}));
  // The three calls are the padded, the password and the empty request; the bad body added none.
  EXPECT_EQ(relay_->calls().size(), 3u);
}

// Sends each error through all four changing routes, 24 requests in all, since they share one
// ending and must answer alike.
TEST_F(BansEndpoints, RelayChangesMapTheSwitchsErrors) {
  struct Route {
    std::string method;
    std::string target;
    std::string call;
  };
  // The same body goes to every route, but only PUT reads it. It has no port and no game address,
  // so the recorded call ends in "0" and a space.
  const Route routes[] = {
      {"PUT", "/api/v1/relay", "set http://10.8.0.1:8080 t 0 "},
      {"DELETE", "/api/v1/relay", "reset"},
      {"POST", "/api/v1/relay/enable", "enable true"},
      {"POST", "/api/v1/relay/disable", "enable false"},
  };
  struct Case {
    Error error;
    int status;
  };
  // The wrapped ErrPortTaken must still give 409, so the kind is found through the chain. An error
  // of no known kind gives 500 here, while the ban routes answer 502 for one.
  const Case cases[] = {
      {Error(relay::ErrFlagsOnly), 501},
      {Error(relay::ErrBadSettings, "bad relay settings: no relay URL set"), 400},
      {wrap(Error(relay::ErrPortTaken), "tunsko"), 409},
      {Error(relay::ErrNotSet, "the relay was not set: no proof"), 422},
      {Error(relay::ErrStillHeld, "the relay still holds the server: timeout"), 422},
      {Error("keep the relay: disk full"), 500},
  };
  HandlerFunc h = handler();
  for (const Case& c : cases) {
    relay_->result = fail(c.error);
    for (const Route& route : routes) {
      SCOPED_TRACE(route.target + " " + c.error.message());
      Reply r = send(h, route.method, route.target, kAlice,
                     R"({"url": "http://10.8.0.1:8080", "token": "t"})");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.json(), Json({{"error", c.error.message()}}));
      // The call is recorded even when it fails, which shows that the error came from the switch
      // and that each route called the right operation.
      EXPECT_EQ(relay_->calls().back(), route.call);
    }
  }
  // Made without a text, the error answers with the message of its kind.
  relay_->result = fail(Error(relay::ErrFlagsOnly));
  EXPECT_EQ(send(h, "POST", "/api/v1/relay/disable", kAlice).json()["error"],
            "the relay is set by zarvo's flags only (no --relay-file)");
  // A refused change returns before the view is built, so none of these requests checks the relay
  // or logs a change.
  EXPECT_EQ(relay_->checks(), 0);
  EXPECT_TRUE(logged("msg=\"relay").empty()) << log_->text();
}

// The setup differs from its flags in both URL and source, so the reset at the end has something
// visible to undo.
TEST_F(BansEndpoints, RelayResetAndSwitchAnswerTheNewView) {
  relay_->setup = relay::Setup{.URL = "http://10.8.0.9:8080",
                               .Source = "ui",
                               .Editable = true,
                               .Flags = "http://10.8.0.1:8080",
                               .Port = 27961,
                               .GameAddr = "10.0.0.2",
                               .Off = false};
  relay_->check.Server = heldServer();
  HandlerFunc h = handler();

  Reply off = send(h, "POST", "/api/v1/relay/disable", kAlice);
  EXPECT_EQ(off.status, 200);
  EXPECT_EQ(off.json()["state"], "off");
  EXPECT_EQ(off.json()["off"], true);
  // The view is built after the switch is off, so even this reply runs no check; turning it on
  // again brings the first.
  EXPECT_EQ(relay_->checks(), 0);

  Reply on = send(h, "POST", "/api/v1/relay/enable", kAlice);
  EXPECT_EQ(on.status, 200);
  EXPECT_EQ(on.json()["state"], "ok");
  EXPECT_EQ(relay_->checks(), 1);

  Reply reset = send(h, "DELETE", "/api/v1/relay", kAlice);
  EXPECT_EQ(reset.status, 200);
  EXPECT_EQ(reset.json()["url"], "http://10.8.0.1:8080");
  EXPECT_EQ(reset.json()["source"], "flags");
  EXPECT_EQ(reset.json()["state"], "ok");

  // Exactly three calls in the order sent: building the views adds none to the list.
  EXPECT_EQ(relay_->calls(), (std::vector<std::string>{"enable false", "enable true", "reset"}));
  EXPECT_EQ(logged("msg=\"relay turned on or off\" on=false by=alice").size(), 1u) << log_->text();
  EXPECT_EQ(logged("msg=\"relay turned on or off\" on=true by=alice").size(), 1u);
  EXPECT_EQ(logged("msg=\"relay reset\" by=alice").size(), 1u);
}

}  // namespace
}  // namespace zarvo::api
