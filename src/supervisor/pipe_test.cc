#include "supervisor/pipe.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/syserror.h"

namespace zarvo::supervisor {
namespace {

using namespace std::chrono_literals;

// Many writers at once against a reader that, like ET: Legacy, takes at
// most 512 bytes a frame and loses the last byte of each take: every line
// arrives whole.
TEST(InputPipe, WholeWritesNeverLetAReadEndInsideALine) {
  Result<PipeEnds> ends = makePipe();
  ASSERT_TRUE(ends) << ends.error().message();
  Result<std::unique_ptr<InputPipe>> input = InputPipe::make(std::move(ends->write));
  ASSERT_TRUE(input) << input.error().message();

  constexpr int kWriters = 8, kLines = 25;
  std::vector<std::jthread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < kLines; ++i) {
        std::string line = "set g_password_" + std::to_string(w) + "_" + std::to_string(i) + " \"" +
                           std::string(40 + w * 9, 'p') + "\"\n";
        EXPECT_TRUE((*input)->writeWhole(line, 511, 10s));
      }
    });
  }
  std::set<std::string> got;
  std::string text;
  const int fd = ends->read.get();
  while (got.size() < static_cast<size_t>(kWriters * kLines)) {
    pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "no input for 10 s";
    std::this_thread::sleep_for(2ms);  // a frame of the engine: writers queue up meanwhile
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    ASSERT_GT(n, 0);
    // The engine drops the last byte of each read: it must be a line feed.
    ASSERT_EQ(buffer[n - 1], '\n') << std::string(buffer, static_cast<size_t>(n));
    std::string taken(buffer, static_cast<size_t>(n) - 1);
    size_t start = 0;
    for (size_t nl = taken.find('\n');; nl = taken.find('\n', start)) {
      got.insert(taken.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  EXPECT_EQ(got.size(), static_cast<size_t>(kWriters * kLines));
  for (const std::string& line : got) EXPECT_TRUE(line.ends_with("p\"")) << line;
}

// A command is in force once the engine has read it, so awaitTaken returns
// only after the reader took the bytes, and says so when it never does.
TEST(InputPipe, AwaitTakenReturnsOnceTheReaderTookEverything) {
  Result<PipeEnds> ends = makePipe();
  ASSERT_TRUE(ends) << ends.error().message();
  Result<std::unique_ptr<InputPipe>> input = InputPipe::make(std::move(ends->write));
  ASSERT_TRUE(input) << input.error().message();
  ASSERT_TRUE((*input)->awaitTaken(0ms)) << "nothing written: nothing to wait for";

  ASSERT_TRUE((*input)->write("set g_password \"x\"\n", 1s));
  zarvo::Status unread = (*input)->awaitTaken(20ms);
  ASSERT_FALSE(unread);
  EXPECT_TRUE(is(unread.error(), ErrNotTaken)) << unread.error().message();

  std::atomic<bool> taken{false};
  std::jthread reader([&, fd = ends->read.get()] {
    std::this_thread::sleep_for(50ms);  // a frame or so of the engine
    char buffer[512];
    taken = true;
    EXPECT_GT(::read(fd, buffer, sizeof buffer), 0);
  });
  ASSERT_TRUE((*input)->awaitTaken(10s));
  EXPECT_TRUE(taken.load());
}

}  // namespace
}  // namespace zarvo::supervisor
