// The engine's console variables: values, defaults, flags, latched values,
// and the order the engines list them in (the newest first).
//
//   CvarTable cvars;
//   cvars.Register("sv_hostname", "ETHost", kServerinfo | kArchive);
//   cvars.Set("sv_hostname", "My Server");  // -> SetResult::kSet
#ifndef ETSIM_CVARS_H_
#define ETSIM_CVARS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace etsim {

enum CvarFlag : uint32_t {
  kArchive = 1u << 0,
  kUserinfo = 1u << 1,
  kServerinfo = 1u << 2,
  kSysteminfo = 1u << 3,
  kInit = 1u << 4,
  kLatch = 1u << 5,
  kRom = 1u << 6,
  kUserCreated = 1u << 7,
  kTemp = 1u << 8,
  kCheat = 1u << 9,
  kProtected = 1u << 10,
  kNoDefault = 1u << 11,
  // The simulator's own knobs: they behave as cvars but stay out of every
  // list and info string, so the simulated engine shows only its own cvars.
  kHidden = 1u << 12,
};

struct Cvar {
  std::string name;  // as first spelled
  std::string value;
  std::string reset;  // the default
  std::string latched;
  bool has_latched = false;
  std::string description;
  uint32_t flags = 0;
};

// What Set did; the caller prints the engine's message for the refusals.
enum class SetResult {
  kSet,             // value changed (or unchanged but accepted)
  kReadOnly,        // "%s is read only."
  kWriteProtected,  // "%s is write protected."
  kLatched,         // "%s will be changed upon restarting."
  kCheatProtected,  // "%s is cheat protected."
  kBadName,         // "invalid cvar name string: %s"
};

class CvarTable {
 public:
  // The cvar of that name (any case), or null.
  Cvar* Find(std::string_view name);
  const Cvar* Find(std::string_view name) const;
  std::string Value(std::string_view name) const;
  int Int(std::string_view name) const;

  // Declares a cvar the way engine or game code does (Cvar_Get): a new one
  // gets the default; an existing one keeps its value, gains the flags and,
  // if a user created it, takes `reset` as its default. A latched value is
  // applied.
  Cvar& Register(std::string_view name, std::string_view reset, uint32_t flags,
                 std::string_view description = "");

  // Sets a value as a console command does (Cvar_Set2 without force):
  // refused for read-only, write-protected and (when `cheats` is false)
  // cheat cvars; latch cvars keep their value and remember the new one.
  // An unknown name creates a user cvar.
  SetResult Set(std::string_view name, std::string_view value, bool cheats = true);
  // Sets the value whatever the flags (engine and game code).
  Cvar& Force(std::string_view name, std::string_view value);
  // Applies a latched value now (map load).
  void ApplyLatched();

  // Every cvar, the newest first (the engines' list order).
  std::vector<const Cvar*> Listed() const;
  // Number of cvars ever created ("cvar indexes"), the hidden ones left out.
  int Indexes() const;
  // The info string of the cvars with that flag, the newest first; warnings
  // of refused pairs go to `warn`.
  std::string InfoString(uint32_t flag, size_t limit,
                         const std::function<void(const std::string&)>& warn) const;

  // Whether an archived cvar changed since the last call.
  bool TakeArchiveModified();

 private:
  Cvar& Create(std::string_view name, std::string_view value, uint32_t flags);
  void Changed(const Cvar& cvar);

  std::vector<std::unique_ptr<Cvar>> all_;          // in creation order
  std::unordered_map<std::string, Cvar*> by_name_;  // lower-case name
  bool archive_modified_ = false;
};

// Whether a cvar name is acceptable (no "\", ";" or double quote).
bool ValidCvarName(std::string_view name);

}  // namespace etsim

#endif  // ETSIM_CVARS_H_
