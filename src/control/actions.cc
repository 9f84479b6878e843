// The team and player actions, announcements and custom commands.
#include <fmt/format.h>

#include "base/text.h"
#include "control/control.h"
#include "control/text.h"

namespace zarvo::control {
namespace {

// The row's command with the slot in place of its "%d".
std::string withSlot(std::string_view format, int slot) {
  // `format` is not used as a printf format: only the first "%d" is replaced, and a text without
  // one comes back unchanged. "kick %d" with slot 3 gives "kick 3".
  std::string command(format);
  size_t at = command.find("%d");
  if (at != std::string::npos) command.replace(at, 2, std::to_string(slot));
  return command;
}

// The first row with the id wins. The pointer is into `rows`, so it holds only while they do.
template <typename Row>
const Row* find(const std::vector<Row>& rows, std::string_view id) {
  for (const Row& row : rows) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace

Features Control::Features() const {
  // Qualified because inside this method the plain name Features finds the method, not the type.
  control::Features features;
  features.war = mod_.war != WarSystem::kNone;
  features.teams = !mod_.actions.empty();
  features.commands = mod_.commands && static_cast<bool>(cfg_.Commands);
  features.popup = !mod_.popup.empty();
  for (const ActionRow& row : commonActions()) features.actions.push_back(row.id);
  for (const ActionRow& row : mod_.actions) features.actions.push_back(row.id);
  for (const PlayerActionRow& row : mod_.player) features.player_actions.push_back(row.id);
  return features;
}

// Common actions are looked up first, so a mod's row with the same id is not reached. An id in
// neither list gets the error from missing(), which is given a test for whether a ModRow lists it.
Status Control::Action(const Context& ctx, std::string_view id) {
  const ActionRow* row = find(commonActions(), id);
  if (row == nullptr) row = find(mod_.actions, id);
  if (row == nullptr)
    return fail(missing([&](const ModRow& mod) { return find(mod.actions, id) != nullptr; }));
  Result<std::string> answer = run(ctx, row->command);
  if (!answer) return fail(answer.error());
  return {};
}

// The id is checked before the slot and the slot before the reason, so the first fault decides the
// error. `reason` is ignored unless the row asks for one; then it must be non-empty after
// cleaning, and it goes last in the command.
Status Control::PlayerAction(const Context& ctx, int slot, std::string_view id,
                             std::string_view reason) {
  const PlayerActionRow* row = find(mod_.player, id);
  if (row == nullptr)
    return fail(missing([&](const ModRow& mod) { return find(mod.player, id) != nullptr; }));
  if (slot < 0 || slot > kMaxSlot) return fail(ErrBadValue);
  std::string command = withSlot(row->command, slot);
  if (row->reason) {
    std::string cleaned = safeText(reason, kMaxMessage);
    if (cleaned.empty()) return fail(ErrBadValue);
    command += ' ';
    command += cleaned;
  }
  Result<std::string> answer = run(ctx, command);
  if (!answer) return fail(answer.error());
  return {};
}

// The text is checked before the kind. Chat falls back to "say ", while a popup without a mod
// prefix is refused. Prefix and message are joined directly, so the prefix must bring its own
// space.
Status Control::Announce(const Context& ctx, std::string_view kind, std::string_view text) {
  std::string message = safeText(text, kMaxMessage);
  if (message.empty()) return fail(ErrBadValue);
  std::string prefix;
  if (kind == "chat") {
    prefix = mod_.chat.empty() ? "say " : mod_.chat;
  } else if (kind == "popup") {
    if (mod_.popup.empty()) return fail(ErrNotAvailable);
    prefix = mod_.popup;
  } else if (kind == "center") {
    prefix = "cp ";
  } else {
    return fail(ErrUnknown);
  }
  Result<std::string> answer = cfg_.Console->Exec(ctx, prefix + message);
  if (!answer) return fail(answer.error());
  return {};
}

// Having no command list is an empty answer, not an error, so RunCommand then ends in ErrUnknown.
Result<std::vector<admin::Command>> Control::Commands() const {
  if (!mod_.commands || !cfg_.Commands) return std::vector<admin::Command>{};
  return cfg_.Commands();
}

Status Control::RunCommand(const Context& ctx, std::string_view name,
                           std::span<const std::string> args) {
  Result<std::vector<admin::Command>> commands = Commands();
  if (!commands) return fail(commands.error());
  const admin::Command* command = nullptr;
  for (const admin::Command& c : *commands) {
    // The admin system lists only names that are one clean word; one that
    // is not could not go into the command as it is, and is never run.
    bool word = !c.Name.empty() && c.Name.find(' ') == std::string::npos &&
                safeText(c.Name, c.Name.size()) == c.Name;
    // Matching ignores ASCII case, but the line sent uses the listed spelling.
    if (word && toLower(c.Name) == toLower(name)) {
      command = &c;
      break;
    }
  }
  if (command == nullptr) return fail(ErrUnknown);
  if (args.size() != static_cast<size_t>(command->Params)) return fail(ErrBadValue);
  std::string line = "!" + command->Name;
  for (const std::string& arg : args) {
    std::string word = safeText(arg, kMaxArgument);
    // A space would split one argument into two and break the count checked above.
    if (word.empty() || word.find(' ') != std::string::npos) return fail(ErrBadValue);
    line += ' ';
    line += word;
  }
  Result<std::string> answer = run(ctx, line);
  if (!answer) return fail(answer.error());
  return {};
}

}  // namespace zarvo::control
