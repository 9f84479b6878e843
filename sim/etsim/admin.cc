// The admin systems the mods carry: No Quarter's shrubbot, whose levels and
// admins live in shrubbot.cfg, and Jaymod's, whose levels live in level.db
// and users in user.db. Each reads its files at every game start; the
// commands below change the levels of connected players and write the
// files back as the mods do.
#include <algorithm>
#include <cctype>
#include <fstream>

#include "server.h"
#include "text.h"

namespace etsim {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(std::string_view s) {
  size_t start = s.starts_with('-') ? 1 : 0;
  return s.size() > start && s.find_first_not_of("0123456789", start) == std::string_view::npos;
}

using Block = AdminBlock;

// "key = value" lines, split into blocks at each line that is "[kind]"
// (shrubbot.cfg) or whose key is `record_key` (Jaymod's databases).
std::vector<Block> ParseBlocks(const std::string& text, std::string_view record_key) {
  std::vector<Block> blocks;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = Trim(std::string_view(text).substr(at, end - at));
    at = end + 1;
    if (line.empty() || line.starts_with('#') || line.starts_with("//")) continue;
    if (record_key.empty() && line.starts_with('[') && line.find(']') != std::string::npos) {
      blocks.push_back(Block{ToLower(line.substr(1, line.find(']') - 1)), {}});
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = ToLower(Trim(line.substr(0, eq)));
    std::string value = Trim(line.substr(eq + 1));
    if (!record_key.empty() && key == record_key)
      blocks.push_back(Block{std::string(record_key), {}});
    if (!blocks.empty()) blocks.back().values.emplace_back(key, value);
  }
  return blocks;
}

}  // namespace

std::string AdminBlock::Get(std::string_view key) const {
  std::string found;
  for (const auto& [k, v] : values) {
    if (k == key) found = v;
  }
  return found;
}

bool Server::HasAdminSystem() const { return ModName() == "nq" || ModName() == "jaymod"; }

std::string Server::AdminFile(std::string_view name) const {
  return cvars_.Value("fs_homepath") + "/" + GameDir() + "/" + std::string(name);
}

// G_InitGame's part: the levels and admins as the files hold them.
void Server::AdminInit() {
  admin_levels_.clear();
  admins_.clear();
  if (ModName() == "nq") {
    AdminLoadShrubbot();
  } else if (ModName() == "jaymod") {
    std::string levels = ReadTextFile(AdminFile("level.db")).value_or("");
    for (const Block& b : ParseBlocks(levels, "level")) {
      if (AllDigits(b.Get("level"))) admin_levels_.insert(AtoI(b.Get("level")));
    }
    AdminLoadUsers();
  }
}

int Server::AdminLoadShrubbot() {
  admin_levels_.clear();
  admins_.clear();
  std::string text = ReadTextFile(AdminFile("shrubbot.cfg")).value_or("");
  shrubbot_other_.clear();
  for (Block& b : ParseBlocks(text, "")) {
    if (b.kind == "level" && AllDigits(b.Get("level"))) {
      admin_levels_.insert(AtoI(b.Get("level")));
    } else if (b.kind == "admin" && !b.Get("guid").empty()) {
      admins_[Upper(b.Get("guid"))] = AdminUser{b.Get("name"), AtoI(b.Get("level"))};
      continue;
    }
    shrubbot_other_.push_back(std::move(b));
  }
  return static_cast<int>(admins_.size());
}

// The mod writes the whole file from what it holds: levels first, then
// the admins, then the bans and the commands.
void Server::AdminSaveShrubbot() {
  std::ofstream out(AdminFile("shrubbot.cfg"), std::ios::trunc);
  auto write = [&](const Block& b) {
    out << "[" << b.kind << "]\n";
    for (const auto& [k, v] : b.values)
      out << k << std::string(8 - std::min<size_t>(k.size(), 7), ' ') << "= " << v << "\n";
    out << "\n";
  };
  for (const Block& b : shrubbot_other_) {
    if (b.kind == "level") write(b);
  }
  for (const auto& [guid, user] : admins_) {
    write(Block{"admin",
                {{"name", user.name},
                 {"guid", guid},
                 {"level", std::to_string(user.level)},
                 {"flags", ""}}});
  }
  for (const Block& b : shrubbot_other_) {
    if (b.kind != "level") write(b);
  }
}

int Server::AdminLoadUsers() {
  admins_.clear();
  std::string text = ReadTextFile(AdminFile("user.db")).value_or("");
  for (const Block& b : ParseBlocks(text, "guid")) {
    admins_[Upper(b.Get("guid"))] = AdminUser{b.Get("name"), AtoI(b.Get("authlevel"))};
  }
  return static_cast<int>(admins_.size());
}

void Server::AdminSaveUsers() {
  std::ofstream out(AdminFile("user.db"), std::ios::trunc);
  out << "# Jaymod user database\n\n";
  for (const auto& [guid, user] : admins_) {
    out << "guid      = " << guid << "\nname      = " << user.name << "\nauthLevel = " << user.level
        << "\n\n";
  }
}

int Server::AdminLevelOf(const Client& client) const {
  auto found = admins_.find(Upper(client.guid));
  return found == admins_.end() ? 0 : found->second.level;
}

// The admin commands zarvo uses. The mods send what they tell the caller
// to the console when the caller is the console; No Quarter tells a level
// set to every player in chat, which the console does not show.
bool Server::RunAdminCommand(const std::vector<std::string>& argv) {
  if (!HasAdminSystem()) return false;
  const bool jaymod = ModName() == "jaymod";
  const std::string cmd = ToLower(argv[0]).substr(1);
  auto refuse = [&](const std::string& why) {
    Printf(jaymod ? "%s error: %s\n" : "^/%s: ^7%s\n", cmd.c_str(), why.c_str());
  };
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  if (cmd == "listplayers") {
    int connected = 0;
    for (int i = 0; i < max_clients; ++i) connected += clients_[i].state != ClientState::kFree;
    Printf("^/listplayers: ^7%d players connected:\n", connected);
    for (int i = 0; i < max_clients; ++i) {
      const Client& c = clients_[i];
      if (c.state == ClientState::kFree) continue;
      const char team = c.team == kTeamAxis ? 'R' : c.team == kTeamAllies ? 'B' : 'S';
      if (jaymod) {
        Printf("|%2d|%2d| %s^7\n", i, AdminLevelOf(c), c.name.c_str());
      } else {
        Printf("%2d %c %2d %s^7\n", i, team, AdminLevelOf(c), c.name.c_str());
      }
    }
    return true;
  }
  if (cmd == "setlevel") {
    if (argv.size() < 3 || !AllDigits(argv[1]) || !AllDigits(argv[2])) {
      refuse("usage: !setlevel [name|slot#] [level]");
      return true;
    }
    const int slot = AtoI(argv[1]);
    const int level = AtoI(argv[2]);
    if (slot < 0 || slot >= max_clients || clients_[slot].state == ClientState::kFree ||
        clients_[slot].bot || clients_[slot].guid.empty()) {
      refuse("no connected player by that name or slot #");
      return true;
    }
    if (!admin_levels_.contains(level)) {
      refuse("level " + std::to_string(level) + " is not defined");
      return true;
    }
    Client& c = clients_[slot];
    admins_[Upper(c.guid)] = AdminUser{c.name, level};
    if (jaymod) {
      Printf("setlevel: %s^7 is now a level %d user\n", c.name.c_str(), level);
    } else {
      AdminSaveShrubbot();
    }
    return true;
  }
  if (!jaymod && cmd == "readconfig") {
    int admins = AdminLoadShrubbot();
    Printf("^/readconfig: ^7loaded %zu levels, %d admins, 0 bans, 0 commands\n",
           admin_levels_.size(), admins);
    return true;
  }
  if (jaymod && cmd == "useredit") {
    // "!useredit <last 8 characters of the GUID> -level <n>"
    if (argv.size() < 4 || ToLower(argv[2]) != "-level" || !AllDigits(argv[3])) {
      refuse("usage: !useredit <id> -level <n>");
      return true;
    }
    const std::string id = Upper(argv[1]);
    for (auto& [guid, user] : admins_) {
      if (id.size() != 8 || !guid.ends_with(id)) continue;
      const int level = AtoI(argv[3]);
      if (!admin_levels_.contains(level)) {
        refuse("level " + argv[3] + " is not defined");
        return true;
      }
      user.level = level;
      Printf("useredit: user %s updated\n", id.c_str());
      return true;
    }
    refuse("USER not found");
    return true;
  }
  if (jaymod && cmd == "dbsave") {
    AdminSaveUsers();
    Printf("dbsave: %zu users saved\n", admins_.size());
    return true;
  }
  if (jaymod && cmd == "dbload") {
    Printf("dbload: %d users loaded\n", AdminLoadUsers());
    return true;
  }
  return false;
}

}  // namespace etsim
