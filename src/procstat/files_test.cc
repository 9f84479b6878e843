/*
 * Runs the readers against the real /proc, with the test process itself and a forked child as
 * subjects. What is expected comes from system calls such as getppid, or is only a bound, because
 * the other values differ from run to run.
 */
#include "procstat/files.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/error.h"

namespace zarvo::procstat {
namespace {

TEST(ReadStatTest, StateAndParentOfARunningProcessAndAZombie) {
  Result<StatFields> self = readStat(::getpid());
  ASSERT_TRUE(self) << self.error().message();
  // The process is busy reading its own stat file, so it sees itself running.
  EXPECT_EQ(self->State, 'R');
  EXPECT_EQ(self->Parent, ::getppid());
  EXPECT_GT(self->Start, 0u);

  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  // Not reaped yet: a zombie once it has ended; siginfo waits for the end
  // without reaping.
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, child, &info, WEXITED | WNOWAIT), 0);
  Result<StatFields> zombie = readStat(child);
  ASSERT_TRUE(zombie) << zombie.error().message();
  EXPECT_EQ(zombie->State, 'Z');
  EXPECT_EQ(zombie->Parent, ::getpid());
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  // Reaping has removed the child's folder from /proc, so the same read now fails at the open.
  Result<StatFields> gone = readStat(child);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(),
            "open /proc/" + std::to_string(child) + "/stat: no such file or directory");
}

TEST(OwnFilesTest, CommandLineAndPrivateMemory) {
  Result<std::vector<std::string>> args = ownCmdline();
  ASSERT_TRUE(args) << args.error().message();
  ASSERT_FALSE(args->empty());
  EXPECT_NE(args->front().find("procstat_test"), std::string::npos) << args->front();

  Result<int64_t> bytes = ownPrivateBytes();
  ASSERT_TRUE(bytes) << bytes.error().message();
  EXPECT_GT(*bytes, 0);
  EXPECT_EQ(*bytes % ::sysconf(_SC_PAGESIZE), 0);
}

}  // namespace
}  // namespace zarvo::procstat
