/*
 * Checks ResolveIPv4 with literals, the local host name and failing input, using the system's own
 * resolver.
 */
#include "masters/client.h"

#include <gtest/gtest.h>

namespace zarvo::masters {
namespace {

TEST(ResolveIPv4, AddressesAndNamesGiveIPv4AndTheGivenPort) {
  Context ctx = Context::background().withTimeout(std::chrono::seconds(5));
  struct Case {
    const char* in;
    const char* want;
  };
  // The localhost case goes through the look-up thread, while the two literals return before it;
  // the last one shows that an empty port is kept.
  for (const Case& c : std::vector<Case>{{"1.2.3.4:27960", "1.2.3.4:27960"},
                                         {"localhost:27961", "127.0.0.1:27961"},
                                         {"127.0.0.1:", "127.0.0.1:"}}) {
    Result<std::string> got = ResolveIPv4(ctx, c.in);
    ASSERT_TRUE(got) << c.in << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

TEST(ResolveIPv4, Failures) {
  Context ctx = Context::background().withTimeout(std::chrono::seconds(5));
  Result<std::string> got = ResolveIPv4(ctx, "no-port");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "address no-port: missing port in address");

  // An IPv6 literal has no IPv4 address.
  got = ResolveIPv4(ctx, "[::1]:27960");
  ASSERT_FALSE(got);
  // Compares the beginning alone, because the rest is the system resolver's text.
  EXPECT_TRUE(got.error().message().starts_with("lookup ::1: ")) << got.error().message();

  auto [cancelled, cancel] = Context::background().withCancel();
  // Cancelled before the call, so the look-up is refused at the start and can't win a race against
  // the cancellation.
  cancel();
  got = ResolveIPv4(cancelled, "localhost:27960");
  ASSERT_FALSE(got);
  EXPECT_TRUE(is(got.error(), ErrCanceled)) << got.error().message();
  EXPECT_EQ(got.error().message(), "lookup localhost: context canceled");
}

}  // namespace
}  // namespace zarvo::masters
