/*
 * Runs safeText and validText over tables of inputs, each with its limit and the expected result,
 * covering the breaking characters, broken UTF-8 and the exact length limits.
 */
#include "control/text.h"

#include <gtest/gtest.h>

namespace zarvo::control {
namespace {

TEST(SafeText, CleansWhatCouldSplitACommand) {
  struct Case {
    std::string in;
    size_t max;
    std::string want;
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\xffb" would be read as one number, too large for a char.
  const Case cases[] = {
      {"  camping   again ", 150, "camping again"},
      {"\"camping\"", 150, "camping"},
      {"a;quit", 150, "a quit"},
      {"a\nquit\r\n", 150, "a quit"},
      {"path\\to\x7f"
       "x\ty",
       150, "path to x y"},
      {" ; \" ;; ", 150, ""},
      {"a\xff"
       "b",
       150,
       "a\xEF\xBF\xBD"
       "b"},  // invalid byte: U+FFFD
      {"a\xC2\xA0"
       "b",
       150, "a b"},  // no-break space is white space
      {std::string(200, 'x'), 150, std::string(150, 'x')},
      {"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},  // é counts as one
      {"one two", 4, "one "},                 // cut after joining
  };
  for (const Case& c : cases) {
    EXPECT_EQ(safeText(c.in, c.max), c.want) << c.in;
  }
}

TEST(ValidText, RefusesBreakingCharactersAndCountsCodePoints) {
  struct Case {
    std::string in;
    size_t max;
    bool want;
  };
  // An empty text passes, so a caller that needs some text has to check for that itself. The
  // lengths 80 and 81 show that the limit itself is allowed.
  const Case cases[] = {
      {"My Server ^1red", 80, true},
      {"", 80, true},
      {std::string(80, 'x'), 80, true},
      {std::string(81, 'x'), 80, false},
      {std::string(40, 'x') + "\xC3\xA9", 41, true},  // 42 bytes, 41 characters
      {"a;b", 80, false},
      {"a\"b", 80, false},
      {"a\\b", 80, false},
      {"a\tb", 80, false},
      {"a\x7f", 80, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(validText(c.in, c.max), c.want) << c.in;
  }
}

}  // namespace
}  // namespace zarvo::control
