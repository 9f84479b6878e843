/*
 * Turns blocked signals into callbacks that run as ordinary code on the watcher's thread, outside
 * any signal handler. Blocking, unblocking and waiting share one set, so the three cannot drift
 * apart.
 */
#include "app/signals.h"

#include <pthread.h>

#include <ctime>

namespace zarvo::app {

namespace {

sigset_t watchedSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void blockSignals() {
  sigset_t set = watchedSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblockSignals() {
  sigset_t set = watchedSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

SignalWatcher::SignalWatcher(std::function<void()> on_stop, std::function<void()> on_hangup)
    : on_stop_(std::move(on_stop)),
      on_hangup_(std::move(on_hangup)),
      thread_([this](std::stop_token stop) { watch(stop); }) {}

// Must not run from one of the callbacks: a thread cannot join itself.
SignalWatcher::~SignalWatcher() {
  thread_.request_stop();
  thread_.join();
}

// Waits in short slices so that the destructor can end the thread without a
// signal of its own.
void SignalWatcher::watch(std::stop_token stop) {
  sigset_t set = watchedSet();
  while (!stop.stop_requested()) {
    timespec slice{0, 100 * 1000 * 1000};
    // A timeout gives -1, which matches neither branch, so the loop tests the stop token about
    // every 100 ms.
    int sig = sigtimedwait(&set, nullptr, &slice);
    if (sig == SIGHUP) {
      if (on_hangup_) on_hangup_();
    } else if (sig == SIGINT || sig == SIGTERM) {
      if (!stopped_ && on_stop_) on_stop_();
      stopped_ = true;
    }
  }
}

}  // namespace zarvo::app
