/*
 * Runs the masters checker against fake UDP masters and game servers and compares its reports,
 * lists, details and query counts with what the fakes were set up to say. World owns the fakes and
 * builds a Config whose callbacks point back into it and into a PublicAddress, so both have to
 * outlive the Checker. Tests that run passes create World, PublicAddress, Checker and Running in
 * that order; the end of the scope then stops and joins the pass thread before the objects it uses
 * are destroyed. What happens on that thread is awaited with eventually.
 */
#include "masters/checker.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/log.h"
#include "base/netaddr.h"
#include "base/text.h"
#include "masters/testing/udp_farm.h"

namespace zarvo::masters {

// Readable failures: records print as their JSON.
template <typename T>
void printJSON(const T& record, std::ostream* out) {
  *out << nlohmann::ordered_json(record).dump();
}
// GoogleTest finds PrintTo by argument-dependent look-up, which searches the namespace of the
// printed type but not the unnamed namespace inside it. Moved into the unnamed namespace below,
// these overloads would no longer be picked up.
void PrintTo(const Server& s, std::ostream* out) { printJSON(s, out); }
void PrintTo(const MasterState& s, std::ostream* out) { printJSON(s, out); }
void PrintTo(const Report& r, std::ostream* out) { printJSON(r, out); }
void PrintTo(const Player& p, std::ostream* out) { printJSON(p, out); }
void PrintTo(const Details& d, std::ostream* out) { printJSON(d, out); }

namespace {

using namespace std::chrono_literals;
using testing::UdpFarm;
using Strings = std::vector<std::string>;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kServers = 300;
// Below 150, so the first master lists this server and the second doesn't; the expected Listed
// flags rest on that. 7 % 7 = 0 also gives it no players in getinfo, against two in getstatus.
constexpr std::size_t kSelf = 7;
constexpr char kPublic[] = "et.example.org:27960";
// The fake masters compare the whole request with this text and give no addresses for a different
// one, so a change of the query has to be made here too.
const std::string kGetServers = "getservers 84 empty full";

// Waits, looking every few milliseconds, until `pred` holds; false after
// `limit`.
template <typename Pred>
bool eventually(Pred pred, Duration limit = 20s) {
  // The predicate is tried before the clock is compared, so it runs at least once even with a zero
  // limit.
  Steady::time_point until = Steady::now() + limit;
  while (!pred()) {
    if (Steady::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A loopback port where nothing answers. The socket stays bound, so that
// no other socket (of this test, or of another test running beside it)
// takes the port, and is connected elsewhere, so that the kernel drops
// what others send to it as it would for a closed port.
class DeadPort {
 public:
  DeadPort() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    // Copied for the loopback address while the port is still 0; the port is set next.
    sockaddr_in elsewhere = sa;
    elsewhere.sin_port = htons(9);
    // Binding to port 0 lets the kernel choose a free port, and getsockname writes the choice back
    // into sa, from which address_ is built.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
        ::connect(fd_, reinterpret_cast<sockaddr*>(&elsewhere), sizeof elsewhere) != 0) {
      std::abort();
    }
    address_ = joinHostPort("127.0.0.1", ntohs(sa.sin_port));
  }
  ~DeadPort() { ::close(fd_); }
  // A copy would close the same descriptor a second time.
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;

  const std::string& address() const { return address_; }

 private:
  int fd_ = -1;
  std::string address_;
};

// The public address as a relay switch would tell it; changed by the test.
class PublicAddress {
 public:
  explicit PublicAddress(std::string value) : value_(std::move(value)) {}
  void set(std::string value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Returns a copy made under the lock, since a reference could be read while a test calls set on
  // another thread.
  std::string get() const {
    std::lock_guard lock(mu_);
    return value_;
  }

 private:
  mutable std::mutex mu_;  // guards value_
  std::string value_;
};

struct WorldOptions {
  std::set<std::size_t> mute_status{};  // servers that never answer getstatus
  UdpFarm::Clock::duration status_delay{};
};

// The colour codes exercise the clean-up of names: server 173 sends "^1Server ^7173" and is
// expected as "Server 173".
std::string serverName(std::size_t i) { return "^1Server ^7" + std::to_string(i); }
// Cycles through 0 to 6, so many servers tie on players and the later sort keys matter. Server 173
// has 173 % 7 = 5.
int serverPlayers(std::size_t i) { return static_cast<int>(i % 7); }

// kServers game servers, three addresses where nothing answers, and three
// masters: the first lists servers 0-199 and the silent addresses, the
// second servers 150-299 in datagrams of 40 records, the third never
// answers (nothing listens on its port).
class World {
 public:
  // The handlers keep the this pointer, so a World has to stay where it was built. The first three
  // dead ports become the silent servers, the fourth the closed master.
  explicit World(WorldOptions options = {})
      : options_(std::move(options)),
        servers(kServers, [this](std::size_t i, std::string_view r) { return answer(i, r); }),
        silent{dead_[0].address(), dead_[1].address(), dead_[2].address()},
        masters(2, [this](std::size_t i, std::string_view r) { return list(i, r); }),
        closed_master(dead_[3].address()) {}

  Config config(const PublicAddress& pub) {
    Config cfg;
    cfg.Client = std::make_shared<UDPClient>(etproto::ClientOptions{5s, 50ms, Duration::zero()});
    // Replaces name resolution: kPublic gives server 7, "server42.example:27960" gives server 42,
    // and another name fails with its host part alone, as in "lookup broken.example: no such
    // host".
    cfg.Resolve = [this](const Context&, std::string_view address) -> Result<std::string> {
      if (address == kPublic) return servers.address(kSelf);
      for (std::size_t i = 0; i < kServers; ++i) {
        if (address == relayAddress(i)) return servers.address(i);
      }
      return failf("lookup {}: no such host", splitHostPort(address)->host);
    };
    cfg.Masters = {masters.address(0), masters.address(1), closed_master};
    cfg.Public = [&pub] { return pub.get(); };
    cfg.Watch = 5ms;
    cfg.InfoTimeout = 1s;
    cfg.Logger = Logger(log, LogLevel::kDebug);
    return cfg;
  }

  // A public address that resolves to server i.
  static std::string relayAddress(std::size_t i) {
    return "server" + std::to_string(i) + ".example:27960";
  }

  std::size_t online() const { return kServers; }
  // Sums the getinfo counts: 42 full cycles of 0 to 6 make 882 and servers 294-299 add 15, so 897.
  int players() const {
    int sum = 0;
    for (std::size_t i = 0; i < kServers; ++i) sum += serverPlayers(i);
    return sum;
  }

 private:
  // Derives the getinfo answer from the server's index and gives getstatus other values (map radar
  // against oasis, 24 slots against 20), so a test can tell which answer a field came from. A
  // muted server or an unknown request gets an empty reply.
  UdpFarm::Reply answer(std::size_t i, std::string_view request) {
    if (request == testing::oob("getinfo zarvo")) {
      etproto::InfoMap info = {{"hostname", serverName(i)},
                               {"mapname", "oasis"},
                               {"clients", std::to_string(serverPlayers(i))},
                               {"sv_maxclients", "20"},
                               {"game", i % 3 == 0 ? "" : "legacy"}};
      // Odd servers leave the key out, which has to come back as an absent value and not as 0.
      if (i % 2 == 0) info["humans"] = "1";
      return {{testing::infoResponse(info)}};
    }
    // Muting affects getstatus alone: a muted server still answers getinfo, so it is online in the
    // list while its details fail.
    if (request.starts_with(testing::oob("getstatus ")) && !options_.mute_status.contains(i)) {
      // The engine repeats the request's challenge.
      etproto::InfoMap cvars = {
          {"sv_hostname", serverName(i)},
          {"mapname", "radar"},
          {"sv_maxclients", "24"},
          {"P", "12"},
          {"challenge", std::string(request.substr(testing::oob("getstatus ").size()))}};
      // Two players match the two characters of P, so teams can be joined by position: Red is
      // expected as Axis, Blue as Allies.
      return {{testing::statusResponse(cvars, {{10, 50, "^1Red"}, {3, 80, "Blue"}})},
              options_.status_delay};
    }
    return {};
  }

  // The first master sends 200 servers and 3 silent addresses, 203 in all, and the second sends
  // 150. These are the counts the tests expect in MasterState.
  UdpFarm::Reply list(std::size_t m, std::string_view request) {
    if (request != testing::oob(kGetServers)) return {};
    Strings addresses;
    std::size_t first = m == 0 ? 0 : 150;
    std::size_t last = m == 0 ? 200 : kServers;
    for (std::size_t i = first; i < last; ++i) addresses.push_back(servers.address(i));
    if (m == 0) addresses.insert(addresses.end(), silent.begin(), silent.end());
    return {testing::serversResponse(addresses, 40)};
  }

  // Read by the servers' handler without a lock, which works because it is const.
  const WorldOptions options_;
  const std::array<DeadPort, 4> dead_{};  // before the addresses made of them

 public:
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  // Members are destroyed in reverse order, so masters goes before silent and servers, which its
  // handler reads, and servers goes before options_.
  UdpFarm servers;
  const Strings silent;
  UdpFarm masters;
  const std::string closed_master;
};

// Run on a thread of its own, stopped and joined at the end of the scope.
class Running {
 public:
  // The jthread passes its own stop token to the lambda, and its destructor requests a stop and
  // then joins. Run has to return once its context is stopped, or the end of the scope would hang.
  explicit Running(Checker& checker)
      : thread_([&checker](std::stop_token st) {
          checker.Run(Context::background().withStopToken(std::move(st)));
        }) {}

 private:
  std::jthread thread_;
};

// CheckedAt stays zero until a pass has stored its result, which tells the first finished pass
// from the initial state.
bool checked(const Checker& checker) { return !checker.List().Meta.CheckedAt.isZero(); }

// The pointer refers into list.Data and is good only while that list is alive and unchanged; an
// address not in the list gives nullptr.
const Server* find(const List& list, const std::string& address) {
  auto it = std::find_if(list.Data.begin(), list.Data.end(),
                         [&](const Server& s) { return s.Address == address; });
  return it == list.Data.end() ? nullptr : &*it;
}

// States the expected order apart from sortServers, so that a change there is noticed. The silent
// addresses have an empty name and no players, so among them the address decides.
bool inListOrder(const Server& a, const Server& b) {
  if (a.Online != b.Online) return a.Online;
  if (a.Players != b.Players) return a.Players > b.Players;
  if (toLower(a.Name) != toLower(b.Name)) return toLower(a.Name) < toLower(b.Name);
  return a.Address < b.Address;
}

// Gathers all marked addresses and not just the first, so comparing with one address also fails
// when a second server is marked.
std::vector<std::string> selves(const List& list) {
  Strings out;
  for (const Server& s : list.Data) {
    if (s.Self) out.push_back(s.Address);
  }
  return out;
}

TEST(Checker, FullPassReportsRegistrationAndBrowsesEveryListedServer) {
  World w;
  PublicAddress pub(kPublic);
  std::mutex heard_mu;
  std::optional<Report> heard;  // what the pass's hook was told; guarded by heard_mu
  Config cfg = w.config(pub);
  // The hook can run on the pass's thread, so it just copies the report under the lock and leaves
  // the comparisons to the test's thread.
  cfg.OnChecked = [&](const Report& told) {
    std::lock_guard lock(heard_mu);
    heard = told;
  };
  Checker checker(std::move(cfg));
  Running run(checker);
  // Waits for the hook and not for CheckedAt, because heard must be set before it is compared
  // below.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(heard_mu);
    return heard.has_value();
  }));
  Report report = checker.Report();
  List list = checker.List();
  {
    std::lock_guard lock(heard_mu);
    EXPECT_EQ(*heard, report);
  }

  EXPECT_TRUE(report.Enabled);
  EXPECT_EQ(report.Public, kPublic);
  EXPECT_EQ(report.Resolved, w.servers.address(kSelf));
  EXPECT_TRUE(report.Listed);
  EXPECT_FALSE(report.CheckedAt.isZero());
  EXPECT_EQ(report.Error, "");
  ASSERT_EQ(report.Masters.size(), 3u);
  // 203 includes the silent addresses: the number is what the master sent, whether or not those
  // servers answer.
  EXPECT_EQ(report.Masters[0], (MasterState{w.masters.address(0), true, 203, true, ""}));
  EXPECT_EQ(report.Masters[1], (MasterState{w.masters.address(1), true, 150, false, ""}));
  EXPECT_FALSE(report.Masters[2].Reachable);
  EXPECT_TRUE(report.Masters[2].Error.starts_with("getservers " + w.closed_master + ": "))
      << report.Masters[2].Error;

  // The masters send 203 + 150 = 353 addresses; servers 150-199 come from both, so 50 merge away
  // and 303 remain.
  ASSERT_EQ(list.Data.size(), kServers + w.silent.size());
  EXPECT_EQ(list.Meta.Public, kPublic);
  EXPECT_EQ(list.Meta.Listed, true);
  EXPECT_EQ(list.Meta.Masters, report.Masters);
  EXPECT_EQ(list.Meta.Online, static_cast<int>(w.online()));
  EXPECT_EQ(list.Meta.Players, w.players());
  EXPECT_TRUE(std::is_sorted(list.Data.begin(), list.Data.end(), inListOrder));
  EXPECT_EQ(selves(list), Strings{w.servers.address(kSelf)});

  // Server 173 lies in the shared range, so both masters are named, in configured order. It is
  // odd, hence no humans, and 173 % 3 = 2 makes its mod "legacy".
  const Server* both = find(list, w.servers.address(173));
  ASSERT_NE(both, nullptr);
  EXPECT_EQ(both->Masters, (Strings{w.masters.address(0), w.masters.address(1)}));
  EXPECT_EQ(*both, (Server{w.servers.address(173), both->Masters, false, true, "Server 173",
                           "oasis", "legacy", 5, std::nullopt, 20, false}));
  // 252 is past 199, so the second master alone names it. 252 % 3 = 0 makes it send an empty game,
  // which becomes "etmain", and being even it reports one human.
  const Server* etmain = find(list, w.servers.address(252));
  ASSERT_NE(etmain, nullptr);
  EXPECT_EQ(etmain->Masters, Strings{w.masters.address(1)});
  EXPECT_EQ(etmain->Mod, "etmain");
  EXPECT_EQ(etmain->Humans, 1);
  for (const std::string& address : w.silent) {
    const Server* s = find(list, address);
    ASSERT_NE(s, nullptr);
    // A silent server keeps its entry with the address and the master; the other fields have to
    // equal those of a fresh Server.
    Server want;
    want.Address = address;
    want.Masters = {w.masters.address(0)};
    EXPECT_EQ(*s, want);
  }

  // One query each, also for the servers both masters sent: addresses are merged before the
  // servers are asked.
  for (std::size_t i = 0; i < kServers; ++i) {
    ASSERT_EQ(w.servers.count(i, "getinfo zarvo"), 1u) << "server " << i;
  }
  EXPECT_EQ(w.masters.count(0, kGetServers), 1u);
  EXPECT_EQ(w.masters.count(1, kGetServers), 1u);
  std::string logged = w.log->text();
  // This log line carries the resolved address, while the one about a changed address in the next
  // test carries the name.
  EXPECT_NE(logged.find("msg=\"masters checked\" public=" + w.servers.address(kSelf) +
                        " listed=true error=\"\""),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("msg=\"masters browsed\" servers=303 online=300"), std::string::npos)
      << logged;
}

TEST(Checker, PublicAddressChangesReMarkTheListWithoutNewQueries) {
  World w;
  PublicAddress pub("");
  Checker checker(w.config(pub));
  Running run(checker);
  ASSERT_TRUE(eventually([&] { return checked(checker); }));

  // No public address: said so, and the list is still browsed.
  Report report = checker.Report();
  // The report names no masters although they were asked; their states are found in the list's
  // Meta instead.
  EXPECT_EQ(report, (Report{false, "", "", false, {}, {}, std::string(kPublicUnknown)}));
  List list = checker.List();
  EXPECT_EQ(list.Data.size(), kServers + w.silent.size());
  EXPECT_TRUE(selves(list).empty());
  // Checks the JSON itself, where absent values have to be left out and not written as empty text
  // or null.
  nlohmann::ordered_json meta = list.Meta;
  EXPECT_FALSE(meta.contains("public"));
  EXPECT_FALSE(meta.contains("listed"));
  ASSERT_EQ(list.Meta.Masters.size(), 3u);
  EXPECT_EQ(list.Meta.Masters[1], (MasterState{w.masters.address(1), true, 150, false, ""}));

  // A relay tells its address: server 42's, listed by the first master only.
  pub.set(World::relayAddress(42));
  // Waits on the report alone and then reads the list, so the test also demands that the two
  // change together.
  ASSERT_TRUE(eventually([&] { return checker.Report().Public == World::relayAddress(42); }));
  report = checker.Report();
  list = checker.List();
  EXPECT_TRUE(report.Listed);
  EXPECT_EQ(report.Resolved, w.servers.address(42));
  ASSERT_EQ(report.Masters.size(), 3u);
  EXPECT_TRUE(report.Masters[0].Listed);
  EXPECT_FALSE(report.Masters[1].Listed);
  EXPECT_EQ(selves(list), Strings{w.servers.address(42)});
  EXPECT_EQ(list.Meta.Public, World::relayAddress(42));
  EXPECT_EQ(list.Meta.Listed, true);
  EXPECT_EQ(list.Meta.Masters, report.Masters);
  EXPECT_NE(w.log->text().find("msg=\"public address changed\" public=server42.example:27960 "
                               "listed=true"),
            std::string::npos);

  // The relay goes away again.
  pub.set("");
  ASSERT_TRUE(eventually([&] { return !checker.Report().Enabled; }));
  list = checker.List();
  EXPECT_TRUE(selves(list).empty());
  EXPECT_EQ(list.Meta.Public, "");
  EXPECT_EQ(list.Meta.Listed, std::nullopt);
  EXPECT_EQ(checker.Report().Error, kPublicUnknown);

  // Still the totals of the first pass: one getinfo for each of the 300 servers and one list
  // request to each of the two answering masters. The new marks therefore come from stored
  // results.
  EXPECT_EQ(w.servers.count("getinfo zarvo"), kServers);
  EXPECT_EQ(w.masters.count(kGetServers), 2u);
}

TEST(Checker, CheckReportsWithoutStoringOrBrowsing) {
  World w;
  PublicAddress pub(kPublic);
  Checker checker(w.config(pub));

  Report report = checker.Check(Context::background());
  EXPECT_TRUE(report.Listed);
  ASSERT_EQ(report.Masters.size(), 3u);
  EXPECT_TRUE(report.Masters[0].Listed);
  // Run isn't started here, so a stored result could only have come from Check; the report and the
  // list have to be in their initial state.
  EXPECT_EQ(checker.Report().Error, kPublicUnknown);
  EXPECT_TRUE(checker.List().Data.empty());
  EXPECT_EQ(w.servers.count("getinfo"), 0u);

  pub.set("broken.example:27960");
  report = checker.Check(Context::background());
  EXPECT_TRUE(report.Enabled);
  EXPECT_EQ(report.Public, "broken.example:27960");
  EXPECT_FALSE(report.CheckedAt.isZero());
  // A failed resolution leaves the name and the time in the report, but no resolved address and no
  // masters.
  EXPECT_EQ(report.Error, "resolve public address: lookup broken.example: no such host");
  EXPECT_EQ(report.Resolved, "");
  EXPECT_FALSE(report.Listed);
  EXPECT_TRUE(report.Masters.empty());
}

TEST(Checker, DetailsAreCachedForTenSecondsFailuresToo) {
  World w({.mute_status = {11}});
  PublicAddress pub(kPublic);
  std::atomic<Duration> skew{Duration::zero()};
  Config cfg = w.config(pub);
  // Adds an offset to the checker's clock, so the cache can be aged without waiting. The offset is
  // atomic because the clock may be read on the checker's thread while the test sets it.
  cfg.Monotonic = [&] { return Steady::now() + skew.load(); };
  Checker checker(std::move(cfg));
  Running run(checker);
  ASSERT_TRUE(eventually([&] { return checked(checker); }));
  Context ctx = Context::background();

  Result<Details> got = checker.Details(ctx, w.servers.address(kSelf));
  ASSERT_TRUE(got) << got.error().message();
  // Map, 24 slots and 2 players come from getstatus, where getinfo said oasis, 20 and 0. The mod
  // and the absent humans carry over from getinfo.
  EXPECT_EQ(got->Server, (Server{w.servers.address(kSelf),
                                 {w.masters.address(0)},
                                 true,
                                 true,
                                 "Server 7",
                                 "radar",
                                 "legacy",
                                 2,
                                 std::nullopt,
                                 24,
                                 false}));
  ASSERT_EQ(got->Players.size(), 2u);
  EXPECT_EQ(got->Players[0], (Player{"Red", "^1Red", 10, 50, etproto::Team::kAxis}));
  EXPECT_EQ(got->Players[1].Team, etproto::Team::kAllies);
  EXPECT_EQ(got->Cvars.at("mapname"), "radar");

  Result<Details> again = checker.Details(ctx, w.servers.address(kSelf));
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *got);
  EXPECT_EQ(w.servers.count(kSelf, "getstatus"), 1u);

  // One second past the ten for which answers are kept, so the next call has to send a second
  // getstatus.
  skew = 11s;
  ASSERT_TRUE(checker.Details(ctx, w.servers.address(kSelf)));
  EXPECT_EQ(w.servers.count(kSelf, "getstatus"), 2u);

  Result<Details> unknown = checker.Details(ctx, "10.9.8.7:27960");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(is(unknown.error(), ErrNotListed));
  EXPECT_EQ(unknown.error().message(), "not a server the masters list");

  // The first round waits for the server in vain; the second gets the same error from the cache,
  // as the single getstatus counted below shows.
  for (int i = 0; i < 2; ++i) {
    Result<Details> mute = checker.Details(ctx, w.servers.address(11));
    ASSERT_FALSE(mute);
    EXPECT_TRUE(is(mute.error(), ErrNoAnswer));
    EXPECT_EQ(mute.error().message(), "the server didn't answer");
  }
  EXPECT_EQ(w.servers.count(11, "getstatus"), 1u);
}

// Many visitors asking at once for a server that never answers cost one
// query, and its silence is then served from the cache.
TEST(Checker, RequestsForTheSameServerShareOneQuery) {
  World w({.mute_status = {11}});
  PublicAddress pub(kPublic);
  Config cfg = w.config(pub);
  cfg.InfoTimeout = 300ms;
  Checker checker(std::move(cfg));
  Running run(checker);
  ASSERT_TRUE(eventually([&] { return checked(checker); }));
  std::vector<Result<Details>> got(64);
  {
    std::vector<std::jthread> askers;
    for (std::size_t k = 0; k < got.size(); ++k) {
      // k is captured by value because the loop changes it. Each thread writes its own element of
      // got, so no lock is needed, and the end of the scope joins them all before got is read. The
      // 20 s limit is far above InfoTimeout, so the expected error is the server's silence and not
      // the caller's deadline.
      askers.emplace_back([&, k] {
        got[k] = checker.Details(Context::background().withTimeout(20s), w.servers.address(11));
      });
    }
  }
  for (const Result<Details>& r : got) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrNoAnswer)) << r.error().message();
  }
  EXPECT_EQ(w.servers.count(11, "getstatus"), 1u);
}

TEST(Checker, DetailsRunFourAtOnceAndDropQueriesTheCallerLeft) {
  World w({.mute_status = {20, 21, 22, 23, 24}});
  PublicAddress pub(kPublic);
  Config cfg = w.config(pub);
  // Long enough that a held query doesn't time out during the test and ends when its caller
  // leaves.
  cfg.InfoTimeout = 60s;
  Checker checker(std::move(cfg));
  Running run(checker);
  ASSERT_TRUE(eventually([&] { return checked(checker); }));

  auto [holders_ctx, cancel] = Context::background().withCancel();
  std::vector<Result<Details>> held(4);
  {
    std::vector<std::jthread> holders;
    // Frees the holders before they are joined, whatever the outcome.
    struct CancelOnExit {
      std::function<void()> cancel;
      // Works because cancel_on_exit is declared after holders and so is destroyed first; the
      // other way round, the joins would wait for the queries to time out.
      ~CancelOnExit() { cancel(); }
    } cancel_on_exit{cancel};
    for (std::size_t k = 0; k < 4; ++k) {
      holders.emplace_back(
          [&, k] { held[k] = checker.Details(holders_ctx, w.servers.address(20 + k)); });
    }
    // All four queries must have reached the servers before the fifth call, or that call could
    // take a free place itself.
    ASSERT_TRUE(w.servers.waitFor("getstatus", 4, 20s));

    Result<Details> fifth =
        checker.Details(Context::background().withTimeout(100ms), w.servers.address(24));
    ASSERT_FALSE(fifth);
    EXPECT_TRUE(is(fifth.error(), ErrDeadlineExceeded)) << fifth.error().message();
    // Still 4: the fifth call waited for a place until its own 100 ms ran out and sent nothing.
    EXPECT_EQ(w.servers.count("getstatus"), 4u);
  }
  for (const Result<Details>& r : held) {
    ASSERT_FALSE(r);
    EXPECT_TRUE(is(r.error(), ErrCanceled)) << r.error().message();
  }
  // Nothing was cached for the callers that left: the server is asked again.
  Result<Details> retry =
      checker.Details(Context::background().withTimeout(100ms), w.servers.address(20));
  ASSERT_FALSE(retry);
  EXPECT_TRUE(is(retry.error(), ErrDeadlineExceeded)) << retry.error().message();
  // A cached failure would have given ErrNoAnswer and left the count at 1.
  EXPECT_EQ(w.servers.count(20, "getstatus"), 2u);
}

TEST(Checker, ConcurrentReadersDuringPassesAndAddressChanges) {
  World w({.status_delay = 5ms});
  PublicAddress pub(kPublic);
  Config cfg = w.config(pub);
  // Short, so that further passes replace the stored list while the readers run.
  cfg.Interval = 150ms;
  Checker checker(std::move(cfg));
  Running run(checker);
  ASSERT_TRUE(eventually([&] { return checked(checker); }));

  std::atomic<int> details_ok{0};
  std::vector<std::jthread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      for (int n = 0; n < 25; ++n) {
        List list = checker.List();
        EXPECT_TRUE(std::is_sorted(list.Data.begin(), list.Data.end(), inListOrder));
        EXPECT_LE(selves(list).size(), 1u);
        Report report = checker.Report();
        // An unknown address is accepted because the loop below clears it for a while.
        EXPECT_TRUE(report.Error.empty() || report.Error == kPublicUnknown) << report.Error;
        // The indexes stay within 0-39 and overlap between readers: reader 0 asks for servers
        // 0-24, reader 1 for 13-37.
        Result<Details> d = checker.Details(
            Context::background(), w.servers.address(static_cast<std::size_t>(r * 13 + n) % 40));
        if (d) ++details_ok;
      }
    });
  }
  // 0 clears the address; server 3 is listed by the first master, server 160 by both.
  for (std::size_t i : {3, 0, 160}) {
    std::string next = i == 0 ? std::string() : World::relayAddress(i);
    pub.set(next);
    ASSERT_TRUE(eventually([&] { return checker.Report().Public == next; }));
  }
  ASSERT_TRUE(eventually([&] { return w.masters.count(0, kGetServers) >= 3; }));
  // Clearing the vector joins the readers, so the counter is final when it is read.
  readers.clear();
  EXPECT_GT(details_ok.load(), 0);
  // The 5 ms status delay lets answers overlap, and four details at once is the limit.
  EXPECT_LE(w.servers.maxPending(), 4u);
}

}  // namespace
}  // namespace zarvo::masters
