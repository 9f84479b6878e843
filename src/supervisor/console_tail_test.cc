#include "supervisor/console_tail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zarvo::supervisor {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ConsoleTailTest, KeepsTheLastLinesOldestFirst) {
  ConsoleTail tail(3);
  for (const char* line : {"one\n", "two\n", "three\n", "four\n", "five\n"}) tail.Write(line);
  EXPECT_THAT(tail.last(0), ElementsAre("three", "four", "five"));
  EXPECT_THAT(tail.last(-1), ElementsAre("three", "four", "five"));
  EXPECT_THAT(tail.last(2), ElementsAre("four", "five"));
  EXPECT_THAT(tail.last(10), ElementsAre("three", "four", "five"));
}

TEST(ConsoleTailTest, BeforeWrapping) {
  ConsoleTail tail(3);
  EXPECT_THAT(tail.last(0), IsEmpty());
  tail.Write("one\n");
  tail.Write("two\n");
  EXPECT_THAT(tail.last(0), ElementsAre("one", "two"));
  EXPECT_THAT(tail.last(1), ElementsAre("two"));
  tail.Write("three\n");  // exactly full
  EXPECT_THAT(tail.last(0), ElementsAre("one", "two", "three"));
}

TEST(ConsoleTailTest, SplitsAtEveryLineFeedAndKeepsCarriageReturns) {
  ConsoleTail tail(10);
  tail.Write("a\r\n");
  tail.Write("b\n\nc");  // an empty piece takes a slot; no final line feed
  tail.Write("\n");      // a lone line feed is one empty line
  tail.Write("d\n\n");   // only one final line feed is dropped
  EXPECT_THAT(tail.last(0), ElementsAre("a\r", "b", "", "c", "", "d", ""));
}

TEST(ConsoleTailTest, SizeIsAtLeastOne) {
  ConsoleTail tail(0);
  tail.Write("one\n");
  tail.Write("two\n");
  EXPECT_THAT(tail.last(0), ElementsAre("two"));
}

}  // namespace
}  // namespace zarvo::supervisor
