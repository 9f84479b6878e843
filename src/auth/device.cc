/*
 * Makes and checks the signed value by which a browser is recognised at later sign-ins. deviceKey
 * turns the session key into a separate signing key, which signDevice and checkDevice must share;
 * deviceCookie only wraps a value that is already signed.
 */
#include "auth/device.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "auth/token.h"
#include "base/random.h"

namespace zarvo::auth {

namespace {

// What the session key is mixed with to make the device key.
constexpr std::string_view kDeviceKeyLabel = "zarvo device cookie v1";
constexpr size_t kDeviceNonceBytes = 16;

}  // namespace

// HMAC-SHA256 with the session key as key and the label as message, giving 32 raw bytes. The
// result depends on nothing else, so changing the label or the session key voids every device
// cookie already issued.
std::string deviceKey(std::string_view session_key) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), session_key.data(), static_cast<int>(session_key.size()),
       reinterpret_cast<const unsigned char*>(kDeviceKeyLabel.data()), kDeviceKeyLabel.size(), mac,
       &size);
  return std::string(reinterpret_cast<const char*>(mac), size);
}

std::string signDevice(std::string_view user, std::chrono::system_clock::time_point expires,
                       std::string_view device_key) {
  int64_t exp = std::chrono::floor<std::chrono::seconds>(expires.time_since_epoch()).count();
  // The third claim, the password fingerprint in session tokens, stays empty: checkDevice does not
  // read it, so a device outlives a password change.
  return signToken(Claims{std::string(user), exp, "", randomHex(kDeviceNonceBytes)}, device_key);
}

std::optional<Device> checkDevice(std::string_view value, std::string_view device_key,
                                  std::chrono::system_clock::time_point now) {
  std::optional<Claims> claims = checkToken(value, device_key);
  // Login takes an empty nonce to mean no known device, so a token without one is refused here.
  if (!claims || claims->sub.empty() || claims->jti.empty()) return std::nullopt;
  int64_t now_seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // The expiry second itself is already too late: with exp 1000, a time of 999.9 floors to 999 and
  // passes, while 1000.0 is refused.
  if (now_seconds >= claims->exp) return std::nullopt;
  return Device{std::move(claims->sub), std::move(claims->jti)};
}

Cookie deviceCookie(std::string value, std::chrono::system_clock::time_point expires, bool secure) {
  return Cookie{.name = std::string(kDeviceCookieName),
                .value = std::move(value),
                .path = std::string(kDeviceCookiePath),
                .expires = expires,
                .max_age = std::nullopt,
                .http_only = true,
                .secure = secure,
                .same_site = "Strict"};
}

}  // namespace zarvo::auth
