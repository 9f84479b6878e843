/*
 * Notes each refresh under the lock and wakes the waiting test; the counter goes up before the
 * time is stored, so whoever waitRefreshes releases at `n` finds at least `n` counted.
 */
#include "monitor/testing/fake_monitor.h"

namespace zarvo::monitor::testing {

void FakeMonitor::Refresh() {
  std::lock_guard lock(mu_);
  ++refreshes;
  refreshed_at_.push_back(std::chrono::steady_clock::now());
  refreshed_.notify_all();
}

std::vector<std::chrono::steady_clock::time_point> FakeMonitor::waitRefreshes(
    size_t n, std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  refreshed_.wait_for(lock, timeout, [&] { return refreshed_at_.size() >= n; });
  return refreshed_at_;
}

}  // namespace zarvo::monitor::testing
