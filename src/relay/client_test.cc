#include "relay/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "httpclient/testing/canned_server.h"
#include "relay/key.h"
#include "relay/testing/fake_relay.h"

namespace zarvo::relay {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeGame;
using testing::FakeRelay;
using ::testing::HasSubstr;

constexpr std::string_view kBase = "http://10.8.0.1:8080/api";
const std::string kKey(64, 'a');

// A steady clock that moves only when told.
struct FakeClock {
  std::atomic<int64_t> ns{1'000'000'000'000};
  void advance(std::chrono::nanoseconds d) { ns += d.count(); }
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(ns.load()));
  }
};

class ClientTest : public ::testing::Test {
 protected:
  Config config() {
    return Config{.URL = std::string(kBase) + "/",
                  .Token = "tok",
                  .Key = kKey,
                  .Port = 27960,
                  .GameAddr = "",
                  .GamePort = 27961,
                  .Name = "my server",
                  .Console = game,
                  .Logger = Logger(log, LogLevel::kDebug),
                  .HTTP = relay,
                  .Now = [this] { return clock.now(); }};
  }
  std::unique_ptr<Client> make(Config cfg) {
    Result<std::unique_ptr<Client>> c = Client::New(std::move(cfg));
    EXPECT_TRUE(c) << c.error().message();
    return c ? std::move(*c) : nullptr;
  }
  std::unique_ptr<Client> make() { return make(config()); }
  // The registration the relay makes of config().
  static Server usual() {
    return Server{.Port = 27960,
                  .Public = "198.51.100.1:27960",
                  .Upstream = "192.0.2.7:27961",
                  .Name = "my server",
                  .Since = 1700000000,
                  .Alive = true};
  }

  Context ctx = Context::background();
  FakeClock clock;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<FakeGame> game = std::make_shared<FakeGame>();
  std::shared_ptr<FakeRelay> relay = std::make_shared<FakeRelay>(std::string(kBase), "tok", game);
};

TEST_F(ClientTest, NewValidatesInOrder) {
  struct Case {
    std::string url;
    int port;
    std::string game_addr;
    std::string token;
    std::string want;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"http://10.8.0.1:8080", 27960, "", "tok", ""},
      {"https://[::ffff:10.8.0.1]:8443/api", 1, "192.0.2.7", "tok", ""},
      {"http://[fd00::1]:8080", 65535, "::1", "tok", ""},
      {"https://relay.example.com:8443", 27960, "", "tok",
       "https://relay.example.com:8443: the host must be tunsko's tunnel address, as the ET "
       "server sees it"},
      {"ftp://10.8.0.1:21", 0, "x", "tok", "ftp://10.8.0.1:21: want http(s)://<address>:<port>"},
      {"10.8.0.1:8080", 27960, "", "tok", "10.8.0.1:8080: want http(s)://<address>:<port>"},
      {"http://10.8.0.1:8080", 0, "x", "tok", "public port 0: want 1-65535"},
      {"http://10.8.0.1:8080", 65536, "", "tok", "public port 65536: want 1-65535"},
      {"http://10.8.0.1:8080", 27960, "game.example", "tok",
       "game address \"game.example\": want an IP address, as tunsko sees the ET server"},
      {"http://10.8.0.1:8080", 27960, "", "tok\r\nX-Extra: 1",
       "the relay token holds control characters"},
  };
  for (const Case& c : cases) {
    Config cfg = config();
    cfg.URL = c.url;
    cfg.Port = c.port;
    cfg.GameAddr = c.game_addr;
    cfg.Token = c.token;
    Result<std::unique_ptr<Client>> made = Client::New(std::move(cfg));
    if (c.want.empty()) {
      EXPECT_TRUE(made) << c.url << ": " << made.error().message();
      if (made) {
        EXPECT_EQ((*made)->URL(), c.url);
      }
    } else {
      ASSERT_FALSE(made) << c.url;
      EXPECT_EQ(made.error().message(), c.want);
    }
  }
  EXPECT_TRUE(relay->lines().empty());
}

TEST_F(ClientTest, FirstBanPairsThroughTheGameThenBansWithTheKey) {
  auto client = make();
  EXPECT_FALSE(client->Held());

  Result<bans::RelayBan> ban = client->Ban(ctx, *parseIP("1.2.3.4"), "aim\"bot", 30);
  ASSERT_TRUE(ban) << ban.error().message();
  EXPECT_EQ(*ban, (bans::RelayBan{.IP = *parseIP("1.2.3.4"),
                                  .Reason = "aim\"bot",
                                  .At = 1700000000,
                                  .Until = 1700000000 + 30 * 60}));

  std::string proof = Proof(kKey);
  ASSERT_EQ(proof.size(), 32u);
  EXPECT_THAT(game->commands(),
              ElementsAre("sets tunsko_proof \"" + proof + "\"", "set tunsko_proof \"\""));
  EXPECT_EQ(game->var("tunsko_proof"), "");
  std::vector<FakeRelay::Exchange> sent = relay->exchanges();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Method + " " + sent[0].Path, "GET /server");
  EXPECT_EQ(sent[0].Bearer, kKey);
  EXPECT_EQ(sent[0].ContentType, "");
  EXPECT_EQ(sent[1].Method + " " + sent[1].Path, "PUT /server");
  EXPECT_EQ(sent[1].Bearer, "tok");
  EXPECT_EQ(sent[1].ContentType, "application/json");
  EXPECT_EQ(sent[1].Body,
            R"({"key":")" + kKey + R"(","name":"my server","port":27960,"upstream_port":27961})");
  EXPECT_EQ(sent[2].Method + " " + sent[2].Path, "PUT /bans/1.2.3.4");
  EXPECT_EQ(sent[2].Bearer, kKey);
  EXPECT_EQ(sent[2].ContentType, "application/json");
  EXPECT_EQ(sent[2].Body, R"({"reason":"aim\"bot","minutes":30})");
  EXPECT_EQ(client->Held(), usual());
  EXPECT_THAT(log->text(), HasSubstr("msg=\"registered on the relay\" url=http://10.8.0.1:8080/api/"
                                     " port=27960 game=192.0.2.7:27961"));
  EXPECT_THAT(log->text(), ::testing::Not(HasSubstr(kKey)));
  EXPECT_THAT(log->text(), ::testing::Not(HasSubstr(proof)));

  // Confirmed: the next ban goes straight to the relay; 0 minutes is for
  // ever and sends none.
  relay->clearLog();
  ban = client->Ban(ctx, *parseIP("::ffff:5.6.7.8"), "wallhack", 0);
  ASSERT_TRUE(ban) << ban.error().message();
  EXPECT_EQ(ban->Until, std::nullopt);
  sent = relay->exchanges();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Method + " " + sent[0].Path, "PUT /bans/5.6.7.8");
  EXPECT_EQ(sent[0].Body, R"({"reason":"wallhack"})");
  EXPECT_EQ(game->commands().size(), 2u);
}

TEST_F(ClientTest, PairsAgainUnlessTheRelayHoldsTheWantedRegistration) {
  struct Case {
    std::string name;
    std::string game_addr;  // of the configuration
    int port;               // held by the relay
    std::string upstream;   // held by the relay
    bool pairs;
  };
  const std::vector<Case> cases = {
      {"same", "", 27960, "192.0.2.7:27961", false},
      {"any game address when none is set", "", 27960, "[2001:db8::9]:27961", false},
      {"other public port", "", 27961, "192.0.2.7:27961", true},
      {"other game port", "", 27960, "192.0.2.7:27962", true},
      {"mapped game address", "::ffff:192.0.2.7", 27960, "192.0.2.7:27961", false},
      {"mapped upstream", "192.0.2.7", 27960, "[::ffff:192.0.2.7]:27961", false},
      {"other game address", "192.0.2.8", 27960, "192.0.2.7:27961", true},
      {"upstream without port", "", 27960, "192.0.2.7", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    relay->forget();
    relay->clearLog();
    Server held = usual();
    held.Port = c.port;
    held.Upstream = c.upstream;
    relay->hold(kKey, held);
    Config cfg = config();
    cfg.GameAddr = c.game_addr;
    auto client = make(std::move(cfg));
    Result<Server> got = client->registered(ctx, false);
    ASSERT_TRUE(got) << got.error().message();
    if (c.pairs) {
      EXPECT_THAT(relay->lines(), ElementsAre("GET /server", "PUT /server"));
      EXPECT_EQ(got->Port, 27960);
      if (!c.game_addr.empty()) {
        EXPECT_THAT(relay->exchanges()[1].Body,
                    HasSubstr(R"("upstream_ip":")" + c.game_addr + R"(","upstream_port":27961)"));
      }
    } else {
      EXPECT_THAT(relay->lines(), ElementsAre("GET /server"));
      EXPECT_EQ(*got, held);
    }
    EXPECT_EQ(client->Held(), *got);
  }
}

TEST_F(ClientTest, ForgottenKeyPairsAgainOnceAndRetries) {
  auto client = make();
  ASSERT_TRUE(client->registered(ctx, false));
  relay->forget();
  relay->clearLog();

  Result<std::vector<bans::RelayBan>> list = client->Bans(ctx);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_TRUE(list->empty());
  EXPECT_THAT(relay->lines(), ElementsAre("GET /bans", "GET /server", "PUT /server", "GET /bans"));

  // A relay that refuses the key again right after pairing: one retry only.
  relay->clearLog();
  relay->override("GET /bans", 401, R"({"error":" unknown key "})");
  list = client->Bans(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "tunsko: GET /bans: 401 unknown key");
  const StatusError* status = as<StatusError>(list.error());
  ASSERT_NE(status, nullptr);
  EXPECT_EQ(status->Code, 401);
  EXPECT_THAT(relay->lines(), ElementsAre("GET /bans", "GET /server", "GET /bans"));
}

TEST_F(ClientTest, GameStoppedFailsPairingAndTheFailureStands30Seconds) {
  game->setRunning(false);
  auto client = make();
  const std::string want =
      "the relay didn't get the proof from the game: the game must run to register: server not "
      "running";

  Result<Server> got = client->registered(ctx, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), want);
  EXPECT_TRUE(is(got.error(), ErrNoProof));
  EXPECT_TRUE(is(got.error(), testing::ErrGameDown));
  EXPECT_THAT(log->text(), HasSubstr("level=WARN msg=\"register on the relay\" "
                                     "url=http://10.8.0.1:8080/api/ port=27960 err="));
  EXPECT_THAT(relay->lines(), ElementsAre("GET /server"));

  // Unforced confirmations within 30 s, through any key request too, fail
  // at once with the same error.
  relay->clearLog();
  size_t commands = game->commands().size();
  clock.advance(29s);
  Result<relay::Sessions> s = client->Sessions(ctx);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), want);
  EXPECT_FALSE(client->registered(ctx, false));
  EXPECT_TRUE(relay->lines().empty());
  EXPECT_EQ(game->commands().size(), commands);

  // Forced, or later, it tries again; the game runs by now.
  game->setRunning(true);
  EXPECT_TRUE(client->registered(ctx, true));
  client->Unregister(ctx).value();
  game->setRunning(false);
  ASSERT_FALSE(client->registered(ctx, true));
  relay->clearLog();
  clock.advance(31s);
  game->setRunning(true);
  EXPECT_TRUE(client->registered(ctx, false));
  EXPECT_THAT(relay->lines(), ElementsAre("GET /server", "PUT /server"));
}

TEST_F(ClientTest, RegistrationRefusals) {
  struct Case {
    int status;
    std::string body;
    const ErrorKind* kind;
    std::string want;
  };
  const std::vector<Case> cases = {
      {401, R"({"error":"bad token"})", &ErrTokenRefused, "the relay refuses the token"},
      {403, R"({"error":"proof not found"})", &ErrNoProof,
       "the relay didn't get the proof from the game: tunsko: PUT /server: 403 proof not found"},
      {409, R"({"error":"port 27960 is taken"})", &ErrPortTaken,
       "the public port is taken: tunsko: PUT /server: 409 port 27960 is taken"},
      {500, "<html>oops</html>", nullptr, "tunsko: PUT /server: 500 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    relay->override("PUT /server", c.status, c.body);
    auto client = make();
    Result<Server> got = client->registered(ctx, true);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.want);
    if (c.kind != nullptr) {
      EXPECT_TRUE(is(got.error(), *c.kind));
    }
    if (c.status != 401) {
      const StatusError* status = as<StatusError>(got.error());
      ASSERT_NE(status, nullptr);
      EXPECT_EQ(status->Code, c.status);
    }
    EXPECT_EQ(game->commands().back(), "set tunsko_proof \"\"");
    EXPECT_FALSE(client->Held());
  }
}

TEST_F(ClientTest, RelayWithoutTheProofRefusesAndNoConsoleCannotPair) {
  Config cfg = config();
  cfg.Console = nullptr;
  auto client = make(std::move(cfg));
  Result<Server> got = client->registered(ctx, true);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrNotRegistered));
  EXPECT_EQ(got.error().message(), "not registered on the relay");

  // The relay looks in another game than the one the proof went to.
  cfg = config();
  cfg.HTTP = std::make_shared<FakeRelay>(std::string(kBase), "tok", std::make_shared<FakeGame>());
  client = make(std::move(cfg));
  got = client->registered(ctx, true);
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrNoProof));
  EXPECT_EQ(got.error().message(),
            "the relay didn't get the proof from the game: tunsko: PUT /server: 403 proof not "
            "found");
}

TEST_F(ClientTest, SessionsAreCachedThreeSecondsAndABanForgetsThem) {
  relay->addSession(40001, "203.0.113.9:27005");
  relay->addSession(40002, "[2001:db8::5]:27005");
  auto client = make();
  ASSERT_TRUE(client->registered(ctx, false));
  relay->clearLog();

  Result<relay::Sessions> s = client->Sessions(ctx);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Tunnel, *parseIP("10.8.0.1"));
  EXPECT_EQ(s->Real("10.8.0.1:40001"), "203.0.113.9:27005");
  EXPECT_EQ(s->Real("[::ffff:10.8.0.1]:40002"), "[2001:db8::5]:27005");
  EXPECT_EQ(s->Real("10.8.0.1:40003"), std::nullopt);
  EXPECT_EQ(s->Real("10.8.0.2:40001"), std::nullopt);
  EXPECT_EQ(s->Real("10.8.0.1"), std::nullopt);
  EXPECT_EQ(s->Real("bot"), std::nullopt);

  clock.advance(2900ms);
  ASSERT_TRUE(client->Sessions(ctx));
  EXPECT_THAT(relay->lines(), ElementsAre("GET /sessions"));
  ASSERT_TRUE(client->Ban(ctx, *parseIP("203.0.113.9"), "", 0));
  ASSERT_TRUE(client->Sessions(ctx));
  EXPECT_THAT(relay->lines(),
              ElementsAre("GET /sessions", "PUT /bans/203.0.113.9", "GET /sessions"));
  clock.advance(3s);
  ASSERT_TRUE(client->Sessions(ctx));
  EXPECT_EQ(relay->lines().size(), 4u);

  // A failed ban forgets them too.
  relay->override("PUT /bans/203.0.113.10", 500, "{}");
  EXPECT_FALSE(client->Ban(ctx, *parseIP("203.0.113.10"), "", 0));
  ASSERT_TRUE(client->Sessions(ctx));
  EXPECT_EQ(relay->lines().back(), "GET /sessions");
  EXPECT_EQ(relay->lines().size(), 6u);
}

TEST_F(ClientTest, BansUnbanAndUnregister) {
  auto client = make();
  ASSERT_TRUE(client->Ban(ctx, *parseIP("1.2.3.4"), "a", 10));
  ASSERT_TRUE(client->Ban(ctx, *parseIP("2001:db8::1"), "b", 0));
  Result<std::vector<bans::RelayBan>> list = client->Bans(ctx);
  ASSERT_TRUE(list) << list.error().message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].IP, *parseIP("1.2.3.4"));
  EXPECT_EQ((*list)[0].Until, 1700000000 + 600);
  EXPECT_EQ((*list)[1].IP, *parseIP("2001:db8::1"));
  EXPECT_EQ((*list)[1].Until, std::nullopt);

  EXPECT_TRUE(client->Unban(ctx, *parseIP("1.2.3.4")));
  Status again = client->Unban(ctx, *parseIP("1.2.3.4"));
  ASSERT_FALSE(again);
  EXPECT_TRUE(is(again.error(), bans::ErrNotBanned));
  EXPECT_EQ(relay->lines().back(), "DELETE /bans/1.2.3.4");

  // The relay's list with a mapped address and an address that is none.
  relay->override("GET /bans", 200,
                  R"([{"ip":"::ffff:9.9.9.9","reason":"r","at":5,"until":null,"extra":1}])", 1);
  list = client->Bans(ctx);
  ASSERT_TRUE(list) << list.error().message();
  EXPECT_EQ(
      list->at(0),
      (bans::RelayBan{.IP = *parseIP("9.9.9.9"), .Reason = "r", .At = 5, .Until = std::nullopt}));
  relay->override("GET /bans", 200, R"([{"ip":"nine"}])", 1);
  list = client->Bans(ctx);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "tunsko: GET /bans: ip \"nine\": not an IP address");

  // Unregistering on a relay that no longer knows the key succeeds, and
  // never pairs.
  ASSERT_TRUE(client->Held());
  relay->forget();
  relay->clearLog();
  EXPECT_TRUE(client->Unregister(ctx));
  EXPECT_FALSE(client->Held());
  EXPECT_THAT(relay->lines(), ElementsAre("DELETE /server"));
  relay->override("DELETE /server", 500, R"({"error":"boom"})");
  Status s = client->Unregister(ctx);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), "tunsko: DELETE /server: 500 boom");
}

// Transport failures and answers that do not decode.
class BrokenHTTP final : public httpclient::Client {
 public:
  Result<httpclient::Response> Do(const Context&, const httpclient::Request&) const override {
    return failf("connection refused");
  }
};

TEST_F(ClientTest, TransportAndDecodeErrors) {
  Config cfg = config();
  cfg.HTTP = std::make_shared<BrokenHTTP>();
  Result<Server> got = make(std::move(cfg))->registered(ctx, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "tunsko: connection refused");

  relay->override("GET /server", 200, "[1,2]");
  got = make()->registered(ctx, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "tunsko: GET /server: want a JSON object");
  EXPECT_THAT(relay->lines(), ElementsAre("GET /server"));

  relay->override("GET /server", 200, R"({"port":"27960"})");
  got = make()->registered(ctx, false);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "tunsko: GET /server: port: want an integer");
}

// The answers' decoders name the member that is wrong, and take null for
// an empty list or an absent member.
TEST(AnswersTest, DecodersNameWhatIsWrong) {
  struct Case {
    std::string text;
    std::string sessions, bans, server;  // the error; "" when accepted
  } cases[] = {
      {"null", "", "", "want a JSON object"},
      {"[]", "", "", "want a JSON object"},
      {R"([{"port":40001,"client":"1.2.3.4:5"},{"port":"x"}])", "[1].port: want an integer",
       "ip \"\": not an IP address", "want a JSON object"},
      {R"([{"port":70000,"client":"c"}])", "session port 70000: want 0-65535",
       "ip \"\": not an IP address", "want a JSON object"},
      {R"([{"ip":"1.2.3.4","at":1.5}])", "", "[0].at: want an integer", "want a JSON object"},
      {R"([{"ip":"1.2.3.4","until":"soon"}])", "", "[0].until: want an integer",
       "want a JSON object"},
      {R"({"port":27960,"alive":1})", "want a JSON array", "want a JSON array",
       "alive: want true or false"},
      {R"({"since":9223372036854775808})", "want a JSON array", "want a JSON array",
       "since: out of range"},
  };
  auto error = [](const auto& r) { return r ? std::string() : r.error().message(); };
  for (const Case& c : cases) {
    EXPECT_EQ(error(decodeSessions(c.text)), c.sessions) << c.text;
    EXPECT_EQ(error(decodeBans(c.text)), c.bans) << c.text;
    EXPECT_EQ(error(decodeServer(c.text)), c.server) << c.text;
  }
  Result<std::vector<bans::RelayBan>> bans =
      decodeBans(R"([{"ip":"1.2.3.4","reason":null,"at":7,"until":null},{"ip":"::1","until":9}])");
  ASSERT_TRUE(bans) << bans.error().message();
  EXPECT_EQ(
      bans->at(0),
      (bans::RelayBan{.IP = *parseIP("1.2.3.4"), .Reason = "", .At = 7, .Until = std::nullopt}));
  EXPECT_EQ(bans->at(1).Until, 9);
}

TEST(ClientCurlTest, TalksToARelayOverHTTP) {
  std::string body =
      R"({"port":27960,"public":"198.51.100.1:27960","upstream":"192.0.2.7:27961","alive":true})";
  httpclient::testing::CannedServer server({
      {"/api/server", "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          std::to_string(body.size()) + "\r\n\r\n" + body},
  });
  // The default HTTP client, libcurl's.
  Config cfg{.URL = server.url() + "/api",
             .Token = "tok",
             .Key = kKey,
             .Port = 27960,
             .GamePort = 27961,
             .Name = "n"};
  Result<std::unique_ptr<Client>> client = Client::New(std::move(cfg));
  ASSERT_TRUE(client) << client.error().message();
  Result<Server> got = (*client)->registered(Context::background(), false);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->Upstream, "192.0.2.7:27961");
  EXPECT_TRUE(got->Alive);
  EXPECT_THAT(server.requests(), ElementsAre("GET /api/server HTTP/1.1"));
}

}  // namespace
}  // namespace zarvo::relay
