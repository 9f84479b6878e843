#include "api/address_gate.h"

#include "auth/throttle.h"

namespace zarvo::api {

AddressGate::Pass::~Pass() {
  if (gate_ != nullptr) gate_->leave(key_);
}

std::optional<AddressGate::Pass> AddressGate::enter(std::string_view address) {
  std::string key = auth::LoginThrottle::addressKey(address);
  std::lock_guard lock(mu_);
  size_t& inside = inside_[key];
  if (inside >= per_address_) return std::nullopt;
  ++inside;
  return Pass(this, std::move(key));
}

void AddressGate::leave(const std::string& key) {
  std::lock_guard lock(mu_);
  auto found = inside_.find(key);
  if (found == inside_.end()) return;
  // Only addresses with calls inside are remembered.
  if (--found->second == 0) inside_.erase(found);
}

}  // namespace zarvo::api
