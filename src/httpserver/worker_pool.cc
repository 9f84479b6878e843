#include "httpserver/worker_pool.h"

#include <algorithm>

namespace zarvo::httpserver {

namespace {

WorkerPool::Config sanePoolConfig(WorkerPool::Config c) {
  c.threads = std::max<size_t>(c.threads, 1);
  c.reserved = std::min(c.reserved, c.threads - 1);
  c.lowWorkers = std::max<size_t>(c.lowWorkers, 1);
  return c;
}

size_t laneIndex(Lane lane) { return static_cast<size_t>(lane); }

}  // namespace

WorkerPool::WorkerPool(Config config) : config_(sanePoolConfig(config)) {
  for (size_t i = 0; i < config_.threads; ++i) {
    bool reserved = i < config_.reserved;
    threads_.emplace_back([this, reserved] { work(reserved); });
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool WorkerPool::submit(Lane lane, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    std::deque<std::function<void()>>& queue = lanes_[laneIndex(lane)];
    if (queue.size() >= config_.queue) return false;
    queue.push_back(std::move(job));
  }
  // Every worker is woken: the one that wakes first may be reserved, or
  // the low lane may be at its bound, and not fit the job.
  cv_.notify_all();
  return true;
}

bool WorkerPool::take(bool reserved, std::function<void()>& job, bool& low) {
  for (size_t i = 0; i < kLanes; ++i) {
    Lane lane = static_cast<Lane>(i);
    if (reserved && lane != Lane::kAuthenticated) break;
    if (lane == Lane::kLow && low_running_ >= config_.lowWorkers) break;
    std::deque<std::function<void()>>& queue = lanes_[i];
    if (queue.empty()) continue;
    job = std::move(queue.front());
    queue.pop_front();
    low = lane == Lane::kLow;
    if (low) ++low_running_;
    return true;
  }
  return false;
}

bool WorkerPool::idleFor(bool reserved) const {
  if (reserved) return lanes_[laneIndex(Lane::kAuthenticated)].empty();
  return std::all_of(lanes_.begin(), lanes_.end(), [](const auto& q) { return q.empty(); });
}

// At the stop a worker goes on while jobs it may take are queued: a low job
// over the bound waits for the running ones to end.
void WorkerPool::work(bool reserved) {
  while (true) {
    std::function<void()> job;
    bool low = false;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return take(reserved, job, low) || (stopping_ && idleFor(reserved)); });
      if (!job) return;
    }
    job();
    if (low) {
      {
        std::lock_guard lock(mu_);
        --low_running_;
      }
      cv_.notify_all();
    }
  }
}

}  // namespace zarvo::httpserver
