/*
 * Serves kept cvars while they are fresh and otherwise reads them unlocked, with a generation
 * count so that a read overtaken by Put or Forget is returned but not kept.
 */
#include "control/cvar_cache.h"

namespace zarvo::control {

Result<CvarCache::Cvars> CvarCache::Get(const std::function<Result<Cvars>()>& read) {
  uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    if (cvars_ && now_() - at_ < kFresh) return *cvars_;
    generation = generation_;
  }
  // Taken before reading, so a slow read counts as older, not fresher.
  Clock::time_point asked = now_();
  Result<Cvars> cvars = read();
  if (!cvars) return cvars;
  std::lock_guard lock(mu_);
  if (generation == generation_) {
    cvars_ = *cvars;
    at_ = asked;
  }
  return cvars;
}

void CvarCache::Put(const std::string& name, const std::string& value) {
  std::lock_guard lock(mu_);
  ++generation_;
  if (cvars_) (*cvars_)[name] = value;
}

void CvarCache::Forget() {
  std::lock_guard lock(mu_);
  ++generation_;
  cvars_.reset();
}

}  // namespace zarvo::control
