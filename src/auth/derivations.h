// Places for password derivations (each about a third of a second of one
// core), handed out by the standing of the sign-in that asks: known devices
// first, then clean tries (no recent failure of their address or name),
// then suspect ones, each standing in order of asking. Suspect tries hold
// at most `suspectSlots` places at once, so that guessers, however many,
// leave the others a core; and any try that finds no place within its
// wait is refused (the sign-in service answers it like a throttled one).
//
// Why a queue rather than the workers' lanes alone: the lane is chosen
// from the address before the body is read, while the standing knows the
// name and the device too; and the derivations are what costs, so that is
// where the order must hold.
//
//   Derivations places({.slots = 2, .suspectSlots = 1});
//   Derivations::Place p = places.take(Standing::kClean, std::chrono::seconds(10));
//   if (!p) return refuse();
//   verifyPassword(...);  // the place is given back when p ends
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

namespace zarvo::auth {

enum class Standing { kKnownDevice, kClean, kSuspect };

class Derivations {
 public:
  struct Config {
    size_t slots = 2;         // derivations at once
    size_t suspectSlots = 1;  // of them, for suspect tries
  };

  // A place held while it lives; false when none was given.
  class Place {
   public:
    Place() = default;
    Place(Place&& other) noexcept : owner_(other.owner_), standing_(other.standing_) {
      other.owner_ = nullptr;
    }
    Place& operator=(Place&&) = delete;
    ~Place();
    explicit operator bool() const { return owner_ != nullptr; }

   private:
    friend class Derivations;
    Place(Derivations* owner, Standing standing) : owner_(owner), standing_(standing) {}
    Derivations* owner_ = nullptr;
    Standing standing_ = Standing::kClean;
  };

  explicit Derivations(Config config);

  // Waits up to `wait` for a place. Thread-safe.
  Place take(Standing standing, std::chrono::milliseconds wait);

  // The tries waiting for a place, for tests.
  size_t waitingCount();

 private:
  static constexpr size_t kStandings = 3;
  // Whether the ticket is the next to be given a place. Requires mu_.
  bool due(Standing standing, uint64_t ticket) const;
  void give(Standing standing);

  // Set at construction.
  const Config config_;

  std::mutex mu_;               // guards waiting_, next_ticket_, running_ and suspect_running_
  std::condition_variable cv_;  // signals a place given back or a waiter gone
  std::array<std::deque<uint64_t>, kStandings> waiting_;  // guarded by mu_: tickets in order
  uint64_t next_ticket_ = 0;                              // guarded by mu_
  size_t running_ = 0;                                    // guarded by mu_
  size_t suspect_running_ = 0;                            // guarded by mu_
};

}  // namespace zarvo::auth
