/*
 * Checks the text helpers on valid, broken and edge-case input. Bytes outside ASCII are written as
 * hex escapes so that the exact encoding is visible. Where a letter that is also a hex digit
 * follows such an escape, as in "a\xff" "b", the literal is split, since the escape would
 * otherwise take the letter in.
 */
#include "base/text.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

using Lines = std::vector<std::string_view>;

const std::string kR = "\xef\xbf\xbd";  // U+FFFD

TEST(TextTest, InvalidBytesBecomeOneReplacementEach) {
  struct Case {
    std::string in;
    std::string want;
    size_t code_points;
  } cases[] = {
      {"plain", "plain", 5},
      {"h\xc3\xa9llo", "h\xc3\xa9llo", 5},            // é
      {"\xf0\x9f\x98\x80!", "\xf0\x9f\x98\x80!", 2},  // emoji
      {kR, kR, 1},                                    // U+FFFD itself
      {"a\xff"
       "b",
       "a" + kR + "b", 3},                         // stray byte
      {"\xe2\x82", kR + kR, 2},                    // cut sequence
      {"\xc0\xaf", kR + kR, 2},                    // overlong '/'
      {"\xed\xa0\x80", kR + kR + kR, 3},           // surrogate
      {"\xf4\x90\x80\x80", kR + kR + kR + kR, 4},  // above U+10FFFF
      {std::string("n\0l", 3), std::string("n\0l", 3), 3},
  };
  for (const Case& c : cases) {
    std::string shown = ::testing::PrintToString(c.in);
    EXPECT_EQ(toValidUTF8(c.in), c.want) << shown;
    // Repair leaves exactly the valid texts unchanged, so validity is expected where input and
    // wanted output are equal, U+FFFD itself included.
    EXPECT_EQ(validUTF8(c.in), c.in == c.want) << shown;
    EXPECT_EQ(countCodePoints(c.in), c.code_points) << shown;
  }
}

// The text has 7 code points in 12 bytes: a cut at 5 ends after the four-byte emoji at byte 10,
// and a cut at 6 adds only the stray ff byte.
TEST(TextTest, CutNeverSplitsACodePoint) {
  std::string text =
      "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\xff"
      "x";  // été 😀 <ff> x
  EXPECT_EQ(cutCodePoints(text, 0), "");
  EXPECT_EQ(cutCodePoints(text, 1), "\xc3\xa9");
  EXPECT_EQ(cutCodePoints(text, 5), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(cutCodePoints(text, 6), "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80\xff");
  EXPECT_EQ(cutCodePoints(text, 7), text);
  EXPECT_EQ(cutCodePoints(text, 100), text);
  EXPECT_EQ(cutCodePoints("\xe2\x82", 1), "\xe2") << "an invalid byte counts alone";
}

TEST(TextTest, Latin1ReadsEachByteAsItsCharacter) {
  EXPECT_EQ(latin1ToUTF8("caf\xe9 \xa0"
                         "x"),
            "caf\xc3\xa9 \xc2\xa0x");
  EXPECT_EQ(latin1ToUTF8("plain"), "plain");
}

TEST(TextTest, WhiteSpaceIsUnicodeAware) {
  EXPECT_EQ(trimSpace(" \t\r\n a b \xc2\xa0\n"), "a b");
  EXPECT_EQ(trimSpace("\xe3\x80\x80x\xe3\x80\x80"), "x");  // ideographic space
  EXPECT_EQ(trimSpace(" \t "), "");
  EXPECT_EQ(trimSpace("\xa0x\xa0"), "\xa0x\xa0") << "a stray byte is no space";
  // The bytes e2 80 83 are U+2003, a space outside ASCII, so they separate words too.
  EXPECT_EQ(fields("  kick \t me\xe2\x80\x83now "), (Lines{"kick", "me", "now"}));
  EXPECT_EQ(fields(" \n "), Lines{});
}

TEST(TextTest, LinesDropCarriageReturnsAndTheFinalBreak) {
  EXPECT_EQ(splitLines("a\r\nb\n\nc"), (Lines{"a", "b", "", "c"}));
  EXPECT_EQ(splitLines("one\n"), Lines{"one"});
  EXPECT_EQ(splitLines("\n"), Lines{""});
  EXPECT_EQ(splitLines(""), Lines{});
}

TEST(TextTest, ControlAndCase) {
  EXPECT_FALSE(hasControl("set a \"b\"; \xc3\xa9"));
  EXPECT_TRUE(hasControl("a\nb"));
  EXPECT_TRUE(hasControl("a\x7f"));
  // The explicit length keeps the NUL byte, at which a plain literal would end.
  EXPECT_TRUE(hasControl(std::string("a\0", 2)));
  EXPECT_EQ(toLower("NoQuarter \xc3\x89"), "noquarter \xc3\x89");
}

}  // namespace
}  // namespace zarvo
