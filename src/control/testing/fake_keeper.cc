/*
 * Keeps the record, the two errors and the save count behind one mutex, so a test can change or
 * inspect them while a Control uses the keeper. An error that was set stays until it is replaced
 * or cleared.
 */
#include "control/testing/fake_keeper.h"

namespace zarvo::control::testing {

std::string FakeKeeper::Exec() const { return "exec zarvo.cfg"; }

Result<Kept> FakeKeeper::Load() const {
  std::lock_guard lock(mu_);
  if (load_error_) return fail(*load_error_);
  return kept_;
}

Status FakeKeeper::Save(const Kept& kept) {
  std::lock_guard lock(mu_);
  // Checked before anything is stored, so a failed save changes neither the record nor the count.
  if (save_error_) return fail(*save_error_);
  kept_ = kept;
  ++saves_;
  return {};
}

void FakeKeeper::failLoad(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  load_error_ = std::move(err);
}

void FakeKeeper::failSave(std::optional<Error> err) {
  std::lock_guard lock(mu_);
  save_error_ = std::move(err);
}

Kept FakeKeeper::kept() const {
  std::lock_guard lock(mu_);
  return kept_;
}

int FakeKeeper::saves() const {
  std::lock_guard lock(mu_);
  return saves_;
}

}  // namespace zarvo::control::testing
