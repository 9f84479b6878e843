// A fixed number of threads running submitted jobs, with a bounded queue
// for each lane (lane.h). The HTTP server runs the handlers that may wait
// here, so that they never hold up its I/O thread.
//
// Jobs of the authenticated lane go first, then the anonymous ones, then
// the low ones, each lane in order of submission. A few workers are
// reserved: they take only authenticated jobs, so that anonymous requests
// waiting on the network can never take every worker from signed-in and
// token calls. At most `lowWorkers` low jobs run at once, so that clients
// with recent sign-in failures never hold more than that many workers.
//
//   WorkerPool pool({.threads = 4, .reserved = 1, .queue = 256});
//   if (!pool.submit(Lane::kAnonymous, [] { ... })) { /* queue full: refuse */ }
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "httpserver/lane.h"

namespace zarvo::httpserver {

class WorkerPool {
 public:
  struct Config {
    size_t threads = 4;
    // Of the threads, those that take only authenticated jobs; kept below
    // `threads` so that one at least serves everyone.
    size_t reserved = 1;
    // Jobs that may wait in each lane besides the running ones.
    size_t queue = 256;
    // Low jobs running at once at most (at least one).
    size_t lowWorkers = 1;
  };

  explicit WorkerPool(Config config);
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job in its lane; false (and the job dropped) when that
  // lane's queue is full. Thread-safe.
  bool submit(Lane lane, std::function<void()> job);

 private:
  static constexpr size_t kLanes = 3;
  // The next job a worker may take, or false when none fits it. Requires
  // mu_.
  bool take(bool reserved, std::function<void()>& job, bool& low);
  // Whether no queued job is left that this worker may take. Requires mu_.
  bool idleFor(bool reserved) const;
  void work(bool reserved);

  // Set at construction.
  const Config config_;

  std::mutex mu_;  // guards lanes_, low_running_ and stopping_
  // Signals a new job, a low job's end, or the stop.
  std::condition_variable cv_;
  std::array<std::deque<std::function<void()>>, kLanes> lanes_;  // guarded by mu_
  size_t low_running_ = 0;                                       // guarded by mu_
  bool stopping_ = false;                                        // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace zarvo::httpserver
