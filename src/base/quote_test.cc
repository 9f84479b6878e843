/*
 * Compares quote() with the exact text expected for plain words, C escapes, control bytes, broken
 * UTF-8 and invisible characters.
 */
#include "base/quote.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(QuoteTest, EscapesWhatDoesNotPrintAsItself) {
  struct Case {
    // A std::string with an explicit length keeps the NUL in the fifth row, which a C string would
    // end at. The raw literals hold the backslashes of the expected output as they are.
    std::string in;
    std::string want;
  } cases[] = {
      {"", R"("")"},
      {"plain words", R"("plain words")"},
      {"say \"hi\" \\o/", R"("say \"hi\" \\o/")"},
      {"a\tb\nc\r\a\b\f\v", R"("a\tb\nc\r\a\b\f\v")"},
      {std::string("n\0l\x1f\x7f", 5), R"("n\x00l\x1f\x7f")"},
      {"h\xc3\xa9llo", "\"h\xc3\xa9llo\""},     // é prints
      {"a\xff", R"("a\xff")"},                  // not UTF-8
      {"\xe2\x80\x8b", R"("\u200b")"},          // zero width space
      {"\xc2\x85", R"("\u0085")"},              // C1 control
      {"\xf3\xb0\x80\x80", R"("\U000f0000")"},  // private use plane
  };
  for (const Case& c : cases) EXPECT_EQ(quote(c.in), c.want) << c.want;
}

}  // namespace
}  // namespace zarvo
