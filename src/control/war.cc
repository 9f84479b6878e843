// The war modes of No Quarter (bits of nq_war) and Jaymod (exclusive panzer
// and sniper wars, each switched by its admin command).
#include <algorithm>
#include <charconv>

#include "base/number.h"
#include "control/control.h"

namespace zarvo::control {
namespace {

// nq_war's bit that turns war mode on, then each mode's bit.
constexpr int kWarOn = 1;
struct NqMode {
  std::string_view name;
  int bit;
};
constexpr NqMode kNqModes[] = {
    {"knives", 4},   {"panzers", 8},   {"snipers", 16},   {"nades", 32},
    {"rifles", 64},  {"flames", 128},  {"shotguns", 256}, {"poison", 512},
    {"smoke", 1024}, {"binocs", 2048}, {"pliers", 4096},
};

struct JaymodMode {
  std::string_view name;
  std::string_view cvar;  // lower case, as in Cvars
  std::string_view command;
};
constexpr JaymodMode kJaymodModes[] = {
    {"panzers", "g_panzerwar", "!panzerwar"},
    {"snipers", "g_sniperwar", "!sniperwar"},
};
// Rounds of waiting for Jaymod to turn the other war off.
constexpr int kSettleRounds = 4;

int integer(const Cvars& cvars, const std::string& name) {
  auto found = cvars.find(name);
  if (found == cvars.end()) return 0;
  return parseInteger<int>(found->second).value_or(0);
}

std::vector<std::string_view> jaymodOn(const Cvars& cvars) {
  std::vector<std::string_view> on;
  for (const JaymodMode& mode : kJaymodModes) {
    auto found = cvars.find(std::string(mode.cvar));
    if (found != cvars.end() && found->second == "1") on.push_back(mode.name);
  }
  return on;
}

}  // namespace

std::optional<War> Control::warOf(const Cvars& cvars) const {
  War war;
  switch (mod_.war) {
    case WarSystem::kNone:
      return std::nullopt;
    case WarSystem::kNoQuarter: {
      int value = integer(cvars, "nq_war");
      for (const NqMode& mode : kNqModes) {
        war.available.emplace_back(mode.name);
        if ((value & kWarOn) != 0 && (value & mode.bit) != 0) war.modes.emplace_back(mode.name);
      }
      break;
    }
    case WarSystem::kJaymod:
      for (const JaymodMode& mode : kJaymodModes) war.available.emplace_back(mode.name);
      for (std::string_view name : jaymodOn(cvars)) war.modes.emplace_back(name);
      war.exclusive = true;
      break;
  }
  return war;
}

Status Control::SetWar(const Context& ctx, std::span<const std::string> modes) {
  switch (mod_.war) {
    case WarSystem::kNone:
      return fail(ErrNotAvailable);
    case WarSystem::kNoQuarter:
      return setNqWar(ctx, modes);
    case WarSystem::kJaymod:
      return setJaymodWar(ctx, modes);
  }
  return fail(ErrNotAvailable);
}

Status Control::setNqWar(const Context& ctx, std::span<const std::string> modes) {
  int bits = 0;
  for (const std::string& name : modes) {
    auto mode = std::ranges::find(kNqModes, name, &NqMode::name);
    if (mode == std::end(kNqModes)) return fail(ErrUnknown);
    bits |= mode->bit | kWarOn;
  }
  return setCvar(ctx, "nq_war", std::to_string(bits));
}

Status Control::setJaymodWar(const Context& ctx, std::span<const std::string> modes) {
  if (modes.size() > 1) return fail(ErrBadValue);
  const JaymodMode* wanted = nullptr;
  if (modes.size() == 1) {
    auto mode = std::ranges::find(kJaymodModes, modes[0], &JaymodMode::name);
    if (mode == std::end(kJaymodModes)) return fail(ErrUnknown);
    wanted = &*mode;
  }
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  std::vector<std::string_view> on = jaymodOn(*cvars);
  if (wanted == nullptr) {
    for (const JaymodMode& mode : kJaymodModes) {
      if (std::ranges::find(on, mode.name) == on.end()) continue;
      Result<std::string> answer = run(ctx, std::string(mode.command) + " off");
      if (!answer) return fail(answer.error());
    }
    return {};
  }
  if (std::ranges::find(on, wanted->name) != on.end()) return {};
  Result<std::string> answer = run(ctx, std::string(wanted->command) + " on");
  if (!answer) return fail(answer.error());
  // Jaymod turns the other war off by itself, a moment later: wait for it,
  // so that the state read next shows one war, but never fail for it.
  if (on.empty()) return {};
  for (int round = 0; round < kSettleRounds; ++round) {
    if (!ctx.sleepFor(cfg_.WarSettle)) break;
    Result<Cvars> now = cfg_.Console->Cvars(ctx);
    if (!now || jaymodOn(*now).size() <= 1) break;
  }
  return {};
}

}  // namespace zarvo::control
