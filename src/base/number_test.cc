/*
 * Runs parseInteger over a table of texts for int, then checks the unsigned 64-bit case
 * separately, since its range and its handling of a sign differ.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace zarvo {
namespace {

TEST(ParseIntegerTest, ReadsTheWholeTextOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<int> want;
  };
  // An empty `{}` means the text must be refused. The limits of int are accepted and 2147483648,
  // one past the top, is not; the last row is a digit outside ASCII.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"+7", 7},
      {"-7", -7},
      {"007", 7},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"", {}},
      {"+", {}},
      {"-", {}},
      {"+-1", {}},
      {"-+1", {}},
      {"++1", {}},
      {" 1", {}},
      {"1 ", {}},
      {"1x", {}},
      {"0x10", {}},
      {"1.0", {}},
      {"2147483648", {}},
      {"1e3", {}},
      {"١", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseInteger<int>(c.text), c.want) << c.text;
  EXPECT_EQ(parseInteger<uint64_t>("18446744073709551615"), UINT64_MAX);
  // The minus sign is refused outright rather than wrapped round to the largest value.
  EXPECT_EQ(parseInteger<uint64_t>("-1"), std::nullopt);
  EXPECT_EQ(parseInteger<uint64_t>("+1"), 1u);
}

}  // namespace
}  // namespace zarvo
