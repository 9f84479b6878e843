// Runs a function when a scope ends, however it ends.
//
//   ScopeExit closed([fd] { ::close(fd); });
#pragma once

#include <utility>

namespace zarvo {

template <typename F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() { f_(); }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  F f_;
};

}  // namespace zarvo
