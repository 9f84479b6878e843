/*
 * Holds sign-in tries back by counting each under two keys: its address, and its user name or
 * known device. begin() looks at both before it counts the try under either, and end() must follow
 * with the same arguments so that record() finds the same entries and turns failures into waits.
 * prune() bounds each map when a new key comes in. One mutex covers all the maps.
 */
#include "auth/throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace zarvo::auth {

LoginThrottle::LoginThrottle(Config config, SteadyClock now)
    : config_(config), now_(std::move(now)) {}

std::string LoginThrottle::addressKey(std::string_view address) {
  in6_addr a6{};
  std::string text(address);
  if (text.find(':') == std::string::npos || ::inet_pton(AF_INET6, text.c_str(), &a6) != 1) {
    return text;
  }
  // Clears the lower 8 of the 16 bytes, so 2001:db8:1:2:aaaa::1 becomes 2001:db8:1:2::/64.
  std::memset(reinterpret_cast<unsigned char*>(&a6) + 8, 0, 8);
  char out[INET6_ADDRSTRLEN];
  ::inet_ntop(AF_INET6, &a6, out, sizeof out);
  return std::string(out) + "/64";
}

std::tuple<LoginThrottle::Entries*, std::string_view, std::chrono::milliseconds>
LoginThrottle::second(std::string_view user, std::string_view device) {
  if (device.empty()) return {&users_, user, config_.maxUser};
  return {&devices_, device, config_.maxDevice};
}

LoginThrottle::Verdict LoginThrottle::begin(std::string_view address, std::string_view user,
                                            std::string_view device) {
  std::string address_key = addressKey(address);
  TimePoint now = now_();
  std::lock_guard lock(mu_);
  auto [other, other_key, other_cap] = second(user, device);
  Verdict v;
  for (auto [entries, key] :
       {std::pair{&addresses_, std::string_view(address_key)}, std::pair{other, other_key}}) {
    auto found = entries->find(key);
    if (found == entries->end()) continue;
    const Entry& e = found->second;
    if (e.until > now) {
      // The longer of the two waits counts. Rounding up turns 1 ms left into 1 s; rounding down
      // would give zero, which means go ahead.
      v.wait = std::max(v.wait, std::chrono::ceil<std::chrono::seconds>(e.until - now));
    }
    v.suspect = v.suspect || e.failures > 0 || e.in_flight > 0;
  }
  // Leaves before anything is changed: end() is not called for a refused try, so a raised
  // in_flight would never come down again.
  if (v.wait > std::chrono::seconds(0)) return v;
  for (auto [entries, key] :
       {std::pair{&addresses_, std::string_view(address_key)}, std::pair{other, other_key}}) {
    // A known key does not grow the map, so only a new one makes room first.
    if (entries->size() >= config_.maxKeys && !entries->contains(key)) prune(*entries, now);
    Entry& e = (*entries)[std::string(key)];
    ++e.in_flight;
    e.last = now;
  }
  return v;
}

void LoginThrottle::end(std::string_view address, std::string_view user, bool succeeded,
                        std::string_view device) {
  std::string address_key = addressKey(address);
  TimePoint now = now_();
  std::lock_guard lock(mu_);
  auto [other, other_key, other_cap] = second(user, device);
  record(addresses_, address_key, succeeded, config_.maxAddress, now);
  record(*other, other_key, succeeded, other_cap, now);
}

bool LoginThrottle::failing(std::string_view address) {
  std::string address_key = addressKey(address);
  TimePoint now = now_();
  std::lock_guard lock(mu_);
  auto found = addresses_.find(address_key);
  return found != addresses_.end() && found->second.failures > 0 &&
         now - found->second.last < config_.forget;
}

void LoginThrottle::record(Entries& entries, std::string_view key, bool succeeded,
                           std::chrono::milliseconds cap, TimePoint now) {
  auto found = entries.find(key);
  if (found == entries.end()) return;  // pruned while in flight: start afresh
  Entry& e = found->second;
  // The entry may have been pruned and made anew by another try in the meantime; stopping at zero
  // keeps this late end from making the count negative.
  e.in_flight = std::max(0, e.in_flight - 1);
  e.last = now;
  if (succeeded) {
    e.failures = 0;
    e.until = {};
  } else {
    ++e.failures;
    // With two free failures, the third gives 0 doublings and waits `first`, the fourth twice
    // that, the fifth four times. Past 40 doublings the cap is taken directly, which keeps the
    // shift and the product from overflowing.
    int doublings = e.failures - config_.free - 1;
    std::chrono::milliseconds delay = cap;
    if (doublings < 0) {
      delay = std::chrono::milliseconds(0);
    } else if (doublings <= 40) {
      delay = std::min(cap, config_.first * (int64_t{1} << doublings));
    }
    e.until = now + delay;
  }
  // An entry with other tries in flight stays, since their end() still has to find it.
  if (e.failures == 0 && e.in_flight == 0) entries.erase(found);
}

// Drops the keys whose wait has long passed; when none has, the one that
// failed or tried longest ago.
void LoginThrottle::prune(Entries& entries, TimePoint now) {
  std::erase_if(entries, [&](const auto& kv) {
    return kv.second.in_flight == 0 && kv.second.until + config_.forget < now;
  });
  if (entries.size() < config_.maxKeys) return;
  // This may drop a key with a try in flight; record() then finds no entry and ignores that try's
  // result.
  auto oldest = std::min_element(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.second.last < b.second.last;
  });
  if (oldest != entries.end()) entries.erase(oldest);
}

}  // namespace zarvo::auth
