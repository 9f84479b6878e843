#include "supervisor/testing/fake_process.h"

namespace zarvo::supervisor::testing {

zarvo::Status FakeProcess::Start() {
  std::lock_guard lock(mu_);
  calls_.push_back("start");
  return start_result;
}

zarvo::Status FakeProcess::Stop(const Context& ctx) {
  std::lock_guard lock(mu_);
  calls_.push_back("stop");
  last_ctx_ = ctx;
  return stop_result;
}

zarvo::Status FakeProcess::Restart(const Context& ctx) {
  std::lock_guard lock(mu_);
  calls_.push_back("restart");
  last_ctx_ = ctx;
  return restart_result;
}

zarvo::Status FakeProcess::Set(std::string_view cvar, std::string_view value) {
  std::lock_guard lock(mu_);
  calls_.push_back("set " + std::string(cvar) + "=" + std::string(value));
  return set_result;
}

std::vector<std::string> FakeProcess::Tail(int n) const {
  last_tail_ = n;
  if (n <= 0 || static_cast<size_t>(n) >= lines.size()) return lines;
  return {lines.end() - n, lines.end()};
}

std::vector<std::string> FakeProcess::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::optional<Context> FakeProcess::last_ctx() const {
  std::lock_guard lock(mu_);
  return last_ctx_;
}

}  // namespace zarvo::supervisor::testing
