// The workers' lane of each request, over the real sign-in service.
#include "api/lanes.h"

#include <gtest/gtest.h>

#include "auth/device.h"
#include "auth/password.h"
#include "auth/users.h"
#include "base/testing/temp_dir.h"

namespace zarvo::api {
namespace {

using httpserver::Lane;
using std::chrono::seconds;

const std::string kLaneKey(32, 'k');
// The constructor makes one failed sign-in from here, and the kLow cases below show that one is
// enough.
constexpr std::string_view kGuesser = "203.0.113.7";

// The constructor prepares each kind of credential the cases need: a live session, the device
// value issued with it, a session already signed out, and an address with a failure behind it.
class LanesTest : public ::testing::Test {
 protected:
  LanesTest() {
    Result<std::string> hash = auth::hashWithIterations("alice-pw", 1);
    // The && keeps a failed hash from being dereferenced.
    EXPECT_TRUE(hash && auth::setHash(users_, "alice", *hash));
    sessions_ = std::make_shared<auth::Service>(users_, kLaneKey, std::chrono::hours(1),
                                                std::chrono::system_clock::now);
    Result<auth::Ticket> ticket = sessions_->Login("alice", "alice-pw", "192.0.2.1", "");
    EXPECT_TRUE(ticket);
    session_ = ticket->token;
    device_ = ticket->device;
    // A second sign-in yields a session of its own, so signing it out leaves session_ valid.
    signed_out_ = sessions_->Login("alice", "alice-pw", "192.0.2.1", "")->token;
    sessions_->Logout(signed_out_);
    (void)sessions_->Login("alice", "wrong", std::string(kGuesser), "");
  }

  static httpserver::Request request(std::string path, std::string address,
                                     std::vector<httpserver::Header> headers) {
    httpserver::Request req;
    // The comparison has to come before the next line, which moves `path` away.
    req.method = path == "/api/v1/auth/login" ? "POST" : "GET";
    // Assignment runs right to left: target takes the string, then path is copied from it.
    req.path = req.target = std::move(path);
    req.remoteAddr = std::move(address);
    req.headers = std::move(headers);
    return req;
  }

  zarvo::testing::TempDir dir_;
  // Initialised from dir_, so it has to stay declared after it.
  std::string users_ = dir_.file("users");
  std::shared_ptr<auth::Service> sessions_;
  std::string session_;
  std::string device_;
  std::string signed_out_;
};

// The near misses matter most. "script-tokeN" has the right length and differs in its last byte,
// so it gets as far as the byte comparison. The device value sent under the session cookie's name
// must not pass as a session. The forged device cookie is the real one plus "x", and it falls back
// to what the address has earned, kLow.
TEST_F(LanesTest, OnlyAValidTokenOrSessionEarnsTheAuthenticatedLane) {
  LaneChooser lanes("script-token", sessions_);
  struct Case {
    const char* what;
    std::string path;
    std::string address;
    std::vector<httpserver::Header> headers;
    Lane want;
  };
  const std::string guesser(kGuesser);
  const Case cases[] = {
      {"nothing", "/api/v1/masters", "192.0.2.9", {}, Lane::kAnonymous},
      {"the token",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Authorization", "Bearer script-token"}},
       Lane::kAuthenticated},
      {"a wrong token",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Authorization", "Bearer script-tokeN"}},
       Lane::kAnonymous},
      {"an empty bearer",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Authorization", "Bearer "}},
       Lane::kAnonymous},
      {"a session",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Cookie", "zarvo_session=" + session_}},
       Lane::kAuthenticated},
      {"a made-up session",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Cookie", "zarvo_session=a.b"}},
       Lane::kAnonymous},
      {"a signed-out session",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Cookie", "zarvo_session=" + signed_out_}},
       Lane::kAnonymous},
      {"a device cookie alone",
       "/api/v1/masters",
       "192.0.2.9",
       {{"Cookie", "zarvo_session=" + device_}},
       Lane::kAnonymous},
      {"a guesser", "/api/v1/masters", guesser, {}, Lane::kLow},
      {"a guesser signing in", "/api/v1/auth/login", guesser, {}, Lane::kLow},
      {"a guesser with a session",
       "/api/v1/masters",
       guesser,
       {{"Cookie", "zarvo_session=" + session_}},
       Lane::kAuthenticated},
      {"a known browser signing in where a guesser is",
       "/api/v1/auth/login",
       guesser,
       {{"Cookie", "zarvo_device=" + device_}},
       Lane::kAnonymous},
      {"a forged device cookie",
       "/api/v1/auth/login",
       guesser,
       {{"Cookie", "zarvo_device=" + device_ + "x"}},
       Lane::kLow},
  };
  for (const Case& c : cases) {
    // Printing c.what names the failing case, since the lanes alone would not tell the cases
    // apart.
    EXPECT_EQ(lanes(request(c.path, c.address, c.headers)), c.want) << c.what;
  }
}

TEST_F(LanesTest, WithoutSignInOnlyTheTokenCounts) {
  // With no token configured, the empty text after "Bearer " equals it byte for byte, yet must not
  // authenticate.
  LaneChooser lanes("", nullptr);
  EXPECT_EQ(lanes(request("/api/v1/process", "192.0.2.9", {{"Authorization", "Bearer "}})),
            Lane::kAnonymous);
  LaneChooser token_only("t", nullptr);
  EXPECT_EQ(token_only(request("/api/v1/process", "192.0.2.9", {{"Authorization", "Bearer t"}})),
            Lane::kAuthenticated);
  // Failures are known only to the session service, so without one even the guesser's address
  // stays in the middle lane.
  EXPECT_EQ(token_only(request("/api/v1/auth/login", std::string(kGuesser), {})), Lane::kAnonymous);
}

}  // namespace
}  // namespace zarvo::api
