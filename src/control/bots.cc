// The Omni-bot settings: read from the bot program's own configuration
// file, changed through its "bot" console command.
#include "control/bots.h"

#include <fmt/format.h>

#include <fstream>

#include "base/number.h"
#include "base/text.h"
#include "control/console.h"
#include "control/control.h"

namespace zarvo::control {
namespace {

// The bot settings: id, kind, range, bot command, and where the bot
// configuration file holds the value.
struct BotRow {
  // The name callers pass to SetBot and botsOf shows; the command sent and the key in the file may
  // be spelled differently, as "min_bots", "minbots" and "MinBots".
  std::string_view id;
  std::string_view kind;
  // Both bounds are inclusive. A bool row leaves them at 0, since SetBot compares its text with
  // "0" and "1" instead.
  int min;
  int max;
  std::string_view command;
  std::string_view section;
  std::string_view key;
};

constexpr BotRow kBotRows[] = {
    {"min_bots", kKindNumber, -1, 64, "minbots", "ServerManager", "MinBots"},
    {"max_bots", kKindNumber, -1, 64, "maxbots", "ServerManager", "MaxBots"},
    {"difficulty", kKindNumber, -1, 6, "difficulty", "Difficulty", "CurrentDifficulty"},
    {"move_skill", kKindNumber, 0, 4, "moveskill", "CombatMovement", "moveskill"},
    {"balance_teams", kKindBool, 0, 0, "balanceteams", "ServerManager", "BalanceTeams"},
};

// Refuses a leading "+" before parsing, so "+5" counts as no number. SetBot sends the caller's
// text rather than the parsed number.
std::optional<int> integer(std::string_view text) {
  if (text.starts_with('+')) return std::nullopt;
  return parseInteger<int>(text);
}

// The path is required too because readBots builds the file name from it. A cvar the game lacks
// reads as empty and so counts as off.
bool omnibotOn(const Cvars& cvars) {
  return cvarOf(cvars, "omnibot_enable") == "1" && !cvarOf(cvars, "omnibot_path").empty();
}

// The section must match the file's spelling exactly, while the key is lowered to match how
// readBots stores it.
std::string fileValue(const BotSections& sections, std::string_view section, std::string_view key) {
  auto found = sections.find(std::string(section));
  if (found == sections.end()) return "";
  auto value = found->second.find(toLower(key));
  return value == found->second.end() ? "" : value->second;
}

}  // namespace

BotSections readBots(const std::string& folder) {
  BotSections sections;
  std::ifstream in(folder + "/et/user/omni-bot.cfg");
  std::string section;
  // When the file could not be opened the first getline fails, so the result stays empty.
  for (std::string raw; std::getline(in, raw);) {
    std::string_view line = trimSpace(raw);
    if (line.starts_with('[')) {
      line.remove_prefix(1);
      if (line.ends_with(']')) line.remove_suffix(1);
      section = line;
    } else if (size_t eq = line.find('='); eq != std::string_view::npos) {
      // Splits at the first "=", so "a = b=c" stores "b=c" under "a". A repeated key replaces the
      // earlier value.
      sections[section][toLower(trimSpace(line.substr(0, eq)))] = trimSpace(line.substr(eq + 1));
    }
  }
  return sections;
}

int botSlots(const Cvars& cvars) {
  std::optional<int> max = integer(cvarOf(cvars, "sv_maxclients"));
  // For example 20 gives 19 and 2 gives 1, while 1 or an unreadable value gives 64.
  if (!max || *max < 2) return 64;
  return *max - 1;
}

std::optional<Bots> Control::botsOf(const Cvars& cvars) const {
  if (!omnibotOn(cvars)) return std::nullopt;
  BotSections sections = readBots(cvarOf(cvars, "omnibot_path"));
  Bots bots;
  for (const BotRow& row : kBotRows) {
    BotSetting setting{.id = std::string(row.id),
                       .kind = std::string(row.kind),
                       .min = row.min,
                       .max = row.max,
                       .value = fileValue(sections, row.section, row.key)};
    if (row.id == "min_bots" || row.id == "max_bots") setting.max = botSlots(cvars);
    bots.settings.push_back(std::move(setting));
  }
  return bots;
}

Status Control::SetBot(const Context& ctx, std::string_view id, std::string_view value) {
  const BotRow* row = nullptr;
  for (const BotRow& r : kBotRows) {
    if (r.id == id) row = &r;
  }
  if (row == nullptr) return fail(ErrUnknown);
  Result<Cvars> cvars = cfg_.Console->Cvars(ctx);
  if (!cvars) return fail(cvars.error());
  if (!omnibotOn(*cvars)) return fail(ErrNotAvailable);
  std::optional<int> n = integer(value);
  if (row->kind == kKindBool) {
    if (value != "0" && value != "1") return fail(ErrBadValue);
  } else if (!n || *n < row->min || *n > row->max) {
    return fail(ErrBadValue);
  }
  // Omni-bot keeps at least as many bots as its minimum: move the other
  // bound first when the new one would cross it.
  if (row->id == "max_bots" || row->id == "min_bots") {
    // The other bound comes from the file as it stands now, not from the running game.
    BotSections sections = readBots(cvarOf(*cvars, "omnibot_path"));
    bool max = row->id == "max_bots";
    std::optional<int> other =
        integer(fileValue(sections, "ServerManager", max ? "MinBots" : "MaxBots"));
    // With MinBots 6 in the file, a new maximum of 4 sends "bot minbots 4" and then "bot maxbots
    // 4". An unreadable other bound cannot be compared, so it is sent as well.
    if (!other || (max ? *other > *n : *other < *n)) {
      if (Status sent = send(ctx, fmt::format("bot {} {}", max ? "minbots" : "maxbots", value));
          !sent) {
        // Stops before the requested command, which could otherwise cross the bound that did not
        // move.
        return sent;
      }
    }
  }
  return send(ctx, fmt::format("bot {} {}", row->command, value));
}

}  // namespace zarvo::control
