#include "auth/device.h"

#include <gtest/gtest.h>

#include "auth/token.h"

namespace zarvo::auth {
namespace {

using std::chrono::seconds;
using std::chrono::system_clock;

const system_clock::time_point kNow{seconds(1714564803)};  // 2024-05-01T12:00:03Z

TEST(DeviceTest, ACookieNamesItsUserUntilItExpiresUnderItsKeyOnly) {
  std::string session_key(32, 'k');
  std::string key = deviceKey(session_key);
  std::string value = signDevice("alice", kNow + kDeviceLifetime, key);
  std::optional<Device> device = checkDevice(value, key, kNow);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->user, "alice");
  EXPECT_FALSE(device->nonce.empty());
  // Each sign-in makes a device of its own.
  EXPECT_NE(checkDevice(signDevice("alice", kNow + kDeviceLifetime, key), key, kNow)->nonce,
            device->nonce);
  // The same key from the same session key: the cookie outlives a restart.
  EXPECT_TRUE(checkDevice(value, deviceKey(std::string(32, 'k')), kNow));

  EXPECT_FALSE(checkDevice(value, key, kNow + kDeviceLifetime));
  EXPECT_FALSE(checkDevice(value, deviceKey(std::string(32, 'x')), kNow));
  EXPECT_FALSE(checkDevice(value + "x", key, kNow));
  EXPECT_FALSE(checkDevice("", key, kNow));
  // A session token is no device cookie, nor the other way round.
  std::string session = signToken({"alice", 1900000000, "fp", "jti"}, session_key);
  EXPECT_FALSE(checkDevice(session, key, kNow));
  EXPECT_FALSE(checkToken(value, session_key));
}

TEST(DeviceTest, CookieHeader) {
  EXPECT_EQ(setCookieHeader(deviceCookie("v.s", kNow, true)),
            "zarvo_device=v.s; Path=/api/v1/auth/; Expires=Wed, 01 May 2024 12:00:03 GMT; "
            "HttpOnly; Secure; SameSite=Strict");
  EXPECT_EQ(setCookieHeader(deviceCookie("v.s", kNow, false)),
            "zarvo_device=v.s; Path=/api/v1/auth/; Expires=Wed, 01 May 2024 12:00:03 GMT; "
            "HttpOnly; SameSite=Strict");
}

}  // namespace
}  // namespace zarvo::auth
