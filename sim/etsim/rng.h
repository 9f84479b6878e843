// A small seeded random source (splitmix64) whose sequence is the same on
// every platform, so that `sim_seed` gives the same players in the 32-bit
// program and in the 64-bit unit tests.
#ifndef ETSIM_RNG_H_
#define ETSIM_RNG_H_

#include <cstdint>

namespace etsim {

class Rng {
 public:
  explicit Rng(uint64_t seed = 0) : state_(seed) {}
  void Seed(uint64_t seed) { state_ = seed; }

  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // A number in [0, n); 0 when n <= 0.
  int Below(int n) { return n <= 0 ? 0 : static_cast<int>(Next() % static_cast<uint64_t>(n)); }
  // A number in [low, high].
  int Between(int low, int high) { return low + Below(high - low + 1); }

 private:
  uint64_t state_;
};

}  // namespace etsim

#endif  // ETSIM_RNG_H_
