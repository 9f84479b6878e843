/*
 * Sends requests through the whole handler and checks the status, the body and what the fakes
 * behind it were told. The admin and ban doubles record what reaches them, so a test can prove
 * both that a request got through and that a refused one stopped before the game. The fixture
 * hands them to the API through cfg_, and a test that replaces an entry of cfg_ asks for a new
 * handler() afterwards. Two players are in the game: Wolf in slot 3, with a GUID, and Raven in
 * slot 5, without one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/testing/endpoint_fixture.h"
#include "control/errors.h"

namespace zarvo::api {
namespace {

using Json = nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::kAlice;
using testing::Reply;
using testing::send;

// An admin system that records its kicks and level changes.
class Admin final : public admin::System {
 public:
  // One line for each kick or level change, in order of arrival and with the arguments as
  // received. A refused level is recorded too.
  std::vector<std::string> calls;

  std::vector<admin::Flag> Flags() const override { return {}; }
  zarvo::Status Kick(const Context&, int slot, std::string_view reason) override {
    calls.push_back(fmt::format("kick {} {}", slot, reason));
    return {};
  }
  Result<std::vector<admin::Level>> Levels() override { return std::vector<admin::Level>{}; }
  zarvo::Status SetGUIDLevel(const Context&, std::string_view guid, int level) override {
    calls.push_back(fmt::format("guid {} {}", guid, level));
    return {};
  }
  zarvo::Status SetSlotLevel(const Context&, int slot, int level) override {
    calls.push_back(fmt::format("slot {} {}", slot, level));
    // Levels above 9 are unknown to this double. The call is recorded before it fails, so a test
    // can tell a refusal by the admin system from one by the endpoint.
    if (level > 9) return fail(admin::ErrUnknownLevel);
    return {};
  }
  Result<std::map<int, int>> SlotLevels(const Context&) override { return std::map<int, int>{}; }
  std::vector<admin::Token> Tokens(std::string_view) const override { return {}; }
  Result<std::vector<admin::User>> Users(const Context&) override {
    return std::vector<admin::User>{};
  }
};

// A ban manager that keeps the records it is given.
class Bans final : public bans::Bans {
 public:
  std::vector<bans::Record> records;
  // When set, Ban fails with this error and keeps no record.
  std::optional<Error> error;

  bans::List List(const Context&) const override { return {}; }
  // The entry carries the record back, because the endpoint builds its answer from the entry and
  // not from what it sent.
  Result<bans::Entry> Ban(const Context&, bans::Record record) override {
    if (error) return fail(*error);
    records.push_back(record);
    bans::Entry entry;
    entry.Record = record;
    return entry;
  }
  zarvo::Status Unban(const Context&, const IP&) override { return {}; }
  bans::Sync LastSync() override { return {}; }
};

// A player as the game reports one. Name and name_raw get the same text, and an empty GUID stands
// for one that isn't known.
monitor::Player live(int slot, std::string name, std::string address, std::string guid) {
  monitor::Player p;
  p.slot = slot;
  p.name = name;
  p.name_raw = name;
  p.address = std::move(address);
  p.guid = std::move(guid);
  return p;
}

class PlayerEndpoints : public testing::EndpointTest {
 protected:
  PlayerEndpoints() {
    // The lambdas read the members when they are called, so they give whatever control_ and admin_
    // hold at that moment. The members declared below are already built when this body runs.
    cfg_.Control = [this] { return control_; };
    cfg_.Admin = [this] { return admin_; };
    cfg_.Bans = bans_;
    // The clock stands still 700 ms past a whole second. A ban time that was rounded up, or not
    // cut to the second, would differ from the one expected.
    cfg_.Now = [] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(1'780'000'000)) +
             std::chrono::milliseconds(700);
    };
    // Wolf and Raven differ in the GUID on purpose: god mode by slot works for the first and is a
    // 409 for the second.
    fakes_.game->players = std::vector<monitor::Player>{
        live(3, "Wolf", "203.0.113.5:27005", "AB12CD34AB12CD34AB12CD34AB12CD34"),
        live(5, "Raven", "198.51.100.7:27960", "")};
  }
  std::shared_ptr<testing::FakeControl> control_ = std::make_shared<testing::FakeControl>();
  std::shared_ptr<Admin> admin_ = std::make_shared<Admin>();
  std::shared_ptr<Bans> bans_ = std::make_shared<Bans>();
};

// The kick comes first and carries the length and the reason in words; the record then holds the
// address and GUID of the player in the slot.
TEST_F(PlayerEndpoints, BanKicksWithTheMessageThenRecords) {
  HandlerFunc h = handler();
  // The id 03 must be read as slot 3, and the spaces around the reason must be gone from both the
  // kick message and the record.
  Reply r = send(h, "POST", "/api/v1/players/03/ban", kAlice,
                 R"({"reason": "  cheating ", "minutes": 1440})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_THAT(admin_->calls, ElementsAre("kick 3 Banned for 1 day: cheating"));
  ASSERT_EQ(bans_->records.size(), 1u);
  const bans::Record& ban = bans_->records[0];
  EXPECT_EQ(ipString(ban.IP), "203.0.113.5");
  EXPECT_EQ(ban.GUID, "AB12CD34AB12CD34AB12CD34AB12CD34");
  EXPECT_EQ(ban.Reason, "cheating");
  EXPECT_EQ(ban.By, "alice");
  // The 700 ms are dropped, which leaves second 40. The end is 1440 minutes later, the same time
  // on the next day.
  EXPECT_EQ(formatJSONTime(ban.At), "2026-05-28T20:26:40Z");
  EXPECT_EQ(formatJSONTime(ban.Until), "2026-05-29T20:26:40Z");
  EXPECT_THAT(logged("msg=ban"), ::testing::SizeIs(1));

  // 0 minutes is a ban until lifted: the message says permanently, and the record has no end.
  r = send(h, "POST", "/api/v1/players/5/ban", kAlice, R"({"minutes": 0})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(admin_->calls.back(), "kick 5 Banned permanently");
  EXPECT_TRUE(bans_->records.back().Until.isZero());
}

TEST_F(PlayerEndpoints, BanRefusals) {
  // The error is set for all the cases, but only the last one gets as far as the ban manager. The
  // others have to be refused earlier, by the body, the limits or the search for the target, and
  // so show their own errors.
  bans_->error = Error(bans::ErrNoBanTarget);
  struct Case {
    std::string id, body;
    int status;
    std::string error;
  };
  // 525601 is one minute past the year allowed. Slot 7 is empty, so its 404 comes before the ban
  // is tried.
  const Case cases[] = {
      {"3", "", 400, R"(body: want {"reason": "...", "minutes": N})"},
      {"3", R"({"minutes": 525601})", 400, "minutes: 0 (until lifted) to a year"},
      {"3", R"({"minutes": -1})", 400, "minutes: 0 (until lifted) to a year"},
      {"7", R"({"minutes": 5})", 404, "no such player, or no address known for them"},
      {"3", R"({"minutes": 5})", 501, "no game nor relay to ban in"},
  };
  HandlerFunc h = handler();
  for (const Case& c : cases) {
    Reply r = send(h, "POST", "/api/v1/players/" + c.id + "/ban", kAlice, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.json()["error"], c.error) << c.body;
  }
}

TEST_F(PlayerEndpoints, LevelsKickAndGod) {
  HandlerFunc h = handler();
  // A small number is a slot, so the answer names the slot. The order of the keys matters in the
  // comparison, as the JSON type keeps the order of insertion.
  Reply r = send(h, "PUT", "/api/v1/players/5/level", kAlice, R"({"level": 3})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().dump(), R"({"level":3,"slot":5})");
  // DELETE sets level 0, and the GUID keeps its mixed case on the way to the admin system and
  // back.
  r = send(h, "DELETE", "/api/v1/players/ab12CD34ab12cd34ab12cd34ab12cd34/level", kAlice);
  EXPECT_EQ(r.json().dump(), R"({"guid":"ab12CD34ab12cd34ab12cd34ab12cd34","level":0})");
  // Null is stopped by the endpoint. The 12 on the next line is a valid int, so it is the admin
  // system that refuses it; both are a 400.
  EXPECT_EQ(send(h, "PUT", "/api/v1/players/5/level", kAlice, R"({"level": null})").status, 400);
  EXPECT_EQ(send(h, "PUT", "/api/v1/players/5/level", kAlice, R"({"level": 12})").status, 400);
  // Past an int: refused, not cut down to the level 3 it would wrap to.
  for (const char* body : {R"({"level": 4294967299})", R"({"level": -4294967293})",
                           R"({"level": 18446744073709551615})", R"({"level": 3.0})"}) {
    // 4294967299 is 2^32 + 3 and -4294967293 is -2^32 + 3, so both would become 3 in 32 bits. The
    // third is the largest unsigned 64-bit value, which would turn into -1, and 3.0 is a float
    // although its value is whole.
    EXPECT_EQ(send(h, "PUT", "/api/v1/players/5/level", kAlice, body).status, 400) << body;
  }
  // Of the requests refused above, just the 12 shows up here: the null and the four values of the
  // loop didn't reach the admin system.
  EXPECT_THAT(admin_->calls,
              ElementsAre("slot 5 3", "guid ab12CD34ab12cd34ab12cd34ab12cd34 0", "slot 5 12"));

  r = send(h, "POST", "/api/v1/players/3/kick", kAlice, R"({"reason": " spam "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json().dump(), R"({"name":"Wolf","slot":3})");
  EXPECT_EQ(admin_->calls.back(), "kick 3 Kicked: spam");
  // Without a body there is no reason, and the message has no colon either.
  send(h, "POST", "/api/v1/players/5/kick", kAlice);
  EXPECT_EQ(admin_->calls.back(), "kick 5 Kicked");
  r = send(h, "POST", "/api/v1/players/8/kick", kAlice);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.json()["error"], "no such player in the game");

  // Raven's GUID is empty, so this is a 409 and leaves no call in the list below.
  EXPECT_EQ(send(h, "PUT", "/api/v1/players/5/god", kAlice).status, 409);
  // Slot 3 is turned into Wolf's GUID, as the first expected call below shows.
  EXPECT_EQ(send(h, "PUT", "/api/v1/players/3/god", kAlice).status, 204);
  // Nobody in the game has this GUID. It is passed on all the same, since god mode by GUID needs
  // no connected player.
  EXPECT_EQ(send(h, "DELETE", "/api/v1/players/FFFF0000/god", kAlice).status, 204);
  // A GUID that is not UTF-8 goes to the control, which refuses it.
  EXPECT_EQ(send(h, "DELETE", "/api/v1/players/FF%FF00/god", kAlice).status, 204);
  EXPECT_EQ(send(h, "POST", "/api/v1/players/5/unstuck", kAlice).status, 204);
  EXPECT_EQ(
      send(h, "POST", "/api/v1/players/3/actions/warn", kAlice, R"({"reason": "camping"})").status,
      204);
  // The %FF of the path arrives as the single byte 0xff. The literal is split after it because a
  // hex escape takes in all the hex digits that follow, and would swallow the two zeros.
  EXPECT_THAT(control_->calls(),
              ElementsAre("god AB12CD34AB12CD34AB12CD34AB12CD34 on", "god FFFF0000 off",
                          "god FF\xff"
                          "00 off",
                          "unstuck 5", "player 3 warn camping"));
}

// Without an admin system the engine kicks: the caller chooses how long the
// engine keeps the player out (300 s unless said), and the answer says it.
TEST_F(PlayerEndpoints, KickWithoutAnAdminSystemGoesThroughTheEngine) {
  // Slot and seconds of each kick the engine is asked for, the failing one included.
  std::vector<std::string> kicks;
  cfg_.Admin = [] { return std::shared_ptr<admin::System>(); };
  cfg_.EngineKick = [&](const Context&, int slot, std::chrono::seconds bar) -> zarvo::Status {
    kicks.push_back(fmt::format("{} {}", slot, bar.count()));
    // Slot 5 stands for a player the engine can't kick, which lets one function serve both
    // outcomes.
    if (slot == 5) return failf("clientkick 5: Client 5 is not active");
    return {};
  };
  HandlerFunc h = handler();
  struct Case {
    const char* body;
    int status;
    const char* answer;  // the whole body on 200, the error otherwise
  } cases[] = {
      {"", 200, R"({"name":"Wolf","slot":3,"barred_seconds":300})"},
      {R"({"reason": "spam", "seconds": 0})", 200,
       R"({"name":"Wolf","slot":3,"barred_seconds":0})"},
      {R"({"seconds": 86400})", 200, R"({"name":"Wolf","slot":3,"barred_seconds":86400})"},
      {R"({"seconds": 86401})", 400, "seconds: 0 (may come back at once) to a day"},
      {R"({"seconds": -5})", 400, "seconds: 0 (may come back at once) to a day"},
  };
  for (const Case& c : cases) {
    Reply r = send(h, "POST", "/api/v1/players/3/kick", kAlice, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // Success is compared as a whole body, so that a missing or extra key shows; a refusal by its
    // error text alone.
    EXPECT_EQ(c.status == 200 ? r.json().dump() : r.json()["error"].get<std::string>(), c.answer)
        << c.body;
  }
  // Three kicks for five cases: 86401 and -5 were refused before the engine was asked.
  EXPECT_THAT(kicks, ElementsAre("3 300", "3 0", "3 86400"));
  // The engine's own words reach the caller, under a 502.
  Reply r = send(h, "POST", "/api/v1/players/5/kick", kAlice);
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.json()["error"], "clientkick 5: Client 5 is not active");

  // With an admin system the player reads the reason; there is no time to
  // choose.
  cfg_.Admin = [this] { return admin_; };
  // The engine kick is still set here, but the admin system goes first. The 60 seconds would be
  // fine for the engine and are refused because of that choice.
  r = send(handler(), "POST", "/api/v1/players/3/kick", kAlice, R"({"seconds": 60})");
  EXPECT_EQ(r.status, 400);
  // Neither way to kick: as before.
  cfg_.Admin = [] { return std::shared_ptr<admin::System>(); };
  // An empty function counts as no engine kick. With no admin system either, the answer is a 501.
  cfg_.EngineKick = nullptr;
  r = send(handler(), "POST", "/api/v1/players/3/kick", kAlice);
  EXPECT_EQ(r.status, 501);
}

TEST_F(PlayerEndpoints, ListMergesAndOrders) {
  HandlerFunc h = handler();
  // The minus turns the order round, so Wolf comes before Raven.
  Reply r = send(h, "GET", "/api/v1/players?ordering=-name", kAlice);
  ASSERT_EQ(r.status, 200) << r.body;
  Json body = r.json();
  EXPECT_EQ(body["meta"]["connected"], 2);
  EXPECT_EQ(body["results"][0]["name"], "Wolf");
  // Signed-in callers do get the address, which the public list of the game clears.
  EXPECT_EQ(body["results"][0]["session"]["address"], "203.0.113.5:27005");
  // An unknown column is an error, not a list in some default order. The request after it has no
  // user, and this list needs one.
  EXPECT_EQ(send(h, "GET", "/api/v1/players?ordering=foo", kAlice).status, 400);
  EXPECT_EQ(send(h, "GET", "/api/v1/players").status, 401);
}

// The changes to the game itself, sent through the same fixture: each request must become exactly
// one call on the control, or none if it is refused.
TEST_F(PlayerEndpoints, GameChangesGoToTheControl) {
  struct Case {
    std::string method, path, body;
    int status;
    std::string call;
  };
  // An empty call marks a request that must not reach the control. The download rows show the
  // difference between an empty url, which is passed on, and a missing one, which is a 400.
  const Case cases[] = {
      {"POST", "/api/v1/game/map", R"({"name": "goldrush"})", 204, "map goldrush"},
      {"PUT", "/api/v1/game/type", R"({"type": "lms"})", 204, "type lms"},
      {"DELETE", "/api/v1/game/type", "", 204, "type reset"},
      {"PUT", "/api/v1/game/name", R"({"name": "Wolf"})", 204, "name Wolf"},
      {"DELETE", "/api/v1/game/name", "", 204, "name reset"},
      {"PUT", "/api/v1/game/motd", R"({"lines": ["a", "b"]})", 204, "motd a|b"},
      {"DELETE", "/api/v1/game/motd", "", 204, "motd reset"},
      {"PUT", "/api/v1/game/download", R"({"url": ""})", 204, "download "},
      {"PUT", "/api/v1/game/download", "{}", 400, ""},
      {"DELETE", "/api/v1/game/download", "", 204, "download reset"},
      {"PUT", "/api/v1/game/war", R"({"modes": ["panzers"]})", 204, "war panzers"},
      {"PUT", "/api/v1/game/bots/max_bots", R"({"value": "4"})", 204, "bot max_bots=4"},
  };
  HandlerFunc h = handler();
  for (const Case& c : cases) {
    // The control gathers the calls of all the cases, so a case is judged by what it adds to the
    // count before it.
    size_t before = control_->calls().size();
    Reply r = send(h, c.method, c.path, kAlice, c.body);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << ": " << r.body;
    std::vector<std::string> calls = control_->calls();
    if (c.call.empty()) {
      EXPECT_EQ(calls.size(), before) << c.path;
    } else {
      // This has to be an ASSERT: with no new call, back() would show the call of an earlier case,
      // or read from an empty list.
      ASSERT_EQ(calls.size(), before + 1) << c.path;
      EXPECT_EQ(calls.back(), c.call);
    }
  }
  // From here on the control refuses what it is asked. ErrUnknown must come out as a 404, although
  // the request itself is well formed.
  control_->result = fail(control::ErrUnknown);
  EXPECT_EQ(send(h, "POST", "/api/v1/game/map", kAlice, R"({"name": "x"})").status, 404);
}

}  // namespace
}  // namespace zarvo::api
