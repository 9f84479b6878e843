/*
 * Checks the connection arithmetic on fixed limits, and the raising of the real limit in a forked
 * child.
 */
#include "app/descriptors.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zarvo::app {
namespace {

TEST(DescriptorsTest, HttpConnectionsLeaveTheRestOfZarvoItsShare) {
  struct Case {
    uint64_t soft;
    unsigned want;
  };
  // 1024 leaves 744 and 65536 leaves 65256, so 280 are held back; 290 would leave 10 and is lifted
  // to the minimum.
  for (const Case& c : {Case{1024, 744}, Case{65536, 65256}, Case{290, kMinConnections},
                        Case{0, kMinConnections}}) {
    EXPECT_EQ(httpConnections(c.soft), c.want) << c.soft;
  }
}

// In a child, so that the test's own limit stays as it was.
TEST(DescriptorsTest, TheSoftLimitIsRaisedToTheHardOne) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit low{64, 0};
    ::getrlimit(RLIMIT_NOFILE, &low);
    // setrlimit refuses a soft limit above the hard one, hence the minimum.
    low.rlim_cur = std::min<rlim_t>(64, low.rlim_max);
    // _exit skips the exit handlers and stream buffers inherited from the test program; 2 tells a
    // failed setup from a failed check.
    if (::setrlimit(RLIMIT_NOFILE, &low) != 0) ::_exit(2);
    Result<DescriptorLimit> raised = raiseDescriptorLimit();
    bool ok = raised && raised->before == low.rlim_cur && raised->soft == low.rlim_max &&
              raised->hard == low.rlim_max && softDescriptorLimit() == low.rlim_max;
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace zarvo::app
