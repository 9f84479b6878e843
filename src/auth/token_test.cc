/*
 * Tests tokens against fixed texts, by round trip and by damage. Expected literals pin the
 * encoding, so a change of claim order, alphabet or signed bytes shows up even if signing and
 * checking still agree with each other. signPayload signs arbitrary text on its own, which gets
 * payloads that signToken would not produce past the signature check and into the claim parsing.
 */
#include "auth/token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/base64.h"

namespace zarvo::auth {
namespace {

const std::string kKey(32, 'k');

// A token over any payload text, signed as the service signs.
std::string signPayload(const std::string& json_text, const std::string& key = kKey) {
  std::string payload = encodeBase64(json_text, Base64Alphabet::kURL);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(payload.data()), payload.size(), mac, &size);
  return payload + "." +
         encodeBase64(std::string(reinterpret_cast<char*>(mac), size), Base64Alphabet::kURL);
}

TEST(TokenTest, FingerprintIsEightDigestBytesInURLBase64) {
  EXPECT_EQ(fingerprint("pbkdf2-sha256$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs"),
            "ykRUta_8Zog");
  // Eight bytes are 64 bits, which take 11 characters of 6 bits, whatever the length of the input.
  EXPECT_EQ(fingerprint("x").size(), 11u);
}

TEST(TokenTest, SignsCompactClaimsInTheirOrder) {
  Claims claims{"alice", 1700000000, "AAAAAAAAAAA", ""};
  std::string token = signToken(claims, kKey);
  EXPECT_EQ(token,
            "eyJzdWIiOiJhbGljZSIsImV4cCI6MTcwMDAwMDAwMCwiZnAiOiJBQUFBQUFBQUFBQSJ9."
            "ruuW63XSh7wYHnamQqwc1yxz47LQrAvEQNrTp75mKCU");
  std::optional<Claims> back = checkToken(token, kKey);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sub, "alice");
  EXPECT_EQ(back->exp, 1700000000);
  EXPECT_EQ(back->fp, "AAAAAAAAAAA");
  EXPECT_EQ(signaturePart(token), "ruuW63XSh7wYHnamQqwc1yxz47LQrAvEQNrTp75mKCU");

  // The literal above covers the token without a jti; this covers the optional key by round trip.
  claims.jti = "0123456789abcdef";
  std::optional<Claims> with_id = checkToken(signToken(claims, kKey), kKey);
  ASSERT_TRUE(with_id);
  EXPECT_EQ(with_id->jti, "0123456789abcdef");
}

TEST(TokenTest, AnyChangeOrForeignKeyInvalidates) {
  std::string token = signToken({"alice", 1700000000, "AAAAAAAAAAA", ""}, kKey);
  // The 32 signature bytes fill 42 characters and 4 bits of a 43rd, whose two low bits are unused.
  // 'U' has both at zero, so the 'V' spelling below differs in an unused bit only.
  ASSERT_EQ(token.back(), 'U');
  size_t dot = token.find('.');
  for (size_t i = 0; i < token.size(); ++i) {
    if (i == dot) continue;
    std::string changed = token;
    // An 'A' becomes 'B', so that each pass really changes the token.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(checkToken(changed, kKey)) << "character " << i;
  }
  const std::string broken[] = {
      "",
      token.substr(0, dot),
      token.substr(0, dot) + token.substr(dot + 1),
      token.substr(0, token.size() - 1),
      token + "A",
      token + ".",
      token + "=",
      "." + token.substr(dot + 1),
      token.substr(0, dot + 1),
      // The same signature bytes in a second spelling (a stray low bit in the
      // last character): one signature has one text, so that a signed-out
      // token cannot come back in another spelling.
      token.substr(0, token.size() - 1) + "V",
  };
  for (const std::string& t : broken) {
    EXPECT_FALSE(checkToken(t, kKey)) << t;
  }
  // The first key has the right length and wrong bytes; the second is the right key with one byte
  // more, as when a key file's line feed is kept.
  EXPECT_FALSE(checkToken(token, std::string(32, 'j')));
  EXPECT_FALSE(checkToken(token, kKey + "\n"));
}

TEST(TokenTest, PayloadsOfOtherShapes) {
  // The signature is good, so the result depends on the claims alone, and absent ones keep their
  // defaults.
  std::optional<Claims> empty = checkToken(signPayload("{}"), kKey);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->sub, "");
  EXPECT_EQ(empty->exp, 0);
  std::optional<Claims> extra =
      checkToken(signPayload(R"({"sub":"bob","exp":5,"fp":"f","admin":true,"exp2":"x"})"), kKey);
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->sub, "bob");
  EXPECT_EQ(extra->exp, 5);
  // These are correctly signed too, so each refusal comes from the JSON: not an object, a wrong
  // type, a number beyond int64_t, trailing text or a missing brace.
  for (const char* json_text :
       {"", "[]", "\"alice\"", "{\"sub\":1}", "{\"exp\":\"5\"}", "{\"exp\":1.5}",
        "{\"exp\":18446744073709551615}", "{\"fp\":[]}", "{} {}", "{\"sub\":\"a\""}) {
    EXPECT_FALSE(checkToken(signPayload(json_text), kKey)) << json_text;
  }
}

}  // namespace
}  // namespace zarvo::auth
