#include "base/random.h"

#include <gtest/gtest.h>

#include <set>

namespace zarvo {
namespace {

TEST(RandomTest, HexIsTwoLowercaseDigitsPerByte) {
  for (size_t n : {0u, 1u, 16u, 33u}) {
    std::string hex = randomHex(n);
    EXPECT_EQ(hex.size(), 2 * n);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos) << hex;
  }
}

TEST(RandomTest, ValuesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) seen.insert(randomHex(16));
  EXPECT_EQ(seen.size(), 20u);
  // Every digit shows up in a long enough output: the encoding is not stuck
  // on half of the alphabet.
  std::string hex = randomHex(512);
  EXPECT_EQ(std::set<char>(hex.begin(), hex.end()).size(), 16u);
}

}  // namespace
}  // namespace zarvo
