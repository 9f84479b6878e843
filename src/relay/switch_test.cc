/*
 * Exercises the relay switch against two in-memory relays and an in-memory game: choosing a relay,
 * going back to the flags, turning it off and on, and what survives on disk. The fixture builds a
 * configuration whose flags name relay A, and a second switch made from the same folder plays a
 * restart. Both relays look for proofs in the same game, so a proof set through its console counts
 * at either. Outcomes are read from the relays' request logs, the files, the Setup snapshot and
 * the number of synced callbacks.
 */
#include "relay/switch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "relay/testing/fake_relay.h"

namespace zarvo::relay {
namespace {

using testing::FakeGame;
using testing::FakeRelay;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
namespace fs = std::filesystem;

const std::string kA = "http://10.8.0.1:8080";
const std::string kB = "http://10.8.0.2:8080";

// Two relays behind one HTTP client, told apart by their base URL.
class TwoRelays final : public httpclient::Client {
 public:
  TwoRelays(std::shared_ptr<FakeRelay> a, std::shared_ptr<FakeRelay> b)
      : a_(std::move(a)), b_(std::move(b)) {}
  Result<httpclient::Response> Do(const Context& ctx,
                                  const httpclient::Request& req) const override {
    // The slash belongs to the match, so that a longer port such as 80801 does not pass for relay
    // A. The URL is handed on whole, because FakeRelay strips its base itself.
    if (req.URL.starts_with(kA + "/")) return a_->Do(ctx, req);
    if (req.URL.starts_with(kB + "/")) return b_->Do(ctx, req);
    return failf("unexpected URL {}", req.URL);
  }

 private:
  std::shared_ptr<FakeRelay> a_, b_;
};

// Counts exact "METHOD /path" matches since the relay was made or its log last cleared. Requests
// the relay refused are in the log too.
int count(const FakeRelay& relay, const std::string& line) {
  std::vector<std::string> lines = relay.lines();
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

class RelaySwitchTest : public ::testing::Test {
 protected:
  // The command line's relay is A; the files sit in the test's folder.
  SwitchConfig flags() const {
    // GamePort differs from the public port 27960 that the tests expect, so mixing up the two
    // would show. Port 0 and the empty GameAddr mean that the flags choose neither.
    SwitchConfig cfg;
    cfg.Flags = Settings{.URL = kA, .Token = "tok", .Port = 0, .GameAddr = ""};
    cfg.File = dir.file("relay");
    cfg.KeyFile = dir.file("relay-key");
    cfg.GamePort = 27961;
    cfg.Console = game;
    cfg.Logger = Logger(log, LogLevel::kDebug);
    cfg.HTTP = http;
    return cfg;
  }
  Result<std::shared_ptr<Switch>> start(const SwitchConfig& f) { return newSwitch(f); }
  // Uses EXPECT and a null return, since gtest's ASSERT macros need a function returning void. The
  // callback is set once the switch exists, so a sync during its construction would not be
  // counted.
  std::shared_ptr<Switch> make(const SwitchConfig& f) {
    Result<std::shared_ptr<Switch>> sw = start(f);
    EXPECT_TRUE(sw) << sw.error().message();
    if (!sw) return nullptr;
    (*sw)->setSynced([this](const Context&) { ++synced; });
    return *sw;
  }
  std::shared_ptr<Switch> make() { return make(flags()); }
  // Reads the file through a Store of its own, so the answer is what a restart would find and not
  // what a switch has in memory. A failed load fails the test and then reads as nullopt.
  std::optional<Settings> stored() const {
    Result<std::optional<Settings>> s = Store{.Path = dir.file("relay")}.Load();
    EXPECT_TRUE(s);
    return s ? *s : std::nullopt;
  }
  // The configuration does not name this file; the switch has to derive it from the settings file,
  // "relay" becoming "relay-off".
  bool offMarked() const { return fs::exists(dir.file("relay-off")); }
  // The snapshot expected with the fixture's flags. Flags stays kA even when url is kB, and Port
  // is the resolved 27960 where the settings say 0; tests with another port change the field
  // afterwards.
  static relay::Setup setup(std::string url, std::string source, bool off) {
    return relay::Setup{.URL = std::move(url),
                        .Source = std::move(source),
                        .Editable = true,
                        .Flags = kA,
                        .Port = 27960,
                        .GameAddr = "",
                        .Off = off};
  }

  zarvo::testing::TempDir dir;
  Context ctx = Context::background();
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  // Declared before the relays, and they before http: members are initialised in this order, and
  // the later ones copy the earlier pointers.
  std::shared_ptr<FakeGame> game = std::make_shared<FakeGame>();
  std::shared_ptr<FakeRelay> a = std::make_shared<FakeRelay>(kA, "tok", game);
  // Its token differs from A's, so a registration sent here with A's token gets 401.
  std::shared_ptr<FakeRelay> b = std::make_shared<FakeRelay>(kB, "secret-b", game);
  std::shared_ptr<TwoRelays> http = std::make_shared<TwoRelays>(a, b);
  // Shared by the switches a test makes, so the count runs on across a simulated restart.
  int synced = 0;
};

TEST_F(RelaySwitchTest, StartRefusesBadSettingsAndFiles) {
  struct Case {
    std::string name;
    std::function<void(SwitchConfig&)> arrange;
    std::function<std::string()> want;  // the whole message, or its start ending in ": "
  } cases[] = {
      {"relay named by host", [](SwitchConfig& f) { f.Flags.URL = "https://relay.example:8080"; },
       [] {
         // The prefix names the flag at fault, where the cases below name the file to look at.
         return "--relay-url: https://relay.example:8080: the host must be tunsko's tunnel "
                "address, as the ET server sees it";
       }},
      {"short key", [this](SwitchConfig&) { std::ofstream(dir.file("relay-key")) << "short\n"; },
       [this] {
         return "relay key: " + dir.file("relay-key") +
                ": not a relay key (remove it to get a new one)";
       }},
      {"unreadable settings", [this](SwitchConfig&) { std::ofstream(dir.file("relay")) << "{"; },
       [this] { return "relay set from the UI (" + dir.file("relay") + "): "; }},
      {"settings no client takes",
       [this](SwitchConfig&) {
         // This parses as JSON, but the port is out of range. A stored choice that cannot be used
         // has to stop the start, not give way quietly to the flags.
         std::ofstream(dir.file("relay"))
             << R"({"url": ")" << kB << R"(", "token": "t", "port": 70000})";
       },
       [this] {
         return "relay set from the UI (" + dir.file("relay") +
                "): public port 70000: want 1-65535";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A broken file left by one case would otherwise decide the result of the next. Removing a
    // file that does not exist is no error.
    fs::remove(dir.file("relay"));
    fs::remove(dir.file("relay-key"));
    SwitchConfig f = flags();
    c.arrange(f);
    Result<std::shared_ptr<Switch>> sw = start(f);
    ASSERT_FALSE(sw);
    std::string want = c.want();
    // What follows the colon for unreadable JSON is the parser's wording, so just the start is
    // compared there.
    if (want.ends_with(": ")) {
      EXPECT_THAT(sw.error().message(), StartsWith(want));
    } else {
      EXPECT_EQ(sw.error().message(), want);
    }
  }
}

TEST_F(RelaySwitchTest, FlagsOnlyRefusesEveryChange) {
  SwitchConfig f = flags();
  // With no settings file there is nowhere to keep a choice, so the switch must report itself as
  // not editable.
  f.File = "";
  f.KeyFile = "";
  std::shared_ptr<Switch> sw = make(f);
  std::shared_ptr<relay::Client> in_use = sw->Relay();
  ASSERT_NE(in_use, nullptr);
  EXPECT_EQ(in_use->URL(), kA);
  relay::Setup want = setup(kA, "flags", false);
  want.Editable = false;
  EXPECT_EQ(sw->Setup(), want);

  // Braced initialisers are evaluated from left to right, so the four calls run in the order
  // written. Even Enable(true), which would change nothing here, is refused.
  std::vector<Status> changes = {
      sw->Set(ctx, {.URL = kB, .Token = "secret-b", .Port = 0, .GameAddr = ""}), sw->Reset(ctx),
      sw->Enable(ctx, false), sw->Enable(ctx, true)};
  for (const Status& s : changes) {
    ASSERT_FALSE(s);
    EXPECT_TRUE(is(s.error(), relay::ErrFlagsOnly));
    EXPECT_EQ(s.error().message(), "the relay is set by zarvo's flags only (no --relay-file)");
  }
  // Compares pointers: the client itself must be kept, not replaced by one with the same URL. The
  // empty logs below show that the refusals came before any request.
  EXPECT_EQ(sw->Relay(), in_use);
  EXPECT_TRUE(a->lines().empty());
  EXPECT_TRUE(b->lines().empty());
}

TEST_F(RelaySwitchTest, WithoutARelayThereIsNothingToCheckOrTurnOff) {
  SwitchConfig f = flags();
  f.Flags = {};
  std::shared_ptr<Switch> sw = make(f);
  EXPECT_EQ(sw->Relay(), nullptr);
  EXPECT_EQ(sw->Public(), "");
  // Having nothing to check is not a failure: the result is empty, with zero time taken and no
  // error.
  relay::Health check = sw->Check(ctx);
  EXPECT_EQ(check.Server, relay::Server{});
  EXPECT_EQ(check.Took, Duration::zero());
  EXPECT_FALSE(check.Err);
  EXPECT_EQ(sw->Setup(), (relay::Setup{.URL = "",
                                       .Source = "",
                                       .Editable = true,
                                       .Flags = "",
                                       .Port = 0,
                                       .GameAddr = "",
                                       .Off = false}));

  // The refusal must leave no mark behind, since a later start would read it as a relay turned
  // off.
  Status s = sw->Enable(ctx, false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), relay::ErrBadSettings));
  EXPECT_EQ(s.error().message(), "bad relay settings: no relay to turn on or off");
  EXPECT_FALSE(offMarked());
}

TEST_F(RelaySwitchTest, CheckRegistersWithThePortAndGameAddressOfTheFlags) {
  SwitchConfig f = flags();
  // Takes effect because Flags.Port is 0.
  f.DefaultPort = 27965;
  f.Flags.GameAddr = "192.0.2.50";
  std::shared_ptr<Switch> sw = make(f);
  EXPECT_EQ(sw->Public(), "");  // nothing confirmed yet

  relay::Health check = sw->Check(ctx);
  ASSERT_FALSE(check.Err) << check.Err->message();
  EXPECT_EQ(check.Server.Port, 27965);
  EXPECT_EQ(check.Server.Upstream, "192.0.2.50:27961");
  EXPECT_EQ(sw->Public(), "198.51.100.1:27965");
  EXPECT_EQ(sw->Setup().Port, 27965);
  EXPECT_EQ(sw->Setup().GameAddr, "192.0.2.50");

  // The relay restarted and the game is down: the registration is lost.
  a->forget();
  // With its key forgotten, the check has to register again, which needs a proof in the game, and
  // a stopped game fails console commands. The address confirmed earlier must then go, not linger
  // as if it still worked.
  game->setRunning(false);
  check = sw->Check(ctx);
  ASSERT_TRUE(check.Err);
  EXPECT_TRUE(is(*check.Err, relay::ErrNoProof));
  EXPECT_EQ(sw->Public(), "");
}

TEST_F(RelaySwitchTest, SetMovesToAnotherRelayAndResetComesBack) {
  std::shared_ptr<Switch> sw = make();
  // Registers the server at A, so that the move has a registration there to give up.
  ASSERT_FALSE(sw->Check(ctx).Err);

  ASSERT_TRUE(sw->Set(ctx, {.URL = kB, .Token = "secret-b", .Port = 0, .GameAddr = ""}));
  ASSERT_NE(sw->Relay(), nullptr);
  EXPECT_EQ(sw->Relay()->URL(), kB);
  EXPECT_EQ(sw->Public(), "198.51.100.1:27960");  // confirmed before the change
  EXPECT_EQ(sw->Setup(), setup(kB, "ui", false));
  EXPECT_EQ(count(*a, "DELETE /server"), 1);
  EXPECT_EQ(synced, 1);
  EXPECT_EQ(stored(), (Settings{.URL = kB, .Token = "secret-b", .Port = 0, .GameAddr = ""}));

  // The web interface's choice wins over the flags at the next start.
  std::shared_ptr<Switch> again = make();
  EXPECT_EQ(again->Setup(), setup(kB, "ui", false));

  // This switch never checked B itself. The registration it gives up was made through the first
  // switch, under the key kept in the same folder.
  ASSERT_TRUE(again->Reset(ctx));
  ASSERT_NE(again->Relay(), nullptr);
  EXPECT_EQ(again->Relay()->URL(), kA);
  EXPECT_EQ(again->Setup(), setup(kA, "flags", false));
  EXPECT_EQ(count(*b, "DELETE /server"), 1);
  EXPECT_FALSE(fs::exists(dir.file("relay")));
  // The sink records from debug level up, so this covers the most detailed lines as well.
  EXPECT_THAT(log->text(), Not(HasSubstr("secret-b")));
}

TEST_F(RelaySwitchTest, SettingTheSameRelayKeepsItsRegistrationAndToken) {
  std::shared_ptr<Switch> sw = make();
  ASSERT_FALSE(sw->Check(ctx).Err);

  // The trailing slash must not make this another relay, and the empty token stands for the one in
  // use.
  ASSERT_TRUE(sw->Set(ctx, {.URL = kA + "/", .Token = "", .Port = 0, .GameAddr = ""}));
  EXPECT_EQ(sw->Relay()->URL(), kA + "/");
  // A DELETE here would drop the very registration that the setting is meant to keep.
  EXPECT_EQ(count(*a, "DELETE /server"), 0);
  EXPECT_EQ(count(*a, "PUT /server"), 1);  // the registration made by the first check
  // The file gets the token that was filled in, "tok", not the empty one passed to Set.
  EXPECT_EQ(stored(), (Settings{.URL = kA + "/", .Token = "tok", .Port = 0, .GameAddr = ""}));
  EXPECT_EQ(synced, 1);
}

TEST_F(RelaySwitchTest, SetRefusesSettingsBeforeAnyRequest) {
  SwitchConfig f = flags();
  // An empty token cannot be filled in without a relay in use, which is why the first case is
  // refused.
  f.Flags = {};  // no token in use either
  std::shared_ptr<Switch> sw = make(f);
  struct Case {
    Settings settings;
    std::string want;
  } cases[] = {
      {{.URL = kA, .Token = "", .Port = 0, .GameAddr = ""},
       "bad relay settings: the token is missing"},
      {{.URL = "", .Token = "t", .Port = 0, .GameAddr = ""},
       "bad relay settings: the URL is missing"},
      {{.URL = "https://relay.example", .Token = "t", .Port = 0, .GameAddr = ""},
       "bad relay settings: https://relay.example: the host must be tunsko's tunnel address, as "
       "the ET server sees it"},
      {{.URL = kA, .Token = "t", .Port = 70000, .GameAddr = ""},
       "bad relay settings: public port 70000: want 1-65535"},
  };
  for (const Case& c : cases) {
    Status s = sw->Set(ctx, c.settings);
    ASSERT_FALSE(s) << c.want;
    EXPECT_TRUE(is(s.error(), relay::ErrBadSettings)) << c.want;
    // The port check words its complaint as it does at the start; just the prefix differs, "bad
    // relay settings: " in place of the file's path.
    EXPECT_EQ(s.error().message(), c.want);
  }
  EXPECT_TRUE(a->lines().empty());
  EXPECT_EQ(sw->Relay(), nullptr);
  EXPECT_FALSE(fs::exists(dir.file("relay")));
}

TEST_F(RelaySwitchTest, FailedCheckChangesNothing) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string token;
    const ErrorKind* cause;
    // Last and with a default, so that a case gives a URL only when it aims at the relay in use.
    std::string url = kB;
  } cases[] = {
      {"token refused", [] {}, "wrong", &relay::ErrTokenRefused},
      // The key is registered there already: the look-up alone would never
      // show the token.
      {"token refused by the relay in use", [] {}, "wrong", &relay::ErrTokenRefused, kA},
      {"game down", [this] { game->setRunning(false); }, "secret-b", &relay::ErrNoProof},
      {"port taken",
       [this] {
         // Set's port 0 becomes 27960, which another key now holds, so the fake answers 409. B
         // keeps this entry for the rest of the test, so the case has to stand last.
         b->hold("another key", relay::Server{.Port = 27960,
                                              .Public = "198.51.100.1:27960",
                                              .Upstream = "192.0.2.9:27960",
                                              .Name = "other",
                                              .Since = 1,
                                              .Alive = true});
       },
       "secret-b", &relay::ErrPortTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<Switch> sw = make();
    ASSERT_FALSE(sw->Check(ctx).Err);
    std::shared_ptr<relay::Client> before = sw->Relay();
    c.arrange();

    Status s = sw->Set(ctx, {.URL = c.url, .Token = c.token, .Port = 0, .GameAddr = ""});
    // Undoes the "game down" case before the next round makes its switch and checks it.
    game->setRunning(true);
    ASSERT_FALSE(s);
    // One error answers to both kinds: that nothing was set, and why.
    EXPECT_TRUE(is(s.error(), relay::ErrNotSet));
    EXPECT_TRUE(is(s.error(), *c.cause));
    EXPECT_THAT(s.error().message(), StartsWith("the relay was not set: "));
    EXPECT_EQ(sw->Relay(), before);
    EXPECT_EQ(sw->Setup(), setup(kA, "flags", false));
    EXPECT_FALSE(fs::exists(dir.file("relay")));
    // The old registration may be given up only after the new relay has accepted the server;
    // otherwise a failed change would leave the game with neither.
    EXPECT_EQ(count(*a, "DELETE /server"), 0);
    EXPECT_EQ(synced, 0);
  }
}

TEST_F(RelaySwitchTest, OffSurvivesRestartAndResetWhileOnBackAtTheEnd) {
  std::shared_ptr<Switch> sw = make();
  ASSERT_TRUE(sw->Set(ctx, {.URL = kB, .Token = "secret-b", .Port = 0, .GameAddr = ""}));
  ASSERT_EQ(synced, 1);

  ASSERT_TRUE(sw->Enable(ctx, false));
  EXPECT_EQ(count(*b, "DELETE /server"), 1);
  EXPECT_EQ(sw->Relay(), nullptr);
  EXPECT_EQ(sw->Public(), "");
  EXPECT_FALSE(sw->Check(ctx).Err);
  EXPECT_TRUE(offMarked());
  // Off is a flag beside the choice: the snapshot goes on naming B, so turning on again knows
  // where to go.
  EXPECT_EQ(sw->Setup(), setup(kB, "ui", true));
  EXPECT_EQ(synced, 1);
  EXPECT_THAT(log->text(), HasSubstr("url=http://10.8.0.2:8080 source=ui off=true"));

  std::shared_ptr<Switch> again = make();
  EXPECT_EQ(again->Relay(), nullptr);
  EXPECT_EQ(again->Setup(), setup(kB, "ui", true));

  // Clears what came before, so that the empty log below speaks for Reset alone: while off, it
  // changes the choice without contacting A.
  a->clearLog();
  ASSERT_TRUE(again->Reset(ctx));
  EXPECT_EQ(again->Relay(), nullptr);
  EXPECT_EQ(again->Setup(), setup(kA, "flags", true));
  EXPECT_TRUE(offMarked());
  EXPECT_TRUE(a->lines().empty());

  ASSERT_TRUE(again->Enable(ctx, true));
  ASSERT_NE(again->Relay(), nullptr);
  EXPECT_EQ(again->Relay()->URL(), kA);
  EXPECT_EQ(again->Setup(), setup(kA, "flags", false));
  EXPECT_FALSE(offMarked());
  // One from Set and one from turning on. Turning off, and Reset while off, add nothing.
  EXPECT_EQ(synced, 2);
}

TEST_F(RelaySwitchTest, TurningOffFailsWhileTheRelayHoldsTheServer) {
  std::shared_ptr<Switch> sw = make();
  ASSERT_FALSE(sw->Check(ctx).Err);
  std::shared_ptr<relay::Client> before = sw->Relay();
  // The override answers before the fake's own handling, so A really keeps the registration.
  a->override("DELETE /server", 500, R"({"error":"boom"})");

  Status s = sw->Enable(ctx, false);
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), relay::ErrStillHeld));
  EXPECT_EQ(s.error().message(),
            "the relay still holds the server: tunsko: DELETE /server: 500 boom");
  // Turning off must wait for the relay's agreement. If the client or the mark changed first, the
  // switch would say off while A still held the server.
  EXPECT_EQ(sw->Relay(), before);
  EXPECT_FALSE(offMarked());
  EXPECT_EQ(sw->Setup(), setup(kA, "flags", false));
}

TEST_F(RelaySwitchTest, SetTurnsTheRelayBackOn) {
  std::shared_ptr<Switch> sw = make();
  // No check ran, so A does not know the key and would answer a DELETE with 401 "unknown key".
  // That must not keep the relay from being turned off.
  ASSERT_TRUE(sw->Enable(ctx, false));

  ASSERT_TRUE(sw->Set(ctx, {.URL = kB, .Token = "secret-b", .Port = 27970, .GameAddr = ""}));
  EXPECT_FALSE(offMarked());
  ASSERT_NE(sw->Relay(), nullptr);
  relay::Setup want = setup(kB, "ui", false);
  want.Port = 27970;
  EXPECT_EQ(sw->Setup(), want);
  EXPECT_EQ(synced, 1);
}

TEST(SetupJSON, KeysInOrder) {
  // An ordered_json keeps its keys in the order of insertion, where a plain json would sort them,
  // so comparing the dumped text pins the order.
  nlohmann::ordered_json j = relay::Setup{.URL = "http://10.8.0.1:8080",
                                          .Source = "ui",
                                          .Editable = true,
                                          .Flags = "",
                                          .Port = 27960,
                                          .GameAddr = "192.0.2.50",
                                          .Off = true};
  EXPECT_EQ(j.dump(), R"({"url":"http://10.8.0.1:8080","source":"ui","editable":true,"flags":"",)"
                      R"("port":27960,"game_addr":"192.0.2.50","off":true})");
}

}  // namespace
}  // namespace zarvo::relay
