// The installed mods as the web interface lists them, and the switch to
// another. The mod switch implements it; the API takes it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zarvo::mods {

// One installed mod as listed.
struct Listing {
  std::string name;         // the mod's folder name
  std::string description;  // the mod's own description, if it has one
  std::string admin;        // "shrubbot", "jaymod" or empty: its admin system
  bool current = false;     // it is the running mod

  bool operator==(const Listing&) const = default;
};

// The switch refuses a name that is not an installed mod, and a mod whose
// install checks fail. Used as "mod not installed: \"etpro\"" and
// "install check failed with nq: ...".
inline const ErrorKind ErrModNotInstalled{"mod not installed"};
inline const ErrorKind ErrInstallCheckFailed{"install check failed"};

// Every operation may be called from many threads at once.
class Catalog {
 public:
  virtual ~Catalog() = default;
  // The running mod's name; empty when no mod is installed.
  virtual std::string Current() const = 0;
  // The installed mods in the order found, none marked current.
  virtual std::vector<Listing> Installed() const = 0;
  // Switches to the mod and restarts the game when it runs. Errors:
  // ErrModNotInstalled, ErrInstallCheckFailed, anything else.
  virtual Status Switch(const Context& ctx, std::string_view name) = 0;
};

}  // namespace zarvo::mods
