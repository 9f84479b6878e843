#include "supervisor/game_file.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/testing/temp_dir.h"

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;
using zarvo::testing::TempDir;

// A loopback UDP socket; its port in `port` when bound to port 0.
int udpSocketOn(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  return fd;
}

void* holdForever(void*) {
  for (;;) ::pause();
  return nullptr;
}

TEST(GameFileTest, TheLeftoverIsStoppedOnlyOnceNoThreadOfItHoldsItsPort) {
  // A game whose leading thread has ended while another thread of it still
  // holds its port (and, as the emulator's threads can while they wind
  // down, does not take SIGTERM): a zombie leader is not a stopped game.
  TempDir home;
  std::string path = home.path() + "/" + kGameFileName;
  int ready[2];
  int go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t game = ::fork();
  ASSERT_GE(game, 0);
  if (game == 0) {
    ::setpgid(0, 0);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &term, nullptr);
    uint16_t port = 0;
    int fd = udpSocketOn(port);
    pthread_t holder;
    ::pthread_create(&holder, nullptr, holdForever, nullptr);
    (void)!::write(ready[1], &port, sizeof port);
    char byte;
    (void)!::read(go[0], &byte, 1);
    (void)fd;
    ::syscall(SYS_exit, 0);  // this thread only, without unwinding the test's frames
  }
  uint16_t port = 0;
  ASSERT_EQ(::read(ready[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  ASSERT_TRUE(writeGameFile(path, game).has_value());
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  // The leader has ended once its state reads as a zombie.
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(game) + "/stat");
    std::string line;
    std::getline(stat, line);
    if (line.find(") Z ") != std::string::npos) break;
    std::this_thread::sleep_for(1ms);
  }

  ASSERT_TRUE(stopLeftover(path, 100ms, Logger::discard()).has_value());
  uint16_t again = port;
  int fd = udpSocketOn(again);
  EXPECT_GE(fd, 0) << "the leftover's port is still bound";
  if (fd >= 0) ::close(fd);
  EXPECT_FALSE(std::filesystem::exists(path));
  ::kill(-game, SIGKILL);  // when it was not stopped
  ::waitpid(game, nullptr, 0);
}

TEST(GameFileTest, FilesNamingNoGame) {
  TempDir home;
  std::string path = home.path() + "/" + kGameFileName;
  EXPECT_TRUE(stopLeftover(path, 10ms, Logger::discard()).has_value()) << "no file";

  // A process that has gone: the file is only removed.
  pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_TRUE(writeGameFile(path, ::getpid()).has_value());
  std::ofstream(path) << gone << " 1 " << ::getpid() << "\n";
  ::waitpid(gone, nullptr, 0);
  EXPECT_TRUE(stopLeftover(path, 10ms, Logger::discard()).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));

  for (const char* text : {"", "12 x 3\n", "1 2 3\n", "12 34\n", "12 34 5 6\n"}) {
    std::ofstream(path) << text;
    EXPECT_FALSE(stopLeftover(path, 10ms, Logger::discard()).has_value()) << '"' << text << '"';
  }
}

}  // namespace
}  // namespace zarvo::supervisor
