/*
 * Exercises the sign-in service over a real users file in a temporary directory, with the wall
 * clock and the throttle's steady clock moved by hand, so that expiries and waits come out exact
 * without sleeping. The fixture stores two users and a service without waits; a test signs in,
 * changes the clock, the file or the token, and then asks the service what still holds. Tests of
 * the waits themselves build a second service over the same file and key with the default throttle
 * settings. The last test goes through newSessions instead and checks the files and log lines it
 * leaves.
 */
#include "auth/service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "auth/device.h"
#include "auth/password.h"
#include "auth/token.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"

namespace zarvo::auth {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// The whole Unix second that expected expiries are counted from. FakeClock starts 700 ms past it,
// so an expiry that was not truncated would show.
constexpr int64_t kStart = 1700000000;
constexpr std::string_view kAddress = "192.0.2.1";

// A steady clock the test moves by hand.
class FakeSteadyClock {
 public:
  // The returned function keeps `this`, so the clock must outlive every service it is given to.
  // The same holds for FakeClock::fn.
  LoginThrottle::SteadyClock fn() {
    return [this] { return LoginThrottle::TimePoint(milliseconds(ms_.load())); };
  }
  void advance(milliseconds d) { ms_ += d.count(); }

 private:
  std::atomic<int64_t> ms_{1000000};
};

// No waits between tries: the tests of the sign-in itself fail on purpose.
LoginThrottle::Config noDelays() {
  LoginThrottle::Config c;
  // Doubling a first wait of zero stays zero, and the zero caps cover the many failures after
  // which the cap itself is the wait. Failures are still counted, so Failing() works as usual.
  c.first = c.maxAddress = c.maxUser = milliseconds(0);
  return c;
}

// A clock the test moves by hand.
class FakeClock {
 public:
  system_clock::time_point now() const { return system_clock::time_point(milliseconds(ms_)); }
  void set(milliseconds t) { ms_ = t.count(); }
  void advance(milliseconds d) { ms_ += d.count(); }
  Clock fn() {
    return [this] { return now(); };
  }

 private:
  std::atomic<int64_t> ms_{kStart * 1000 + 700};
};

// A users file of cheap hashes, a key and a service over them.
class ServiceTest : public ::testing::Test {
 protected:
  // Users can be added after the service is built because it reads the file anew at each sign-in.
  // The key has 32 bytes, the least that newSessions accepts from a key file.
  ServiceTest()
      : key_(32, 'k'), service_(users_, key_, hours(1), clock_.fn(), steady_.fn(), noDelays()) {
    setUser("alice", "alice-pw");
    setUser("bob", "bob-pw");
  }

  // One iteration keeps the hashing cheap. A failed ASSERT here leaves only this helper, and the
  // calling test runs on.
  void setUser(const std::string& user, const std::string& password) {
    Result<std::string> hash = hashWithIterations(password, 1);
    ASSERT_TRUE(hash);
    ASSERT_TRUE(setHash(users_, user, *hash));
  }

  // For sign-ins meant to succeed: a failure is reported, and the test goes on with an empty
  // token.
  std::string login(const std::string& user, const std::string& password) {
    Result<Ticket> t = service_.Login(user, password, kAddress, "");
    EXPECT_TRUE(t) << t.error().message();
    return t ? t->token : std::string();
  }

  // The order of these members matters: users_ takes its path from dir_, and service_ comes last
  // because its constructor uses the path, the key and both clocks. Being last, it is also
  // destroyed first.
  testing::TempDir dir_;
  std::string users_ = dir_.file("users");
  std::string key_;
  FakeClock clock_;
  FakeSteadyClock steady_;
  Service service_;
};

TEST_F(ServiceTest, LoginIssuesATokenValidUntilItsWholeSecondExpiry) {
  Result<Ticket> t = service_.Login("alice", "alice-pw", kAddress, "");
  ASSERT_TRUE(t) << t.error().message();
  // 1700000000.7 + 1h, truncated.
  EXPECT_EQ(t->expires, system_clock::time_point(seconds(kStart + 3600)));
  // Reads the token with the key alone, to show that its claims agree with the ticket and that its
  // fingerprint comes from the stored hash.
  std::optional<Claims> claims = checkToken(t->token, key_);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims->sub, "alice");
  EXPECT_EQ(claims->exp, kStart + 3600);
  EXPECT_EQ(claims->fp, fingerprint(readUsers(users_)->at("alice")));

  EXPECT_EQ(service_.Session(t->token), "alice");
  // The expiry is exclusive: the token holds one millisecond before kStart + 3600 and is gone at
  // that very second.
  clock_.set(seconds(kStart + 3599) + milliseconds(999));
  EXPECT_EQ(service_.Session(t->token), "alice");
  clock_.set(seconds(kStart + 3600));
  EXPECT_EQ(service_.Session(t->token), std::nullopt);
}

TEST_F(ServiceTest, WrongPasswordsAndUnreadableFiles) {
  for (auto [user, password] :
       {std::pair{"alice", "bob-pw"}, {"alice", ""}, {"alice", "alice-p"}}) {
    Result<Ticket> t = service_.Login(user, password, kAddress, "");
    ASSERT_FALSE(t) << user << " " << password;
    EXPECT_TRUE(is(t.error(), ErrWrongPassword));
    EXPECT_EQ(t.error().message(), "wrong username or password");
  }
  // A directory in the file's place makes reading fail, unlike a missing file, which counts as
  // having no users. The caller must be able to tell this error from a wrong password.
  std::filesystem::remove(users_);
  std::filesystem::create_directory(users_);
  Result<Ticket> unreadable = service_.Login("alice", "alice-pw", kAddress, "");
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(is(unreadable.error(), ErrWrongPassword)) << unreadable.error().message();
}

TEST_F(ServiceTest, MalformedStoredHashFailsAsAWrongPassword) {
  // The stored value ends at its last separator, with no hash after it. Even the empty password
  // must not match it.
  ASSERT_TRUE(setHash(users_, "alice", "pbkdf2-sha256$1$c2FsdA$"));
  Result<Ticket> t = service_.Login("alice", "", kAddress, "");
  ASSERT_FALSE(t);
  EXPECT_TRUE(is(t.error(), ErrWrongPassword));
}

// The only sign-ins with the full cost: an unknown user is checked against
// the decoy hash, as is everyone when the users file is missing.
TEST_F(ServiceTest, UnknownUsersAndMissingFileFailLikeWrongPasswords) {
  // User names are case-sensitive, so "Alice" is unknown although the password is right for
  // "alice".
  Result<Ticket> unknown = service_.Login("Alice", "alice-pw", kAddress, "");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(is(unknown.error(), ErrWrongPassword));
  // Issued while the file still exists, so that its end below is due to the missing file alone.
  std::string token = login("alice", "alice-pw");
  std::filesystem::remove(users_);
  Result<Ticket> missing = service_.Login("alice", "alice-pw", kAddress, "");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is(missing.error(), ErrWrongPassword));
  EXPECT_EQ(service_.Session(token), std::nullopt);
}

TEST_F(ServiceTest, SessionsEndWhenThePasswordChangesOrTheUserGoes) {
  std::string alice = login("alice", "alice-pw");
  std::string bob = login("bob", "bob-pw");
  // The fingerprint follows the stored hash, not the password, so storing the same password again
  // also ends the older session.
  setUser("alice", "alice-pw");  // the same password, a new salt
  EXPECT_EQ(service_.Session(alice), std::nullopt);
  EXPECT_EQ(service_.Session(bob), "bob");
  std::string again = login("alice", "alice-pw");
  EXPECT_EQ(service_.Session(again), "alice");
  // The line is read before the ofstream truncates the file. Writing back only alice's unchanged
  // hash removes bob and leaves her session valid.
  std::string alice_line = "alice:" + readUsers(users_)->at("alice") + "\n";
  std::ofstream(users_) << alice_line;
  EXPECT_EQ(service_.Session(bob), std::nullopt);
  EXPECT_EQ(service_.Session(again), "alice");
  std::filesystem::remove(users_);
  std::filesystem::create_directory(users_);
  // Session has no way to report a read error, so an unreadable file must count as no session.
  EXPECT_EQ(service_.Session(again), std::nullopt);
}

TEST_F(ServiceTest, TamperedAndForeignTokensAreNotSessions) {
  std::string token = login("alice", "alice-pw");
  // The claims are exactly those of a valid token; only the signing key differs.
  std::string forged =
      signToken({"alice", kStart + 3600, fingerprint(readUsers(users_)->at("alice")), ""},
                std::string(32, 'j'));
  std::string other_user = token;
  // Swapping between 'A' and 'B' makes sure the character really changes, whatever it was.
  other_user[2] = other_user[2] == 'A' ? 'B' : 'A';
  for (const std::string& t :
       {forged, other_user, token.substr(0, token.find('.')), std::string(), std::string(".")}) {
    EXPECT_EQ(service_.Session(t), std::nullopt) << t;
  }
  // A validly signed token for a user's old password.
  std::string stale = signToken({"alice", kStart + 3600, "AAAAAAAAAAA", ""}, key_);
  EXPECT_EQ(service_.Session(stale), std::nullopt);
}

TEST_F(ServiceTest, LogoutRevokesThatTokenOnlyAndForgetsExpiredOnes) {
  std::string first = login("alice", "alice-pw");
  // One second later the second token expires at kStart + 3601 instead of kStart + 3600. The
  // clean-up steps below rely on that gap.
  clock_.advance(seconds(1));
  std::string second = login("alice", "alice-pw");
  ASSERT_NE(first, second);
  service_.Logout(first);
  EXPECT_EQ(service_.Session(first), std::nullopt);
  EXPECT_EQ(service_.Session(second), "alice");
  EXPECT_EQ(service_.revokedCount(), 1u);

  // None of these four may add an entry: a repeat, text that is no token, a token signed with
  // another key, and one already expired.
  service_.Logout(first);
  service_.Logout("not a token");
  service_.Logout(signToken({"alice", kStart + 3600, "x", ""}, std::string(32, 'j')));
  service_.Logout(signToken({"alice", kStart, "x", ""}, key_));  // already expired
  EXPECT_EQ(service_.revokedCount(), 1u);

  // Past the first token's expiry the next sign-out drops it.
  clock_.set(seconds(kStart + 3600));
  // The first token's entry expires at this second and goes while the second's comes in, so the
  // count stays at one.
  service_.Logout(second);
  EXPECT_EQ(service_.revokedCount(), 1u);
  EXPECT_EQ(service_.Session(second), std::nullopt);
  clock_.set(seconds(kStart + 3601));
  // A sign-out that names no valid token still clears the expired entries.
  service_.Logout("");
  EXPECT_EQ(service_.revokedCount(), 0u);
}

TEST_F(ServiceTest, EverySignInGetsItsOwnToken) {
  std::string first = login("alice", "alice-pw");
  // User, expiry and fingerprint are all equal here, so the tokens must differ in something else;
  // otherwise signing one out would end both sessions.
  std::string second = login("alice", "alice-pw");  // the same second
  ASSERT_NE(first, second);
  service_.Logout(first);
  EXPECT_EQ(service_.Session(first), std::nullopt);
  EXPECT_EQ(service_.Session(second), "alice");
}

// A restart (or a new program image after a handover) builds a new service
// over the same files: what was signed out stays signed out.
TEST_F(ServiceTest, SignedOutTokensStaySignedOutInTheNextService) {
  std::string revoked = dir_.file("users.key.revoked");
  auto sink = std::make_shared<MemoryLogSink>();
  ASSERT_TRUE(service_.keepRevokedIn(revoked, Logger(sink, LogLevel::kDebug)));
  std::string gone = login("alice", "alice-pw");
  std::string kept = login("alice", "alice-pw");
  service_.Logout(gone);

  Service next(users_, key_, hours(1), clock_.fn(), steady_.fn(), noDelays());
  ASSERT_TRUE(next.keepRevokedIn(revoked, Logger::discard()));
  EXPECT_EQ(next.Session(gone), std::nullopt);
  EXPECT_EQ(next.Session(kept), "alice");

  // Expired entries are dropped from the file at the next sign-out.
  clock_.advance(hours(2));
  // Issued by the old service and signed out at the next one, which accepts it because both use
  // the same key. It expires at kStart + 2 h + 1 h, and the entry of `gone`, expired since kStart
  // + 3600, is no longer written.
  std::string later = login("alice", "alice-pw");
  next.Logout(later);
  std::ifstream in(revoked);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            std::to_string(kStart + 3 * 3600) + " " + std::string(signaturePart(later)) + "\n");
  EXPECT_EQ(sink->text(), "");

  // An expiry with no signature after it: loading must fail and name the file and the line.
  std::ofstream(revoked) << "1 \n";
  Service broken(users_, key_, hours(1), clock_.fn());
  Status s = broken.keepRevokedIn(revoked, Logger::discard());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message(), revoked + ":1: want \"<expiry> <signature>\"");
}

TEST_F(ServiceTest, RepeatedFailuresAreRefusedWithAWaitBeforeAnyCheck) {
  Service service(users_, key_, hours(1), clock_.fn(), steady_.fn());
  // Two failures are free; the third sets a wait of 1 s * 2^0.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(is(service.Login("alice", "wrong", kAddress, "").error(), ErrWrongPassword));
  }
  // The right password is refused too, which shows that the wait is applied before the password is
  // looked at.
  Result<Ticket> refused = service.Login("alice", "alice-pw", kAddress, "");
  ASSERT_FALSE(refused);
  const TooManyTries* wait = as<TooManyTries>(refused.error());
  ASSERT_NE(wait, nullptr) << refused.error().message();
  EXPECT_EQ(wait->retryAfter, seconds(1));
  EXPECT_EQ(refused.error().message(), kTooManyTries);
  // Exactly at the end of the wait the try goes ahead. The refused try in between did not lengthen
  // it.
  steady_.advance(seconds(1));
  EXPECT_TRUE(service.Login("alice", "alice-pw", kAddress, ""));
}

TEST_F(ServiceTest, ABrowserThatSignedInBeforeIsNotHeldByTheNamesLockout) {
  Service service(users_, key_, hours(1), clock_.fn(), steady_.fn());
  Result<Ticket> earlier = service.Login("alice", "alice-pw", "192.0.2.50", "");
  ASSERT_TRUE(earlier);
  Result<Ticket> bobs = service.Login("bob", "bob-pw", "192.0.2.51", "");
  ASSERT_TRUE(bobs);
  EXPECT_TRUE(service.KnownDevice(earlier->device));
  EXPECT_EQ(earlier->deviceExpires, system_clock::time_point(seconds(kStart)) + kDeviceLifetime);
  // Each guess has its own address, so only the name is held. The first three fail and start a 1 s
  // wait; as the steady clock stands still, the other seven are refused and not counted.
  for (int i = 0; i < 10; ++i) {
    (void)service.Login("alice", "guess", "203.0.113." + std::to_string(i), "");
  }
  struct Case {
    const char* who;
    std::string device;
    bool signs_in;
  };
  const Case cases[] = {
      {"a browser without the cookie", "", false},
      {"a browser with bob's cookie", bobs->device, false},
      {"a browser with a forged cookie", earlier->device + "x", false},
      {"alice's browser", earlier->device, true},
  };
  int n = 0;
  // A fresh address for each case keeps address counts out of the result, and since refusals
  // record nothing, the cases do not influence each other. Bob's cookie is genuine but names
  // another user, so that try still counts against alice's name.
  for (const Case& c : cases) {
    Result<Ticket> t =
        service.Login("alice", "alice-pw", "192.0.2." + std::to_string(++n), c.device);
    EXPECT_EQ(t.has_value(), c.signs_in) << c.who;
    if (!c.signs_in) {
      EXPECT_NE(as<TooManyTries>(t.error()), nullptr) << c.who;
    }
  }
}

TEST_F(ServiceTest, CheapChecksForTheWorkersLanes) {
  std::string token = login("alice", "alice-pw");
  EXPECT_TRUE(service_.Signed(token));
  EXPECT_FALSE(service_.Signed(token + "x"));
  EXPECT_FALSE(service_.Signed(""));
  service_.Logout(token);
  EXPECT_FALSE(service_.Signed(token));
  std::string later = login("alice", "alice-pw");
  // One hour on, the clock reads kStart + 3600.7 s, just past this token's expiry.
  clock_.advance(hours(1));
  EXPECT_FALSE(service_.Signed(later));

  EXPECT_FALSE(service_.Failing("192.0.2.9"));
  (void)service_.Login("alice", "wrong", "192.0.2.9", "");
  // A single failure is enough, even though it causes no wait.
  EXPECT_TRUE(service_.Failing("192.0.2.9"));
  EXPECT_FALSE(service_.KnownDevice("a.b"));
}

TEST(NewSessionsTest, BuildsTheServiceWithAKeyBesideTheUsersFile) {
  testing::TempDir dir;
  auto sink = std::make_shared<MemoryLogSink>();
  Logger logger(sink, LogLevel::kDebug);

  // Without a users file the result is a success holding null, not an error, and nothing is
  // logged.
  Result<std::unique_ptr<Service>> none = newSessions({}, logger);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  EXPECT_EQ(sink->text(), "");

  SessionsConfig config;
  // Only the path is set and no file is made, which brings on the warning checked below. The key
  // file is created all the same.
  config.users_file = dir.file("users");
  Result<std::unique_ptr<Service>> built = newSessions(config, logger);
  ASSERT_TRUE(built) << built.error().message();
  ASSERT_NE(*built, nullptr);
  EXPECT_TRUE(std::filesystem::exists(dir.file("users.key")));
  std::vector<std::string> lines = sink->lines();
  ASSERT_EQ(lines.size(), 2u) << sink->text();
  EXPECT_NE(lines[0].find("level=WARN msg=\"no users yet: add one with zarvo passwd\" users_file=" +
                          dir.file("users") + " err="),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("level=INFO msg=\"UI login enabled\" users_file=" + dir.file("users") +
                          " session_key=" + dir.file("users.key") + " session_ttl=12h0m0s"),
            std::string::npos)
      << lines[1];

  // A key file that exists but is too short must be refused, not replaced by a new key.
  std::ofstream(dir.file("short.key")) << "short";
  config.session_key_file = dir.file("short.key");
  Result<std::unique_ptr<Service>> refused = newSessions(config, logger);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "session key: " + dir.file("short.key") + ": key shorter than 32 bytes");
}

}  // namespace
}  // namespace zarvo::auth
