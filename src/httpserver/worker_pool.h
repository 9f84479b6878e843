// A fixed number of threads running submitted jobs in order, with a bounded
// queue. The HTTP server runs the handlers that may wait here, so that they
// never hold up its I/O thread.
//
//   WorkerPool pool(4, 256);
//   if (!pool.submit([] { ... })) { /* queue full: refuse */ }
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zarvo::httpserver {

class WorkerPool {
 public:
  // Starts `threads` threads; at most `queue` jobs wait besides the running
  // ones.
  WorkerPool(size_t threads, size_t queue);
  // Runs the jobs still queued, then joins the threads.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false (and the job dropped) when the queue is full.
  // Thread-safe.
  bool submit(std::function<void()> job);

 private:
  void work();

  // Set at construction.
  const size_t capacity_;

  std::mutex mu_;                           // guards jobs_ and stopping_
  std::condition_variable cv_;              // signals a new job or the stop
  std::deque<std::function<void()>> jobs_;  // guarded by mu_
  bool stopping_ = false;                   // guarded by mu_
  std::vector<std::thread> threads_;
};

}  // namespace zarvo::httpserver
