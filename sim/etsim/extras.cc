// What the mods and Omni-bot add to the game module's console: Omni-bot's
// "bot" command, which changes its configuration file, and Jaymod's panzer
// and sniper wars, which exclude each other.
#include <algorithm>
#include <fstream>

#include "server.h"

namespace etsim {

namespace {

// The "bot" settings that live in omni-bot.cfg: command, section, key.
struct BotOption {
  const char* command;
  const char* section;
  const char* key;
};
constexpr BotOption kBotOptions[] = {
    {"minbots", "ServerManager", "MinBots"},
    {"maxbots", "ServerManager", "MaxBots"},
    {"balanceteams", "ServerManager", "BalanceTeams"},
    {"difficulty", "Difficulty", "CurrentDifficulty"},
    {"moveskill", "CombatMovement", "moveskill"},
};

// Writes key = value into the section of an INI file, adding the section or
// the key when missing.
void WriteOption(const std::string& file, const std::string& section, const std::string& key,
                 const std::string& value) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  in.close();
  std::string current;
  int section_end = -1;
  bool done = false;
  for (size_t i = 0; i < lines.size() && !done; ++i) {
    std::string line = Trim(lines[i]);
    if (!line.empty() && line[0] == '[') {
      current = line.substr(
          1, line.find(']') == std::string::npos ? std::string::npos : line.find(']') - 1);
      continue;
    }
    if (!EqualsIgnoreCase(current, section)) continue;
    section_end = static_cast<int>(i) + 1;
    size_t eq = line.find('=');
    if (eq != std::string::npos && EqualsIgnoreCase(Trim(line.substr(0, eq)), key)) {
      lines[i] = key + " = " + value;
      done = true;
    }
  }
  if (!done && section_end >= 0) {
    lines.insert(lines.begin() + section_end, key + " = " + value);
  } else if (!done) {
    lines.push_back("[" + section + "]");
    lines.push_back(key + " = " + value);
  }
  std::ofstream out(file, std::ios::trunc);
  for (const std::string& line : lines) out << line << "\n";
}

bool Integer(const std::string& text) {
  if (text.empty()) return false;
  size_t start = text[0] == '-' ? 1 : 0;
  if (start == text.size()) return false;
  return text.find_first_not_of("0123456789", start) == std::string::npos;
}

}  // namespace

// Omni-bot's "bot <option> <value>": the option is saved in omni-bot.cfg at
// once, and the bots on the server follow MinBots.
void Server::CmdBot(const std::vector<std::string>& argv) {
  if (!OmnibotRunning()) return;
  if (argv.size() < 2) {
    Print("^2bot commands: minbots maxbots balanceteams difficulty moveskill\n");
    return;
  }
  for (const BotOption& option : kBotOptions) {
    if (!EqualsIgnoreCase(argv[1], option.command)) continue;
    if (argv.size() < 3 || !Integer(argv[2])) {
      Printf("^1Usage: bot %s <number>\n", option.command);
      return;
    }
    WriteOption(cvars_.Value("omnibot_path") + "/et/user/omni-bot.cfg", option.section, option.key,
                argv[2]);
    Printf("^2%s set to %s\n", option.command, argv[2].c_str());
    reconcile_ = true;
    return;
  }
  Printf("^1Unknown bot command: %s\n", argv[1].c_str());
}

// Jaymod's "!panzerwar on|off" and "!sniperwar on|off": a war turned on
// turns the other off a frame later, as the mod does at its next frame.
void Server::CmdJaymodWar(const std::vector<std::string>& argv) {
  const std::string cmd = ToLower(argv[0]).substr(1);
  const std::string cvar = cmd == "panzerwar" ? "g_panzerwar" : "g_sniperwar";
  const std::string other = cmd == "panzerwar" ? "g_sniperwar" : "g_panzerwar";
  const std::string how = argv.size() > 1 ? ToLower(argv[1]) : "";
  if (how != "on" && how != "off") {
    Printf("%s: usage: !%s on|off\n", cmd.c_str(), cmd.c_str());
    return;
  }
  cvars_.Force(cvar, how == "on" ? "1" : "0");
  Printf("%s: %s war is now %s\n", cmd.c_str(), cmd == "panzerwar" ? "Panzer" : "Sniper",
         how == "on" ? "enabled" : "disabled");
  if (how == "on" && cvars_.Value(other) == "1") war_off_ = other;
}

void Server::SettleWar() {
  if (war_off_.empty()) return;
  cvars_.Force(war_off_, "0");
  war_off_.clear();
}

// The admin systems' "!kick <slot> [message]" (No Quarter's shrubbot and
// Jaymod): the player leaves with the message; a free slot is refused in
// each mod's words.
void Server::CmdAdminKick(const std::vector<std::string>& argv) {
  const bool jaymod = ModName() == "jaymod";
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  const bool number = argv.size() > 1 && Integer(argv[1]);
  const int slot = number ? AtoI(argv[1]) : -1;
  if (slot < 0 || slot >= max_clients || clients_[slot].state == ClientState::kFree) {
    Print(jaymod ? "kick error: no such player\n"
                 : "^/kick: ^7no connected player by that name or slot #\n");
    return;
  }
  std::string message = argv.size() > 2 ? JoinWords(argv, 2) : "player kicked";
  Disconnect(slot, message.c_str());
}

}  // namespace etsim
