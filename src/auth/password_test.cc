/*
 * Checks the form of new hash texts and which stored texts verifyPassword accepts. One test pays
 * the full iteration count; the others use low counts or texts that fail before any derivation,
 * which keeps the suite quick.
 */
#include "auth/password.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace zarvo::auth {
namespace {

// The full work once: the form of a new hash and that it verifies.
TEST(PasswordTest, HashHasTheFullCostAndVerifies) {
  Result<std::string> hash = Hash("correct horse");
  ASSERT_TRUE(hash) << hash.error().message();
  std::string prefix = "pbkdf2-sha256$600000$";
  ASSERT_EQ(hash->substr(0, prefix.size()), prefix);
  std::string rest = hash->substr(prefix.size());
  size_t dollar = rest.find('$');
  ASSERT_NE(dollar, std::string::npos);
  EXPECT_EQ(decodeBase64(rest.substr(0, dollar), Base64Alphabet::kStandard)->size(), 16u);
  // Unpadded base64 carries 6 bits a character: the 16-byte salt is 128 bits and needs 22
  // characters, the 32-byte key is 256 bits and needs 43.
  EXPECT_EQ(dollar, 22u);
  EXPECT_EQ(rest.size() - dollar - 1, 43u);
  EXPECT_TRUE(verifyPassword("correct horse", *hash));
  // The trailing space counts: passwords are not trimmed.
  EXPECT_FALSE(verifyPassword("correct horse ", *hash));
}

TEST(PasswordTest, NewHashesHaveFreshSalts) {
  Result<std::string> a = hashWithIterations("pw", 2);
  Result<std::string> b = hashWithIterations("pw", 2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  // The scheme's 13 characters and "$2$" make 16; the count written is the one passed in, not
  // kHashIterations.
  EXPECT_EQ(a->substr(0, 16), "pbkdf2-sha256$2$");
  EXPECT_TRUE(verifyPassword("pw", *a));
  EXPECT_TRUE(verifyPassword("pw", *b));
  EXPECT_FALSE(verifyPassword("PW", *a));
  EXPECT_FALSE(verifyPassword("", *a));
}

// Stored hashes of any count and key length, checked against the PBKDF2
// test vectors for "password" with the salt "salt".
TEST(PasswordTest, VerifiesStoredHashesOfAnyCountAndLength) {
  // The last key is shorter than kDerivedKeyBytes, so it matches only because verification derives
  // the stored key's length.
  const char* good[] = {
      "pbkdf2-sha256$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$2$c2FsdA$rk0Mla9rRtMtCt/5KPBt0CowP47zwlHf1uLYWpVHTEM",
      "pbkdf2-sha256$4096$c2FsdA$xeR41ZKIyEGqUw22hFxMjZYok6A",
  };
  for (const char* hash : good) {
    EXPECT_TRUE(verifyPassword("password", hash)) << hash;
    // Differs from the right password in its last letter only.
    EXPECT_FALSE(verifyPassword("passwore", hash)) << hash;
  }
}

TEST(PasswordTest, MalformedHashesMatchNothing) {
  // From the third entry on, each is the first good hash of the test above with one thing changed,
  // such as the scheme's case, the count, the padding or the base64 alphabet. A refusal is thus
  // due to that change and not to a wrong password.
  const char* malformed[] = {
      "",
      "password",
      "pbkdf2-sha1$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "PBKDF2-SHA256$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$1$c2FsdA",
      "pbkdf2-sha256$1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs$",
      "pbkdf2-sha256$0$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$-1$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$1x$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$99999999999$c2FsdA$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$1$c2FsdA==$Eg+2z/z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      "pbkdf2-sha256$1$c2FsdA$Eg-2z_z4syxD5yJSVsT4N6hlSMkszDVICAWYfLcL4Xs",
      // An empty key would otherwise match every password.
      "pbkdf2-sha256$1$c2FsdA$",
  };
  for (const char* hash : malformed) {
    EXPECT_FALSE(verifyPassword("password", hash)) << hash;
  }
}

}  // namespace
}  // namespace zarvo::auth
