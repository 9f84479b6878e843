// A bound on the calls from one address that run at once: anonymous calls
// that wait on the network (a listed server's details) hold a worker each,
// so one visitor may hold only a few; past the bound it is answered at
// once. Addresses are counted as the sign-in throttle counts them (an IPv6
// address by its /64).
//
//   AddressGate gate(2);
//   std::optional<AddressGate::Pass> pass = gate.enter(call.req.remoteAddr);
//   if (!pass) return writeError(call.res, 429, ...);
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zarvo::api {

class AddressGate {
 public:
  // A call let through; it leaves when the pass ends.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(other.gate_), key_(std::move(other.key_)) {
      other.gate_ = nullptr;
    }
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class AddressGate;
    Pass(AddressGate* gate, std::string key) : gate_(gate), key_(std::move(key)) {}
    AddressGate* gate_;
    std::string key_;
  };

  explicit AddressGate(size_t per_address) : per_address_(per_address) {}

  // A pass, or nothing when the address holds `per_address` already.
  // Thread-safe.
  std::optional<Pass> enter(std::string_view address);

 private:
  void leave(const std::string& key);

  const size_t per_address_;
  std::mutex mu_;                         // guards inside_
  std::map<std::string, size_t> inside_;  // guarded by mu_: calls running, by address key
};

}  // namespace zarvo::api
