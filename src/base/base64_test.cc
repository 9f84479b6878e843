/*
 * Checks both alphabets in both directions with a table of known pairs, then checks that decoding
 * turns down text the encoder would not produce.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(Base64Test, EncodesWithoutPaddingAndDecodesBack) {
  struct Case {
    std::string bytes;
    std::string standard;
    std::string url;
  };
  // Lengths 0 to 6 cover each remainder modulo 3. The bytes fb ff bf split into 62, 63, 62, 63,
  // the two digits in which the alphabets differ. The last case needs an explicit length because
  // it starts with a zero byte.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg", "Zg"},
      {"fo", "Zm8", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg", "Zm9vYg"},
      {"fooba", "Zm9vYmE", "Zm9vYmE"},
      {"\xfb\xff\xbf", "+/+/", "-_-_"},
      {std::string("\0\xfe", 2), "AP4", "AP4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(encodeBase64(c.bytes, Base64Alphabet::kStandard), c.standard);
    EXPECT_EQ(encodeBase64(c.bytes, Base64Alphabet::kURL), c.url);
    EXPECT_EQ(decodeBase64(c.standard, Base64Alphabet::kStandard), c.bytes) << c.standard;
    EXPECT_EQ(decodeBase64(c.url, Base64Alphabet::kURL), c.bytes) << c.url;
  }
}

TEST(Base64Test, RefusesOtherAlphabetPaddingAndNonCanonicalText) {
  struct Case {
    std::string text;
    Base64Alphabet alphabet;
  };
  // "h" is 33 (100001), whose low 4 bits are unused after "Z" and not zero; "9" is 61 (111101),
  // with 01 left over.
  const Case refused[] = {
      {"-_-_", Base64Alphabet::kStandard},  // URL digits in standard text
      {"+/+/", Base64Alphabet::kURL},        {"Zg==", Base64Alphabet::kStandard},  // padding
      {"Zm9v\n", Base64Alphabet::kStandard}, {"Zm 9v", Base64Alphabet::kStandard},
      {"Zm9vY", Base64Alphabet::kStandard},  // 4n+1 characters
      {"Zh", Base64Alphabet::kStandard},     // "f" with a stray low bit
      {"Zm9", Base64Alphabet::kURL},         // "fo" with stray low bits
  };
  for (const Case& c : refused) {
    EXPECT_EQ(decodeBase64(c.text, c.alphabet), std::nullopt) << c.text;
  }
}

}  // namespace
}  // namespace zarvo
