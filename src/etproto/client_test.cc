/*
 * Drives the query and remote-console calls over real UDP against scripted peers. Typically a peer
 * is given canned datagrams, a call goes through Client or one of the game clients built on it,
 * and the test checks both the result and the requests the peer recorded. The scripted answers mix
 * strays, split rows and engine variants to pin down which datagrams a call accepts and when it
 * stops reading. Timing tests compare arrival stamps to show that remote-console requests take
 * turns, and the last group checks what the two game clients add when they read the same answers.
 */
#include "etproto/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "etproto/game_client.h"
#include "etproto/testing/udp_peer.h"

namespace zarvo::etproto {
namespace {

using namespace std::chrono_literals;
using testing::UdpPeer;
using Clock = std::chrono::steady_clock;

// In order: the time limit of a whole call, the quiet time after a datagram that ends an answer of
// several, and the gap kept between remote-console requests. The zero gap keeps repeated Rcon
// calls from waiting on pacing.
const ClientOptions kQuick{2s, 100ms, Duration::zero()};

// A peer that answers every datagram with the same datagrams.
UdpPeer::Handler answer(std::vector<std::string> datagrams) {
  // The list is captured by value because the handler outlives this call and is run again for
  // later requests.
  return [datagrams](std::string_view) { return datagrams; };
}

// A peer that answers a status request ("getstatus <challenge>") with the
// datagrams, "%c" in them replaced by the request's challenge.
UdpPeer::Handler answerStatus(std::vector<std::string> datagrams) {
  return [datagrams](std::string_view request) {
    // The request has one blank, so all that follows it is the challenge. With no blank the
    // challenge is empty and "%c" simply disappears from the answer.
    size_t blank = request.find(' ');
    std::string challenge(blank == std::string_view::npos ? "" : request.substr(blank + 1));
    // Works on a copy so the captured templates keep their "%c" for the next request, which
    // carries another challenge.
    std::vector<std::string> out = datagrams;
    for (std::string& d : out) {
      for (size_t at = d.find("%c"); at != std::string::npos; at = d.find("%c", at)) {
        d.replace(at, 2, challenge);
      }
    }
    return out;
  };
}

TEST(ClientTest, GetStatusTakesTheFirstStatusAnswerWithItsChallengeAndIgnoresStrays) {
  // Every datagram goes out for each request, in this order, and just the seventh and eighth are
  // acceptable. The "%cx" entry shows that the challenge is compared whole: a value that merely
  // starts with the right one is a stray. The eighth would match too, so getting "oasis" proves
  // that the first match wins.
  UdpPeer peer(answerStatus({
      "statusResponse\n\\mapname\\wrong\\challenge\\%c\n",                 // no 0xFF prefix
      "\xff\xff",                                                          // too short
      UdpPeer::oob("infoResponse\n\\mapname\\wrong\\challenge\\%c"),       // another header
      UdpPeer::oob("statusResponse\n\\mapname\\late\\challenge\\0123\n"),  // an earlier one's
      UdpPeer::oob("statusResponse\n\\mapname\\none\n"),
      UdpPeer::oob("statusResponse\n\\challenge\\%cx\\mapname\\longer\n"),
      UdpPeer::oob("statusResponse\n\\mapname\\oasis\\challenge\\%c\n3 50 \"Wolf\"\n"),
      UdpPeer::oob("statusResponse\n\\mapname\\second\\challenge\\%c\n"),
  }));
  Client client(kQuick);
  // The first round returns at the seventh datagram, so the eighth may still be queued on the kept
  // socket. Its challenge belongs to the first request, and the second round must skip it.
  for (int round = 0; round < 2; ++round) {  // the second on the socket kept from the first
    Result<Status> st = client.GetStatus(Context::background(), peer.address());
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(st->cvars.at("mapname"), "oasis");
    // The challenge serves to match the answer and is taken out before the cvars reach the caller.
    EXPECT_FALSE(st->cvars.contains("challenge"));
    ASSERT_EQ(st->players.size(), 1u);
  }
  std::vector<UdpPeer::Request> requests = peer.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const UdpPeer::Request& r : requests) {
    EXPECT_TRUE(r.text.starts_with(UdpPeer::oob("getstatus "))) << r.text;
    // The challenge is exactly 16 characters, so "0123" above cannot equal one by chance.
    EXPECT_EQ(r.text.size(), UdpPeer::oob("getstatus ").size() + 16) << r.text;
  }
  EXPECT_NE(requests[0].text, requests[1].text) << "a challenge is used once";
}

TEST(ClientTest, GetInfoSendsItsRequestAndParses) {
  UdpPeer peer(answer({UdpPeer::oob("infoResponse\n\\hostname\\x\\clients\\2")}));
  Client client(kQuick);
  Result<InfoMap> info = client.GetInfo(Context::background(), peer.address());
  ASSERT_TRUE(info) << info.error().message();
  EXPECT_EQ(info->at("clients"), "2");
  EXPECT_EQ(peer.requests().at(0).text, UdpPeer::oob("getinfo zarvo"));
}

TEST(ClientTest, ParseErrorsComeWithoutPrefix) {
  // Both headers begin with the expected word, and the first carries the right challenge, so they
  // get past the stray filter and fail in the parsers. That is why the messages lack the
  // "getstatus <address>: " prefix that exchange errors have. GetInfo also has to pass over the
  // status datagram, which the peer sends first for its request too.
  UdpPeer peer(answerStatus(
      {UdpPeer::oob("statusResponse-not-really\n\\challenge\\%c"), UdpPeer::oob("infoResponseX")}));
  Client client(kQuick);
  EXPECT_EQ(client.GetStatus(Context::background(), peer.address()).error().message(),
            "not a statusResponse");
  EXPECT_EQ(client.GetInfo(Context::background(), peer.address()).error().message(),
            "not an infoResponse");
}

TEST(ClientTest, RconJoinsEveryPrintDatagramInOrder) {
  // One table row is spread over three prints. Joining drops each "print\n" header and adds
  // nothing in between, so the column blanks at the cuts must survive for the row to be parsed
  // later. The stray in the middle neither ends the answer nor enters it.
  UdpPeer peer(answer({
      UdpPeer::oob("print\nmap: oasis\n--- ----\n  0     0 CNCT "),
      UdpPeer::oob("statusResponse\n\\stray\\1\n"),
      UdpPeer::oob("print\nPlayer2             400 10.0.0.5:27960 "),
      UdpPeer::oob("print\n        4321 25000\n\n"),
  }));
  Client client(kQuick);
  Result<std::string> out = client.Rcon(Context::background(), peer.address(), "s3cret", "status");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out,
            "map: oasis\n--- ----\n  0     0 CNCT Player2             400 10.0.0.5:27960 "
            "        4321 25000\n\n");
  EXPECT_EQ(peer.requests().at(0).text, UdpPeer::oob("rcon s3cret status"));
}

TEST(ClientTest, AnswersPastTheSizeLimitFail) {
  // Either print fits in 60 bytes, but together they carry 80 bytes of text. The limit therefore
  // applies to the running total, and the call fails instead of returning the part that fitted.
  UdpPeer peer(answer({UdpPeer::oob("print\n" + std::string(40, 'a')),
                       UdpPeer::oob("print\n" + std::string(40, 'b'))}));
  ClientOptions options = kQuick;
  options.max_answer_bytes = 60;
  Client client(options);
  Result<std::string> out = client.Rcon(Context::background(), peer.address(), "pw", "cvarlist");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "rcon " + peer.address() + ": answer larger than 60 bytes");
}

TEST(ClientTest, RconAnswersFromTheEnginesWithoutOutput) {
  // A print with nothing after its header still counts as an answer, so the result is an empty
  // string and not ErrNoAnswer.
  UdpPeer peer(answer({UdpPeer::oob("print\n")}));
  Client client(kQuick);
  Result<std::string> out =
      client.Rcon(Context::background(), peer.address(), "pw", "addip 1.2.3.4");
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "");
}

TEST(ClientTest, RconRefusesBadPasswordsBeforeSending) {
  UdpPeer peer(answer({UdpPeer::oob("print\nok\n")}));
  Client client(kQuick);
  // The password sits unquoted between blanks in "rcon <password> <command>", so a blank inside it
  // would shift the rest into the command. The message names no address because the check comes
  // before any exchange.
  for (std::string_view password : {"", "a b", "a;b", "a\tb", "a\rb", "a\nb", "a\"b"}) {
    Result<std::string> out =
        client.Rcon(Context::background(), peer.address(), password, "status");
    ASSERT_FALSE(out) << password;
    EXPECT_EQ(out.error().message(), "rcon: empty or invalid password");
  }
  ASSERT_TRUE(client.Rcon(Context::background(), peer.address(), "good", "status"));
  // The accepted call has completed a round trip by now, so a count of one shows that none of the
  // seven refused passwords put a datagram on the wire.
  ASSERT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(peer.requests()[0].text, UdpPeer::oob("rcon good status"));
}

TEST(ClientTest, RconTellsTheEnginesPasswordRefusals) {
  struct Case {
    std::string answer;
    bool refused;
  };
  // A refusal must be the entire answer: the exact phrase from the first byte, at most one full
  // stop, at most one newline. Anything looser would turn ordinary output that quotes or extends
  // the phrase into a password error.
  const Case cases[] = {
      {"Bad rconpassword.\n", true},                   // etded
      {"Bad rconpassword\n", true},                    // etlded
      {"No rconpassword set on the server.\n", true},  // etded
      {"No rconpassword set on the server\n", true},   // etlded
      {"Bad rconpassword.", true},
      {"Bad rconpasswords are logged\n", false},
      {"Bad rconpassword..\n", false},
      {"Bad rconpassword!\n", false},
      {"map: oasis\nBad rconpassword.\n", false},
      {" Bad rconpassword.\n", false},
  };
  for (const Case& c : cases) {
    UdpPeer peer(answer({UdpPeer::oob("print\n" + c.answer)}));
    Client client(kQuick);
    Result<std::string> out = client.Rcon(Context::background(), peer.address(), "pw", "status");
    if (c.refused) {
      ASSERT_FALSE(out) << c.answer;
      // The sentinel stays recognisable through the address prefix, so callers can test the kind
      // of error without comparing text.
      EXPECT_TRUE(is(out.error(), ErrBadRconPassword));
      EXPECT_EQ(out.error().message(), "rcon " + peer.address() + ": bad rcon password");
    } else {
      ASSERT_TRUE(out) << c.answer << ": " << out.error().message();
      EXPECT_EQ(*out, c.answer);
    }
  }
}

TEST(ClientTest, SilentPeerGivesNoAnswerAtTheDeadline) {
  UdpPeer peer(answer({}));
  // The quiet time is shorter than the limit on purpose: it must not end the wait while no
  // datagram has come, so the call has to last the full 150 ms and not 50.
  Client client(ClientOptions{150ms, 50ms, Duration::zero()});
  Clock::time_point start = Clock::now();
  Result<Status> st = client.GetStatus(Context::background(), peer.address());
  ASSERT_FALSE(st);
  EXPECT_GE(Clock::now() - start, 150ms);
  // Once a request is out, running out of time is reported as ErrNoAnswer. Compare the wait for a
  // remote-console turn further down, where nothing was sent and the context's own error comes
  // back.
  EXPECT_TRUE(is(st.error(), ErrNoAnswer));
  EXPECT_EQ(st.error().message(), "getstatus " + peer.address() + ": no answer");

  // The caller's deadline wins over the client's time limit.
  Client slow(ClientOptions{1h, 50ms, Duration::zero()});
  Result<std::string> out =
      slow.Rcon(Context::background().withTimeout(100ms), peer.address(), "pw", "status");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "rcon " + peer.address() + ": no answer");
  // GetServers normally ends by falling quiet, yet with no datagram at all it must fail and not
  // return an empty list.
  Result<std::vector<std::string>> list =
      slow.GetServers(Context::background().withTimeout(100ms), peer.address());
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "getservers " + peer.address() + ": no answer");
}

TEST(ClientTest, RefusedPortFailsWithTheSystemsError) {
  Client client(kQuick);
  std::string address = "127.0.0.1:" + std::to_string(testing::closedPort());
  Result<InfoMap> info = client.GetInfo(Context::background(), address);
  ASSERT_FALSE(info);
  EXPECT_FALSE(is(info.error(), ErrNoAnswer));
  // UDP has no handshake, so sending to a closed port succeeds and the refusal surfaces at the
  // following read, hence "read:" in the message.
  EXPECT_EQ(info.error().message(), "getinfo " + address + ": read: connection refused");
}

TEST(ClientTest, BadAddressesFailUnderThePrefix) {
  Client client(kQuick);
  Result<Status> st = client.GetStatus(Context::background(), "127.0.0.1");
  ASSERT_FALSE(st);
  // A search limited to position 0 tests the start of the message, leaving the wording after
  // "missing port" free.
  EXPECT_EQ(st.error().message().rfind("getstatus 127.0.0.1: address 127.0.0.1: missing port", 0),
            0u)
      << st.error().message();
}

TEST(ClientTest, CancellingEndsTheWait) {
  UdpPeer peer(answer({}));
  // With a limit of one hour, a prompt return can come from the cancellation alone.
  Client client(ClientOptions{1h, 50ms, Duration::zero()});
  auto [ctx, cancel] = Context::background().withCancel();
  auto pending =
      std::async(std::launch::async, [&, c = ctx] { return client.GetStatus(c, peer.address()); });
  // Cancelling before the request is out would exercise the early exit instead of the wait for an
  // answer.
  ASSERT_TRUE(peer.waitForRequests(1, 10s));
  cancel();
  Result<Status> st = pending.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled)) << st.error().message();
}

TEST(ClientTest, GetServersCollectsEveryDatagramPastTheEndMarker) {
  using namespace std::string_literals;
  // A record is a backslash, four address bytes and a port with its high byte first: 0x6d38 is 109
  // * 256 + 56 = 27960, and 0x0050 is 80. The s suffix keeps the zero bytes, which would otherwise
  // cut the literal short.
  UdpPeer peer(answer({
      UdpPeer::oob("getserversResponse\\\x01\x02\x03\x04\x6d\x38\\EOT\0\0\0"s),
      UdpPeer::oob(
          "getserversResponse\\\x05\x06\x07\x08\x00\x50\\\x01\x02\x03\x04\x6d\x38\\EOT\0\0\0"s),
  }));
  Client client(kQuick);
  Result<std::vector<std::string>> list = client.GetServers(Context::background(), peer.address());
  ASSERT_TRUE(list) << list.error().message();
  // The end marker in the first datagram does not stop the reading, and a server listed in both
  // datagrams is kept twice, in order of arrival.
  EXPECT_EQ(*list, (std::vector<std::string>{"1.2.3.4:27960", "5.6.7.8:80", "1.2.3.4:27960"}));
  EXPECT_EQ(peer.requests().at(0).text, UdpPeer::oob("getservers 84 empty full"));
}

// The stock engine drops a remote-console request within 500 ms of the last
// one, so the et client keeps them 600 ms apart, one at a time.
TEST(ClientTest, EtClientPacesConcurrentRconRequests) {
  UdpPeer peer(answer({UdpPeer::oob("print\nok\n")}));
  ETClient et;
  auto run = [&] {
    Result<std::string> out = et.Rcon(Context::background(), peer.address(), "pw", "status");
    EXPECT_TRUE(out) << out.error().message();
  };
  // Either thread may go first, so the checks use the order of arrival at the peer and not which
  // future was started first.
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  first.get();
  second.get();
  std::vector<UdpPeer::Request> reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The client paces on the steady clock, the peer's kernel stamps the wall
  // clock, which a time daemon may slew: a few milliseconds of slack.
  constexpr auto kPaced = 600ms - 10ms;
  EXPECT_GE(reqs[1].at - reqs[0].at, kPaced);

  // A copy shares the pacing.
  ETClient copy = et;
  // Without shared state the copy would see no earlier request and send at once, which would put
  // the third arrival right behind the second.
  ASSERT_TRUE(copy.Rcon(Context::background(), peer.address(), "pw", "status"));
  reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_GE(reqs[2].at - reqs[1].at, kPaced);
}

TEST(ClientTest, RconTurnIsHeldUntilTheExchangeEnds) {
  // The first answer comes 200 ms late; without pacing, the second request
  // must still wait for it and for the quiet 50 ms after it.
  std::atomic<int> seen = 0;
  // The handler refers to the counter, which is declared before the peer and so is destroyed after
  // it.
  UdpPeer peer([&](std::string_view) {
    if (seen++ == 0) std::this_thread::sleep_for(200ms);  // a slow engine
    return std::vector<std::string>{UdpPeer::oob("print\nok\n")};
  });
  Client client(ClientOptions{2s, 50ms, Duration::zero()});
  auto run = [&] { EXPECT_TRUE(client.Rcon(Context::background(), peer.address(), "pw", "x")); };
  auto first = std::async(std::launch::async, run);
  auto second = std::async(std::launch::async, run);
  first.get();
  second.get();
  std::vector<UdpPeer::Request> reqs = peer.requests();
  ASSERT_EQ(reqs.size(), 2u);
  // The first exchange holds the turn for the 200 ms delay plus 50 ms of quiet, 250 ms in all.
  // With a zero gap, nothing but the turn itself can keep the second request back that long.
  EXPECT_GE(reqs[1].at - reqs[0].at, 250ms);
}

TEST(ClientTest, WaitingForTheRconTurnEndsWithTheContext) {
  UdpPeer peer(answer({UdpPeer::oob("print\nok\n")}));
  // The one-hour gap lets the first command through at once and makes every later one wait far
  // beyond its context.
  Client client(ClientOptions{2s, 20ms, 1h});
  ASSERT_TRUE(client.Rcon(Context::background(), peer.address(), "pw", "a"));
  Result<std::string> out =
      client.Rcon(Context::background().withTimeout(50ms), peer.address(), "pw", "b");
  ASSERT_FALSE(out);
  EXPECT_TRUE(is(out.error(), ErrDeadlineExceeded));
  EXPECT_EQ(out.error().message(), "rcon " + peer.address() + ": context deadline exceeded");

  auto [ctx, cancel] = Context::background().withCancel();
  cancel();
  out = client.Rcon(ctx, peer.address(), "pw", "c");
  ASSERT_FALSE(out);
  EXPECT_TRUE(is(out.error(), ErrCanceled));
  // Neither the expired nor the cancelled call sent its command: giving up the wait for a turn
  // leaves the server untouched.
  EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(GameClientTest, ConsoleLines) {
  struct Case {
    std::string line, et, legacy;
  };
  // The stock client returns lines as they are. The other one drops a time stamp made of optional
  // blanks, digits and one blank. The closing blank is required, so "   41300" stays whole while "
  // 41300 " becomes empty, and "-5" is no stamp because of its sign.
  const Case cases[] = {
      {"  96750 ClientConnect: 0", "  96750 ClientConnect: 0", "ClientConnect: 0"},
      {"       0 tty console mode disabled", "       0 tty console mode disabled",
       "tty console mode disabled"},
      {"123456789 ClientDisconnect: 3", "123456789 ClientDisconnect: 3", "ClientDisconnect: 3"},
      {"ClientConnect: 0", "ClientConnect: 0", "ClientConnect: 0"},
      {"   41300", "   41300", "   41300"},
      {"   41300 ", "   41300 ", ""},
      {"  -5 x", "  -5 x", "  -5 x"},
      {"", "", ""},
  };
  ETClient et;
  ETLegacyClient legacy;
  for (const Case& c : cases) {
    EXPECT_EQ(et.ConsoleLine(c.line), c.et);
    EXPECT_EQ(legacy.ConsoleLine(c.line), c.legacy) << c.line;
  }
}

// The metrics time each operation once, however many requests it took:
// the limit's question before a first command and the cvar list are parts
// of one exchange.
TEST(GameClientTest, TellsItsObserverOfEachOperationOnce) {
  UdpPeer peer([](std::string_view request) -> std::vector<std::string> {
    // Requests read "rcon pw <command>", so the command is recognised by its ending.
    if (request.ends_with(" sv_protect"))
      return {UdpPeer::oob("print\n\"sv_protect\" is:\"0^7\"\n")};
    if (request.ends_with(" cvarlist")) {
      return {
          UdpPeer::oob("print\nS    A       sv_hostname                         \"x\" ^3! \"y\"\n"),
          UdpPeer::oob("print\n\n1 total cvars, 1 selected cvars\n")};
    }
    // An empty list sends nothing, which makes the status query run into its deadline and be told
    // as failed.
    if (request.find("getstatus") != std::string_view::npos) return {};
    return {UdpPeer::oob("print\ndone\n")};
  });
  ETLegacyClient legacy(std::make_shared<Client>(kQuick));
  std::vector<std::string> told;
  legacy.Observe([&](const Exchange& e) {
    told.push_back(std::string(e.kind == Exchange::Kind::kRcon ? "rcon " : "query ") +
                   (e.ok ? "ok" : "failed"));
    EXPECT_GE(e.seconds, 0);
  });
  ASSERT_TRUE(legacy.Rcon(Context::background(), peer.address(), "pw", "map oasis"));
  ASSERT_TRUE(legacy.Cvars(Context::background(), peer.address(), "pw"));
  // The 200 ms context undercuts the client's 2 s limit, so the silent query ends sooner.
  EXPECT_FALSE(legacy.GetStatus(Context::background().withTimeout(std::chrono::milliseconds(200)),
                                peer.address()));
  // The first entry covers two requests, the sv_protect question and the map command, yet it is
  // told once.
  EXPECT_EQ(told, (std::vector<std::string>{"rcon ok", "rcon ok", "query failed"}));
  EXPECT_GE(peer.requests().size(), 3u) << "sv_protect, the command and cvarlist went out";
}

TEST(GameClientTest, LegacyStatusAndCvarsThroughTheConsole) {
  // The first row is cut right before the name, so it can be read only after joining. Rows here
  // have five columns after the name: 4000, the address, 1234, 25000 and 4000 for the first
  // player.
  UdpPeer peer([](std::string_view request) -> std::vector<std::string> {
    if (request.ends_with(" status")) {
      return {
          UdpPeer::oob("print\nmap                   : tiny\n\n--- ----- ----\n  0     0 CNCT "),
          UdpPeer::oob(
              "print\n^1Big ^2Bad Wolf^7^7                        4000 127.0.0.1:45590        "
              "1234 25000 4000\n  1     0    0 ^7                                   "
              "   0 bot                       0 16384 600000\n\n")};
    }
    return {
        UdpPeer::oob("print\nS    A       sv_hostname                         \"x\" ^3! \"y\"\n"),
        UdpPeer::oob("print\n\n1 total cvars, 1 selected cvars\n")};
  });
  auto client = std::make_shared<Client>(kQuick);
  ETLegacyClient legacy(client);
  Result<RconStatus> st = legacy.RconStatus(Context::background(), peer.address(), "pw");
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(st->map, "tiny");
  ASSERT_EQ(st->players.size(), 2u);
  // One closing "^7" is taken off the name: "Wolf^7^7" keeps one, and the second player's bare
  // "^7" leaves an empty name.
  EXPECT_EQ(st->players[0].name, "^1Big ^2Bad Wolf^7");
  EXPECT_EQ(st->players[1].name, "");
  EXPECT_TRUE(st->players[1].Bot());

  Result<InfoMap> cvars = legacy.Cvars(Context::background(), peer.address(), "pw");
  ASSERT_TRUE(cvars) << cvars.error().message();
  // The value is the first quoted text, "x", and not the "y" after it. The line with the totals
  // matches no cvar and is skipped.
  EXPECT_EQ(*cvars, (InfoMap{{"sv_hostname", "x"}}));

  // The stock variant reads the same answers with its own rules.
  ETClient et(client);
  EXPECT_FALSE(et.RconStatus(Context::background(), peer.address(), "pw"));
  // The flag columns differ in width, 7 here against 12, so the name is not where the stock
  // pattern looks for it. Lines that do not match are skipped, which gives an empty map and no
  // error.
  EXPECT_TRUE(et.Cvars(Context::background(), peer.address(), "pw")->empty());
}

TEST(GameClientTest, RconErrorsReachCallersUnchanged) {
  UdpPeer peer(answer({UdpPeer::oob("print\nBad rconpassword\n")}));
  ETLegacyClient legacy(std::make_shared<Client>(kQuick));
  Result<RconStatus> st = legacy.RconStatus(Context::background(), peer.address(), "pw");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rcon " + peer.address() + ": bad rcon password");
  Result<InfoMap> cvars = legacy.Cvars(Context::background(), peer.address(), "pw");
  ASSERT_FALSE(cvars);
  EXPECT_TRUE(is(cvars.error(), ErrBadRconPassword));

  // This print is a valid remote-console answer, so the exchange succeeds. The parser then takes
  // the line for a heading, reaches the end without a "---" separator and reports the missing
  // table, with no address in the message.
  UdpPeer none(answer({UdpPeer::oob("print\nServer is not running.\n")}));
  st = legacy.RconStatus(Context::background(), none.address(), "pw");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rcon status: no player table");
}

}  // namespace
}  // namespace zarvo::etproto
