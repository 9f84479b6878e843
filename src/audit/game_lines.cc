#include "audit/game_lines.h"

#include "base/text.h"
#include "etproto/text.h"

namespace zarvo::audit {

namespace {

constexpr size_t kMaxParams = 200;

// The command word of "!word rest" when it is one of kGameCommands.
std::optional<std::string_view> command(std::string_view text) {
  if (!text.starts_with('!')) return std::nullopt;
  std::string_view word = text.substr(
      1, text.find(' ') == std::string_view::npos ? std::string_view::npos : text.find(' ') - 1);
  for (std::string_view c : kGameCommands) {
    if (word.size() == c.size() && toLower(word) == c) return c;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Entry> gameEntry(std::string_view line, Time at, bool admin_system) {
  if (!admin_system) return std::nullopt;
  std::string_view rest;
  for (std::string_view prefix : {"say: ", "sayteam: ", "saybuddy: "}) {
    if (line.starts_with(prefix)) {
      rest = line.substr(prefix.size());
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  // The name ends at the first ": !" that starts a command; a name holding
  // that sequence is not told apart.
  for (size_t at_sep = rest.find(": !"); at_sep != std::string_view::npos;
       at_sep = rest.find(": !", at_sep + 1)) {
    std::string_view text = trimSpace(rest.substr(at_sep + 2));
    std::optional<std::string_view> cmd = command(text);
    if (!cmd) continue;
    std::string_view args = text.size() > cmd->size() + 1 ? text.substr(cmd->size() + 2) : "";
    Entry e;
    e.At = at;
    e.Source = std::string(kFromGame);
    e.Who = std::string(trimSpace(etproto::StripColors(etproto::decode(rest.substr(0, at_sep)))));
    e.From = std::string(kFromGame);
    e.What = "!" + std::string(*cmd);
    std::string params = etproto::decode(trimSpace(args));
    e.Params = std::string(cutCodePoints(params, kMaxParams));
    return e;
  }
  return std::nullopt;
}

}  // namespace zarvo::audit
