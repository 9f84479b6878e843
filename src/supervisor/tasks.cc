#include "supervisor/tasks.h"

#include <utility>

namespace zarvo::supervisor {

void OneShot::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

bool OneShot::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

void OneShot::wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_; });
}

OneShot::Wait OneShot::waitFor(const Context& ctx, Duration timeout) const {
  auto until = Context::Clock::now() + timeout;
  bool ctx_first = ctx.deadline() && *ctx.deadline() < until;
  if (ctx_first) until = *ctx.deadline();
  std::unique_lock lock(mu_);
  if (cv_.wait_until(lock, ctx.stopToken(), until, [&] { return closed_; })) return Wait::kClosed;
  if (ctx_first || ctx.cancelled()) return Wait::kContextDone;
  return Wait::kTimedOut;
}

std::stop_source Tasks::spawn(std::function<void(std::stop_token)> fn) {
  std::lock_guard lock(mu_);
  // A task marked done has left its function; joining it is immediate.
  for (auto it = tasks_.begin(); it != tasks_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = tasks_.erase(it);
    } else {
      ++it;
    }
  }
  auto task = std::make_unique<Task>();
  Task* raw = task.get();
  raw->thread = std::jthread([raw, fn = std::move(fn)](std::stop_token token) mutable {
    fn(std::move(token));
    fn = nullptr;  // what the function holds goes before the task counts as done
    raw->done.store(true);
  });
  std::stop_source source = raw->thread.get_stop_source();
  tasks_.push_back(std::move(task));
  return source;
}

void Tasks::joinAll() {
  for (;;) {
    std::list<std::unique_ptr<Task>> batch;
    {
      std::lock_guard lock(mu_);
      batch.swap(tasks_);
    }
    if (batch.empty()) return;
    for (auto& task : batch) {
      if (task->thread.joinable()) task->thread.join();
    }
  }
}

bool sleepUnlessStopped(std::stop_token token, Duration delay) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  return !cv.wait_for(lock, token, delay, [&] { return token.stop_requested(); });
}

}  // namespace zarvo::supervisor
