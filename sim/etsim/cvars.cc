/*
 * Keeps the cvars in creation order and finds them through a map keyed by lower-case name. The
 * creation list owns the objects, while the map holds plain pointers into it. Console-style
 * changes pass through a chain of flag checks and may be parked as a latched value, whereas forced
 * changes skip the flags. Changes to archived cvars raise one shared mark, which a caller collects
 * and clears.
 */
#include "cvars.h"

#include "text.h"

namespace etsim {

// An empty name passes. Only Set makes this check; Register and Force take the name as given.
bool ValidCvarName(std::string_view name) {
  return name.find_first_of("\\;\"") == std::string_view::npos;
}

Cvar* CvarTable::Find(std::string_view name) {
  auto it = by_name_.find(ToLower(name));
  return it == by_name_.end() ? nullptr : it->second;
}

const Cvar* CvarTable::Find(std::string_view name) const {
  auto it = by_name_.find(ToLower(name));
  return it == by_name_.end() ? nullptr : it->second;
}

// An unknown name reads as empty, so callers that must tell it from an empty value need Find.
std::string CvarTable::Value(std::string_view name) const {
  const Cvar* cvar = Find(name);
  return cvar ? cvar->value : "";
}

int CvarTable::Int(std::string_view name) const { return AtoI(Value(name)); }

// Callers must have found no cvar of this name first: a second one would take over the map entry
// while the old one stayed in the list.
Cvar& CvarTable::Create(std::string_view name, std::string_view value, uint32_t flags) {
  auto cvar = std::make_unique<Cvar>();
  cvar->name = std::string(name);
  cvar->value = std::string(value);
  cvar->reset = std::string(value);
  cvar->flags = flags;
  Cvar& ref = *cvar;
  // The pointer stays valid after the move below and when the vector grows, because the Cvar
  // itself stays put on the heap.
  by_name_[ToLower(name)] = cvar.get();
  all_.push_back(std::move(cvar));
  Changed(ref);
  return ref;
}

void CvarTable::Changed(const Cvar& cvar) {
  if (cvar.flags & kArchive) archive_modified_ = true;
}

Cvar& CvarTable::Register(std::string_view name, std::string_view reset, uint32_t flags,
                          std::string_view description) {
  Cvar* cvar = Find(name);
  if (!cvar) {
    Cvar& created = Create(name, reset, flags);
    created.description = std::string(description);
    return created;
  }
  // An empty default does not adopt a user's cvar, which then keeps its user-created flag.
  if ((cvar->flags & kUserCreated) && !reset.empty()) {
    cvar->flags &= ~kUserCreated;
    cvar->reset = std::string(reset);
  }
  cvar->flags |= flags;
  if (cvar->reset.empty()) cvar->reset = std::string(reset);
  if (!description.empty()) cvar->description = std::string(description);
  if (cvar->has_latched) {
    cvar->value = cvar->latched;
    cvar->latched.clear();
    cvar->has_latched = false;
  }
  return *cvar;
}

SetResult CvarTable::Set(std::string_view name, std::string_view value, bool cheats) {
  if (!ValidCvarName(name)) return SetResult::kBadName;
  Cvar* cvar = Find(name);
  if (!cvar) {
    Create(name, value, kUserCreated);
    return SetResult::kSet;
  }
  // An unchanged value is accepted before any flag is looked at, so that
  // setting a protected cvar to what it holds says nothing.
  if (cvar->has_latched) {
    // Going back to the current value cancels the pending one: with value 2 and latched 3, setting
    // 2 leaves nothing to apply.
    if (cvar->value == value) {
      cvar->latched.clear();
      cvar->has_latched = false;
      return SetResult::kSet;
    }
    if (cvar->latched == value) return SetResult::kSet;
  } else if (cvar->value == value) {
    return SetResult::kSet;
  }
  // The first matching flag decides, so a latch cvar is latched before the cheat flag is
  // considered.
  if (cvar->flags & kRom) return SetResult::kReadOnly;
  if (cvar->flags & kInit) return SetResult::kWriteProtected;
  if (cvar->flags & kLatch) {
    cvar->latched = std::string(value);
    cvar->has_latched = true;
    return SetResult::kLatched;
  }
  if ((cvar->flags & kCheat) && !cheats) return SetResult::kCheatProtected;
  cvar->value = std::string(value);
  Changed(*cvar);
  return SetResult::kSet;
}

Cvar& CvarTable::Force(std::string_view name, std::string_view value) {
  Cvar* cvar = Find(name);
  if (!cvar) return Create(name, value, kUserCreated);
  if (cvar->value != value) {
    cvar->value = std::string(value);
    Changed(*cvar);
  }
  // Drops any pending value, which would otherwise replace the forced one at the next
  // ApplyLatched.
  cvar->latched.clear();
  cvar->has_latched = false;
  return *cvar;
}

void CvarTable::ApplyLatched() {
  for (auto& cvar : all_) {
    if (!cvar->has_latched) continue;
    cvar->value = cvar->latched;
    cvar->latched.clear();
    cvar->has_latched = false;
    // Set returned at the latch without marking the archive, so the mark is made here, when the
    // value really changes.
    Changed(*cvar);
  }
}

std::vector<const Cvar*> CvarTable::Listed() const {
  std::vector<const Cvar*> out;
  for (auto it = all_.rbegin(); it != all_.rend(); ++it) {
    if (!((*it)->flags & kHidden)) out.push_back(it->get());
  }
  return out;
}

std::string CvarTable::InfoString(uint32_t flag, size_t limit,
                                  const std::function<void(const std::string&)>& warn) const {
  std::string info;
  for (const Cvar* cvar : Listed()) {
    if (!(cvar->flags & flag)) continue;
    std::string warning;
    // A refused pair only produces a warning, and the loop goes on with the older cvars.
    InfoSet(info, cvar->name, cvar->value, limit, &warning);
    if (!warning.empty() && warn) warn(warning);
  }
  return info;
}

int CvarTable::Indexes() const { return static_cast<int>(Listed().size()); }

bool CvarTable::TakeArchiveModified() {
  // Reading clears the mark, so each caller that sees true has consumed it for the others.
  bool modified = archive_modified_;
  archive_modified_ = false;
  return modified;
}

}  // namespace etsim
