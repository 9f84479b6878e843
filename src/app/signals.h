// The program's signals: SIGINT and SIGTERM stop the service, SIGHUP asks
// for a handover. Every thread blocks the three (call blockSignals in main
// before any thread starts); one watcher thread takes them with sigtimedwait
// and turns them into events.
#pragma once

#include <signal.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zarvo::app {

// Blocks SIGINT, SIGTERM and SIGHUP in the calling thread and in every thread
// it starts later. Call first thing in main.
void blockSignals();

// Unblocks them again in the calling thread (for a child about to exec).
void unblockSignals();

// Watches for the three signals while it lives.
class SignalWatcher {
 public:
  // `onStop` runs (on the watcher's thread) at the first SIGINT or SIGTERM;
  // later ones are absorbed. `onHangup` runs at each SIGHUP.
  SignalWatcher(std::function<void()> on_stop, std::function<void()> on_hangup);
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

 private:
  void watch(std::stop_token stop);

  std::function<void()> on_stop_;
  std::function<void()> on_hangup_;
  bool stopped_ = false;  // only touched by the watcher thread
  std::jthread thread_;   // last: starts after the members above exist
};

}  // namespace zarvo::app
