// Requests and round trips counted from many threads while scraped; also
// run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "metrics/recorder.h"
#include "metrics/testing/check.h"

namespace zarvo::metrics {
namespace {

// Four threads record while the main thread renders 20 times. Each text must pass the check in the
// middle of updates, so a histogram's buckets and count have to come from one consistent snapshot.
TEST(RecorderRace, CountsFromManyThreadsWhileScraped) {
  Recorder r;
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 500; ++i) {
        r.Request(t % 2 ? "players" : "game", 200, 0.001 * i);
        r.Rcon(0.01, i % 3 != 0);
      }
    });
  }
  for (int i = 0; i < 20; ++i) {
    Text text;
    r.Write(text);
    EXPECT_TRUE(testing::check(text.str()).empty());
  }
  // Destroying the jthreads joins them, so the last text holds every update: threads 1 and 3 give
  // 2 * 500 "players" requests, and all four give 4 * 500 round trips.
  threads.clear();
  Text text;
  r.Write(text);
  std::map<std::string, double> samples;
  ASSERT_TRUE(testing::check(text.str(), &samples).empty());
  EXPECT_EQ((samples["zarvo_http_requests_total{group=\"players\",code=\"200\"}"]), 1000);
  EXPECT_EQ((samples["zarvo_rcon_duration_seconds_count{result=\"ok\"}"] +
             samples["zarvo_rcon_duration_seconds_count{result=\"error\"}"]),
            2000);
}

}  // namespace
}  // namespace zarvo::metrics
