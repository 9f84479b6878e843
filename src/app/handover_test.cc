/*
 * Plays both sides of a handover in one process: a test opens descriptors, writes their numbers
 * into a record, announces the record's file in the environment and calls takeOver(). It then
 * checks the result, the descriptors and the environment. The variable belongs to the whole
 * process, so TearDown clears it after each test.
 */
#include "app/handover.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/testing/temp_dir.h"

namespace zarvo::app::handover {
namespace {

using namespace std::chrono_literals;

class TakeOverTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kEnv); }

  // An unlinked file holding `text`, rewound, its number announced.
  int announce(const std::string& text) {
    std::string path = dir_.file("handoff");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    // The offset stays at the end of the text; takeOver() reads with pread from offset 0, so that
    // does not matter.
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::unlink(path.c_str());
    ::setenv(kEnv, std::to_string(fd).c_str(), 1);
    // takeOver() closes this descriptor once it has read it; the number is returned only for
    // checks.
    return fd;
  }

  zarvo::testing::TempDir dir_;
};

TEST_F(TakeOverTest, NothingAnnounced) {
  ::unsetenv(kEnv);
  Result<std::optional<TakenOver>> taken = takeOver();
  ASSERT_TRUE(taken);
  EXPECT_FALSE(*taken);
}

TEST_F(TakeOverTest, TakesTheRecordThePipesAndTheListenerOver) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  int listening = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the initializer, so the kernel picks a free one.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Needed for the socket to pass as a listener: takeOver() checks SO_ACCEPTCONN.
  ASSERT_EQ(::listen(listening, 4), 0);
  supervisor::HandoverRecord r;
  r.Supervisor.PID = 4242;
  r.Supervisor.WantRunning = true;
  r.RconPassword = "0123456789abcdef0123456789abcdef";
  r.LockPassword = "4f2a91c0";
  r.Listener = listening;
  // The supervisor's ends: it writes the game's input and reads its output.
  r.Stdin = pipe_fds[1];
  r.Output = pipe_fds[0];
  int file = announce(supervisor::encodeHandover(r) + "\n");

  Result<std::optional<TakenOver>> taken = takeOver();
  ASSERT_TRUE(taken) << taken.error().message();
  ASSERT_TRUE(*taken);
  EXPECT_EQ((*taken)->State, r);
  EXPECT_EQ(std::getenv(kEnv), nullptr) << "a later launch would see it";
  EXPECT_EQ(::fcntl(file, F_GETFD), -1) << "the handoff file was left open";
  ASSERT_TRUE((*taken)->Listener);
  EXPECT_EQ((*taken)->Listener->fd(), listening);
  EXPECT_EQ((*taken)->Stdin, pipe_fds[1]);
  EXPECT_EQ((*taken)->Output, pipe_fds[0]);
  // None was opened with close-on-exec, so the flag seen here was set by takeOver().
  for (int fd : {listening, pipe_fds[0], pipe_fds[1]}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(TakeOverTest, RefusesWhatItCannotTakeOver) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  supervisor::HandoverRecord not_a_socket;
  // takeOver() closes a listener it refuses, so only the pipe's write end is left to close below.
  not_a_socket.Listener = pipe_fds[0];
  struct Case {
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {[] { ::setenv(kEnv, "x7", 1); }, "$ZARVO_HANDOFF: want a descriptor number, not \"x7\""},
      {[this] { announce("{"); },
       "handoff state: not JSON: parse error at line 1, column 2: syntax error while parsing "
       "object key - unexpected end of input; expected string literal"},
      {[] { ::setenv(kEnv, "987", 1); }, "handoff state: handoff: bad file descriptor"},
      {[&] { announce(supervisor::encodeHandover(not_a_socket)); },
       "inherited listener: descriptor " + std::to_string(pipe_fds[0]) +
           " is not a listening TCP socket"},
  };
  // The cases fail at successive steps: parsing the number, decoding the record, using the
  // descriptor, checking the listener. The variable is removed before the first of these, so it is
  // gone after each failure. Descriptor 987 must not be open here.
  for (const Case& c : cases) {
    c.setup();
    Result<std::optional<TakenOver>> taken = takeOver();
    ASSERT_FALSE(taken) << c.error;
    EXPECT_EQ(taken.error().message(), c.error);
    EXPECT_EQ(std::getenv(kEnv), nullptr);
  }
  ::close(pipe_fds[1]);
}

}  // namespace
}  // namespace zarvo::app::handover
