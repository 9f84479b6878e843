#include "procstat/parse.h"

#include <gtest/gtest.h>

namespace zarvo::procstat {
namespace {

TEST(ParseStatTest, FieldsAfterTheLastParenthesis) {
  // pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt
  // majflt cmajflt utime stime cutime cstime priority nice threads
  // itrealvalue starttime vsize rss
  const char* text =
      "42 (a) b (c)) S 7 42 42 0 -1 4194560 10 0 0 0 150 25 0 0 20 0 3 0 9000 "
      "1000 250 18446744073709551615\n";
  Result<StatFields> stat = parseStat(text, "/proc/42/stat");
  ASSERT_TRUE(stat) << stat.error().message();
  EXPECT_EQ(*stat, (StatFields{.State = 'S',
                               .Parent = 7,
                               .CPUTicks = 175,
                               .Threads = 3,
                               .Start = 9000,
                               .ResidentPages = 250}));

  Result<StatFields> bad =
      parseStat("42 (a) SS 7 42 42 0 -1 4 10 0 0 0 150 25 0 0 20 0 3 0 9 1 2", "/proc/42/stat");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "/proc/42/stat: field 3: \"SS\" is not a state");
}

// statm: size, resident, shared, text, lib, data, dt (in pages).
TEST(ParsePrivatePagesTest, ResidentLessSharedOrTheFieldAtFault) {
  struct Case {
    const char* text;
    int64_t want;  // when want_error is empty
    const char* want_error;
  };
  const Case cases[] = {
      {"5312 1450 912 341 0 1033 0\n", 538, ""},
      {"5312 1450 912", 538, ""},
      {"100 0 0 0 0 0 0\n", 0, ""},
      {"", 0, "/proc/self/statm: 0 fields"},
      {"5312 1450\n", 0, "/proc/self/statm: 2 fields"},
      {"5312 14x0 912 0 0 0 0\n", 0, "/proc/self/statm: field 2: \"14x0\" is not a number"},
      {"5312 1450 99999999999999999999 0 0 0 0\n", 0,
       "/proc/self/statm: field 3: \"99999999999999999999\" is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<int64_t> pages = parsePrivatePages(c.text, "/proc/self/statm");
    if (*c.want_error == '\0') {
      ASSERT_TRUE(pages) << pages.error().message();
      EXPECT_EQ(*pages, c.want);
    } else {
      ASSERT_FALSE(pages);
      EXPECT_EQ(pages.error().message(), c.want_error);
    }
  }
}

}  // namespace
}  // namespace zarvo::procstat
