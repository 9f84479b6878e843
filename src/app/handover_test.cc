#include "app/handover.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "base/testing/temp_dir.h"

namespace zarvo::app::handover {
namespace {

using namespace std::chrono_literals;

Record fullRecord() {
  Record r;
  supervisor::Handoff& h = r.Supervisor;
  h.PID = 4242;
  // Nanoseconds survive the trip.
  h.StartedAt = Time(std::chrono::system_clock::time_point(1714564803123456789ns));
  h.WantRunning = true;
  h.Restarts = 3;
  h.LastExit = supervisor::Exit{Time(std::chrono::system_clock::time_point(1714564000s)), 139,
                                "segmentation fault", "1m5s"};
  h.LogFile = "/var/lib/et/logs/et_server_2024-05-01_12-00-03.log";
  h.Cvars = {{"g_gametype", "4"}, {"sv_hostname", "^1red"}};
  h.Partial = std::string("Client\xff\0 ha", 10);
  r.RconPassword = "0123456789abcdef0123456789abcdef";
  r.LockPassword = "4f2a91c0";
  r.Listener = 7;
  r.Stdin = 8;
  r.Output = 9;
  return r;
}

TEST(HandoverRecord, RoundTripsEveryField) {
  Record r = fullRecord();
  std::string text = encode(r);
  EXPECT_NE(text.find(R"("started_at":"2024-05-01T12:00:03.123456789Z")"), std::string::npos)
      << text;
  Result<Record> back = decode(text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);

  // A game that was not running: the zero time and no optional keys.
  Record empty;
  text = encode(empty);
  EXPECT_EQ(text,
            R"({"supervisor":{"pid":0,"started_at":"0001-01-01T00:00:00Z","want_running":false,)"
            R"("restarts":0},"rcon_password":"","lock_password":"","listener":-1,"stdin":-1,)"
            R"("output":-1})");
  back = decode(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, empty);
}

TEST(HandoverRecord, ReadsOtherZonesAndRefusesBadRecords) {
  std::string base = encode(fullRecord());
  auto with = [&](const std::string& from, const std::string& to) {
    std::string t = base;
    size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  Result<Record> zoned =
      decode(with("2024-05-01T12:00:03.123456789Z", "2024-05-01T14:00:03.5+02:00"));
  ASSERT_TRUE(zoned) << zoned.error().message();
  EXPECT_EQ(zoned->Supervisor.StartedAt,
            Time(std::chrono::system_clock::time_point(1714564803500ms)));

  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "not JSON"},
      {"[]", "want an object"},
      {R"({"rcon_password":""})", "supervisor: missing"},
      {with(R"("pid":4242)", R"("pid":"4242")"), "pid: want an integer"},
      {with("2024-05-01T12:00:03.123456789Z", "yesterday"), "started_at: bad time \"yesterday\""},
      {with(R"("want_running":true)", R"("want_running":1)"), "want_running: want true or false"},
      {with(R"("code":139)", R"("code":null)"), "last_exit: code: want an integer"},
      {with(R"("g_gametype":"4")", R"("g_gametype":4)"), "cvars: g_gametype: want a string"},
      {with(R"("partial":")", R"("partial":"*)"), "partial: not base64"},
      {with(R"("listener":7,)", ""), "listener: missing"},
      {with(R"("stdin":8)", R"("stdin":1e40)"), "stdin: want an integer"},
  };
  for (const Case& c : cases) {
    Result<Record> r = decode(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.error) << c.text;
  }
}

class TakeOverTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kEnv); }

  // An unlinked file holding `text`, rewound, its number announced.
  int announce(const std::string& text) {
    std::string path = dir_.file("handoff");
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::unlink(path.c_str());
    ::setenv(kEnv, std::to_string(fd).c_str(), 1);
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
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listening, 4), 0);
  Record r = fullRecord();
  r.Listener = listening;
  r.Stdin = pipe_fds[1];
  r.Output = pipe_fds[0];
  int file = announce(encode(r) + "\n");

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
  for (int fd : {listening, pipe_fds[0], pipe_fds[1]}) {
    EXPECT_EQ(::fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << fd;
  }
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);
}

TEST_F(TakeOverTest, RefusesWhatItCannotTakeOver) {
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  Record not_a_socket;
  not_a_socket.Listener = pipe_fds[0];
  struct Case {
    std::function<void()> setup;
    std::string error;
  } cases[] = {
      {[] { ::setenv(kEnv, "x7", 1); }, "$ZARVO_HANDOFF: want a descriptor number, not \"x7\""},
      {[this] { announce("{"); }, "handoff state: not JSON"},
      {[] { ::setenv(kEnv, "987", 1); }, "handoff state: handoff: bad file descriptor"},
      {[&] { announce(encode(not_a_socket)); }, "inherited listener: descriptor " +
                                                    std::to_string(pipe_fds[0]) +
                                                    " is not a listening TCP socket"},
  };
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
