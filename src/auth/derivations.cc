/*
 * Limits how many callers hold a place at once and orders the waiting ones by standing, then by
 * arrival. take queues a ticket and sleeps until due accepts it or the wait ends; the Place
 * returned gives its slot back when destroyed. Waiters share one condition variable but wait for
 * different tickets, so every change wakes them all.
 */
#include "auth/derivations.h"

#include <algorithm>

namespace zarvo::auth {

namespace {

size_t standingIndex(Standing s) { return static_cast<size_t>(s); }

// With no slots, due would refuse everyone. Slots are raised first because clamp needs its upper
// bound to be at least 1.
Derivations::Config saneDerivations(Derivations::Config c) {
  c.slots = std::max<size_t>(c.slots, 1);
  c.suspectSlots = std::clamp<size_t>(c.suspectSlots, 1, c.slots);
  return c;
}

}  // namespace

// A Place without an owner holds no slot. One with an owner must be destroyed before it.
Derivations::Place::~Place() {
  if (owner_ != nullptr) owner_->give(standing_);
}

Derivations::Derivations(Config config) : config_(saneDerivations(config)) {}

// Needs mu_ held and the ticket queued, since front() is read unchecked. Any waiter of a lower
// index goes first.
bool Derivations::due(Standing standing, uint64_t ticket) const {
  if (running_ >= config_.slots) return false;
  if (standing == Standing::kSuspect && suspect_running_ >= config_.suspectSlots) return false;
  for (size_t i = 0; i < standingIndex(standing); ++i) {
    if (!waiting_[i].empty()) return false;
  }
  return waiting_[standingIndex(standing)].front() == ticket;
}

Derivations::Place Derivations::take(Standing standing, std::chrono::milliseconds wait) {
  std::unique_lock lock(mu_);
  std::deque<uint64_t>& queue = waiting_[standingIndex(standing)];
  uint64_t ticket = next_ticket_++;
  queue.push_back(ticket);
  bool given = cv_.wait_for(lock, wait, [&] { return due(standing, ticket); });
  // Leaves the queue in both cases, as a ticket left behind would block those after it. After a
  // timeout it may stand anywhere, hence the search.
  queue.erase(std::find(queue.begin(), queue.end(), ticket));
  if (!given) {
    // The next in line may be due now that this one left.
    cv_.notify_all();
    return Place();
  }
  ++running_;
  if (standing == Standing::kSuspect) ++suspect_running_;
  // A place may be left for the next in line, of this standing or a lower.
  cv_.notify_all();
  return Place(this, standing);
}

size_t Derivations::waitingCount() {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const std::deque<uint64_t>& q : waiting_) n += q.size();
  return n;
}

void Derivations::give(Standing standing) {
  {
    std::lock_guard lock(mu_);
    --running_;
    if (standing == Standing::kSuspect) --suspect_running_;
  }
  cv_.notify_all();
}

}  // namespace zarvo::auth
