// An in-memory Keeper for game control's tests: holds one kept record and
// can be told to fail its loads or saves.
//
//   auto keeper = std::make_shared<FakeKeeper>();
//   keeper->failSave(Error("disk full"));
//   ... keeper->kept().Settings == {{"g_doublejump", "1"}}
#pragma once

#include <mutex>
#include <optional>

#include "control/kept.h"

namespace zarvo::control::testing {

// Thread-safe.
class FakeKeeper final : public Keeper {
 public:
  explicit FakeKeeper(Kept kept = {}) : kept_(std::move(kept)) {}

  // "exec zarvo.cfg".
  std::string Exec() const override;
  Result<Kept> Load() const override;
  Status Save(const Kept& kept) override;

  // Later loads or saves fail with `err` (nullopt: they work again).
  void failLoad(std::optional<Error> err);
  void failSave(std::optional<Error> err);

  // The record as last saved (or as given).
  Kept kept() const;
  // The number of saves that succeeded.
  int saves() const;

 private:
  mutable std::mutex mu_;  // guards the fields below
  Kept kept_;
  std::optional<Error> load_error_;
  std::optional<Error> save_error_;
  int saves_ = 0;
};

}  // namespace zarvo::control::testing
