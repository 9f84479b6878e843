/*
 * Checks colour stripping and decoding on literal byte strings, mostly at the edges: doubled and
 * trailing carets, multi-byte characters and broken UTF-8.
 */
#include "etproto/text.h"

#include <gtest/gtest.h>

namespace zarvo::etproto {
namespace {

TEST(StripColorsTest, DropsEachCaretAndTheCharacterAfterIt) {
  struct Case {
    std::string in, want;
  };
  // In "^^^" the first two carets stay because a caret follows each, and the third because it is
  // last.
  const Case cases[] = {
      {"^1Red", "Red"},
      {"^1Big ^2Bad ^7Wolf", "Big Bad Wolf"},
      {"a^^1b", "a^b"},
      {"name^^", "name^^"},
      {"name^x", "name"},
      {"end^", "end^"},
      {"^", "^"},
      {"^^^", "^^^"},
      {"^\u00e9t\u00e9", "t\u00e9"},        // a whole UTF-8 character goes
      {"^\xe9t\xe9", "t\xe9"},              // an invalid byte goes alone
      {"^\xf0\x9f\x98\x80smile", "smile"},  // four bytes
      {"^\xe2\x82x", "\x82x"},              // a cut sequence is one byte
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(StripColors(c.in), c.want) << c.in;
}

TEST(DecodeTest, KeepsUtf8AndReadsAnythingElseAsLatin1) {
  EXPECT_EQ(decode("Caf\u00e9 \U0001F600"), "Caf\u00e9 \U0001F600");
  EXPECT_EQ(decode("Caf\xe9"), "Caf\u00e9");
  EXPECT_EQ(decode("\xc3\xa9\xff"), "\u00c3\u00a9\u00ff") << "one bad byte makes it all Latin-1";
  EXPECT_EQ(decode("\xed\xa0\x80"), "\u00ed\u00a0\u0080") << "a surrogate is not UTF-8";
  EXPECT_EQ(decode(""), "");
}

}  // namespace
}  // namespace zarvo::etproto
