/*
 * Runs Derivations with real threads and short waits to check its order, limits and timeouts. The
 * tests fill places themselves, then ask for more and look at who gets in; a 0ms wait asks for a
 * place that must be free at once.
 */
#include "auth/derivations.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::auth {
namespace {

using namespace std::chrono_literals;

// Waits, a bounded while, until `n` tries wait for a place.
bool queued(Derivations& places, size_t n) {
  // The bound turns a try that never joins the queue into a failed assertion instead of a hung
  // test.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (places.waitingCount() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(DerivationsTest, KnownDevicesThenCleanThenSuspectTriesEachInOrder) {
  Derivations places({.slots = 1, .suspectSlots = 1});
  std::mutex mu;
  std::vector<std::string> order;
  std::vector<std::jthread> tries;
  {
    Derivations::Place busy = places.take(Standing::kClean, 0ms);
    ASSERT_TRUE(busy);
    std::vector<std::pair<Standing, std::string>> asked = {
        {Standing::kSuspect, "suspect 1"},    {Standing::kClean, "clean 1"},
        {Standing::kKnownDevice, "device 1"}, {Standing::kSuspect, "suspect 2"},
        {Standing::kClean, "clean 2"},        {Standing::kKnownDevice, "device 2"}};
    for (size_t i = 0; i < asked.size(); ++i) {
      // standing and name are copied because asked ends with the block while the threads still
      // run. p outlives lock, so with one slot the next try gets in only after this one has
      // recorded its name.
      tries.emplace_back([&, standing = asked[i].first, name = asked[i].second] {
        Derivations::Place p = places.take(standing, 60s);
        std::lock_guard lock(mu);
        order.push_back(p ? name : "refused " + name);
      });
      // Lets each thread take its ticket before the next starts; otherwise "suspect 2" could ask
      // ahead of "suspect 1".
      ASSERT_TRUE(queued(places, i + 1));
    }
  }  // the busy place is given back
  // Destroying the jthreads joins them, so order is complete when it is read.
  tries.clear();
  EXPECT_EQ(order, (std::vector<std::string>{"device 1", "device 2", "clean 1", "clean 2",
                                             "suspect 1", "suspect 2"}));
}

TEST(DerivationsTest, SuspectTriesHoldAtMostTheirPlacesAndWaitOnlyAWhile) {
  Derivations places({.slots = 2, .suspectSlots = 1});
  Derivations::Place suspect = places.take(Standing::kSuspect, 0ms);
  ASSERT_TRUE(suspect);
  // One place is free, but not for another suspect try.
  EXPECT_FALSE(places.take(Standing::kSuspect, 20ms));
  EXPECT_EQ(places.waitingCount(), 0u);
  Derivations::Place clean = places.take(Standing::kClean, 0ms);
  EXPECT_TRUE(clean);
  // Both slots are now held, one suspect and one clean, so even the highest standing is refused.
  EXPECT_FALSE(places.take(Standing::kKnownDevice, 20ms));
}

TEST(DerivationsTest, AWaiterThatGivesUpLetsTheNextOneIn) {
  Derivations places({.slots = 1, .suspectSlots = 1});
  std::optional<Derivations::Place> busy = places.take(Standing::kClean, 0ms);
  ASSERT_TRUE(*busy);
  std::jthread suspect([&] {
    // Gives up: the clean try behind it must not wait on it.
    EXPECT_FALSE(places.take(Standing::kSuspect, 20ms));
  });
  suspect.join();
  busy.reset();
  // Succeeds at once only if the try that timed out left no ticket ahead of this one.
  EXPECT_TRUE(places.take(Standing::kSuspect, 0ms));
}

}  // namespace
}  // namespace zarvo::auth
