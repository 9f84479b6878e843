#include "procstat/parse.h"

#include <gtest/gtest.h>

namespace zarvo::procstat {
namespace {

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
