// Simulated clients: humans and bots that connect, enter, score, ping and
// leave, with the console lines the game module prints for them.
#include <algorithm>
#include <fstream>

#include "server.h"

namespace etsim {

namespace {

constexpr int kEnterDelayMs = 1500;
constexpr int kTickMs = 5000;
constexpr int kConnectingPing = 999;

// Names that exercise the parsers: colour codes, blanks, a name of exactly
// 16 bytes (the stock table's column), longer ones, a doubled caret.
constexpr const char* kHumanNames[] = {
    "^1Big ^2Bad Wolf",
    "Player2",
    "^4Sgt.^7Rock",
    "Fritz the Cat",
    "^3Lucky^7Strike",
    "Kowalski",
    "^5[TAG]^7Sniper Joe",
    "UnnamedPlayer",
    "^2Green^7Mamba",
    "a_very_long_player_name",
    "^1R^2a^3i^4n^5b^6o^7w",
    "Doc Holliday",
    "^0Dark^7Knight",
    "Caret^^Man",
    "Schmidt",
    "^6Pink^7Panther",
};
constexpr const char* kBotNames[] = {
    "[BOT]Fritz", "[BOT]Hans",  "[BOT]Otto", "[BOT]Kurt",   "[BOT]Willi", "[BOT]Dieter",
    "[BOT]Jack",  "[BOT]Tommy", "[BOT]Ivan", "[BOT]Pierre", "[BOT]Klaus", "[BOT]Lucky",
};
constexpr const char* kNetworks[] = {"192.0.2.", "198.51.100.", "203.0.113."};

// MinBots of the [ServerManager] section of Omni-bot's configuration.
std::optional<int> MinBotsOf(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  std::string section;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    line = line.substr(start);
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    size_t eq = line.find('=');
    if (section != "ServerManager" || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    if (EqualsIgnoreCase(key, "MinBots")) return AtoI(line.substr(eq + 1));
  }
  return std::nullopt;
}

}  // namespace

int Server::FreeSlot() const {
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  for (int i = 0; i < max_clients; ++i) {
    if (clients_[i].state == ClientState::kFree) return i;
  }
  return -1;
}

int Server::CountManaged(bool bot) const {
  return static_cast<int>(std::count_if(clients_.begin(), clients_.end(), [bot](const Client& c) {
    return c.state != ClientState::kFree && c.managed && c.bot == bot;
  }));
}

// The smaller team, axis when even.
int Server::PickTeam() const {
  int axis = 0;
  int allies = 0;
  for (const Client& c : clients_) {
    if (c.state == ClientState::kFree) continue;
    if (c.team == kTeamAxis) ++axis;
    if (c.team == kTeamAllies) ++allies;
  }
  return allies < axis ? kTeamAllies : kTeamAxis;
}

std::string Server::PickName(bool bot) {
  auto in_use = [this](const std::string& name) {
    return std::any_of(clients_.begin(), clients_.end(), [&](const Client& c) {
      return c.state != ClientState::kFree && c.name == name;
    });
  };
  const auto* names = bot ? kBotNames : kHumanNames;
  const int count = bot ? std::size(kBotNames) : std::size(kHumanNames);
  int first = rng_.Below(count);
  for (int round = 0;; ++round) {
    for (int k = 0; k < count; ++k) {
      std::string name = names[(first + k) % count];
      if (round > 0) name += std::to_string(round + 1);
      if (!in_use(name)) return name;
    }
  }
}

std::string Server::Userinfo(const Client& c) const {
  if (c.bot)
    return Sprintf("\\name\\%s\\rate\\%i\\snaps\\20\\ip\\localhost", c.name.c_str(), c.rate);
  if (flavour_ == Flavour::kStock) {
    return Sprintf(
        "\\cg_etVersion\\Enemy Territory, ET 2.60b\\cg_uinfo\\13 0 30\\g_password\\none"
        "\\cl_guid\\%s\\cl_wwwDownload\\1\\name\\%s\\rate\\%i\\snaps\\20\\ip\\%s",
        c.guid.c_str(), c.name.c_str(), c.rate, c.address.c_str());
  }
  return Sprintf(
      "\\cl_guid\\%s\\name\\%s\\rate\\%i\\snaps\\20\\cl_maxpackets\\30\\protocol\\84"
      "\\g_password\\none\\cl_wwwDownload\\0\\ip\\%s",
      c.guid.c_str(), c.name.c_str(), c.rate, c.address.c_str());
}

std::string Server::ConfigString(const Client& c) const {
  if (ModName() == "legacy") {
    // A human who entered the game carries its weapon (w) and the latched
    // one (lw), 3 for a spectator's.
    std::string weapons = !c.bot && c.state == ClientState::kActive ? "\\w\\3\\lw\\3" : "";
    return Sprintf("n\\%s\\t\\%i\\c\\%i\\lc\\%i\\r\\0\\m\\0000000\\s\\0000000\\dn\\-1%s\\u\\255",
                   c.name.c_str(), c.team, c.player_class, c.player_class, weapons.c_str());
  }
  return Sprintf(
      "n\\%s\\t\\%i\\c\\%i\\r\\0\\m\\0000000\\s\\0000000\\dn\\\\dr\\0\\w\\0\\lw\\0\\sw\\0\\mu\\0"
      "\\ref\\0",
      c.name.c_str(), c.team, c.player_class);
}

// A new client: the engine's connection line (ET: Legacy), then the game's
// ClientConnect, Userinfo and ClientUserinfoChanged lines.
int Server::Connect(bool bot, bool managed, std::string name, std::string address,
                    std::string guid) {
  int slot = FreeSlot();
  if (slot < 0) return -1;
  // The game module refuses a banned address before any line is printed.
  if (!bot && !address.empty() && map_running_ && IPBanned(address)) return -2;
  if (!bot && TempBanned(address, guid)) return -3;
  Client c;
  c.bot = bot;
  c.managed = managed;
  c.name = name.empty() ? PickName(bot) : std::move(name);
  if (!bot && guid.empty()) {
    for (int i = 0; i < 32; ++i) guid += "0123456789ABCDEF"[rng_.Below(16)];
  }
  c.guid = bot ? "" : std::move(guid);
  if (bot) {
    c.address = "bot";
  } else if (address.empty()) {
    c.address = Sprintf("%s%d:%d", kNetworks[rng_.Below(3)], rng_.Between(1, 254),
                        rng_.Below(2) ? 27960 : rng_.Between(1024, 65535));
  } else {
    c.address = std::move(address);
  }
  c.qport = bot ? 0 : rng_.Between(1000, 65535);
  c.rate = bot ? 16384 : 25000;
  c.team = bot ? PickTeam() : kTeamSpectator;
  c.player_class = bot ? rng_.Below(5) : 0;
  c.base_ping = bot ? 0 : rng_.Between(20, 120);
  c.ping = bot ? 0 : kConnectingPing;
  c.state = bot ? ClientState::kActive : ClientState::kConnected;
  c.connect_time = server_time_;
  c.begin_at = bot ? server_time_ : server_time_ + kEnterDelayMs;
  clients_[slot] = std::move(c);
  if (flavour_ == Flavour::kLegacy && !bot) {
    // The number is the address's entry in the engine's challenge table,
    // not the slot: a new address takes the next entry.
    auto [entry, added] =
        challenges_.try_emplace(clients_[slot].address, static_cast<int>(challenges_.size()));
    Printf("Client %i connecting with %i challenge ping\n", entry->second,
           clients_[slot].base_ping);
  }
  PrintConnect(slot, true);
  if (bot) Begin(slot);
  if (flavour_ == Flavour::kLegacy) next_heartbeat_ = server_time_;
  UpdatePlayerCvars();
  return slot;
}

void Server::PrintConnect(int slot, bool first_time) {
  if (first_time && ModName() == "legacy") {
    Printf("Writing session file session/client%02i.json\n", slot);
  }
  Printf("ClientConnect: %i\n", slot);
  Printf("Userinfo: %s\n", Userinfo(clients_[slot]).c_str());
  PrintUserinfoChanged(slot);
}

// The game prints the line only when the client's config string changed.
void Server::PrintUserinfoChanged(int slot) {
  Client& c = clients_[slot];
  std::string cs = ConfigString(c);
  if (cs == c.config_string) return;
  c.config_string = cs;
  Printf("ClientUserinfoChanged: %i %s\n", slot, cs.c_str());
}

void Server::Begin(int slot) {
  Client& c = clients_[slot];
  bool entering = c.state == ClientState::kConnected;
  c.state = ClientState::kActive;
  c.ping = c.base_ping;
  // The legacy mod prints a human's userinfo again as it enters, and its
  // config string gains the weapons.
  if (entering && !c.bot && ModName() == "legacy") {
    Printf("Userinfo: %s\n", Userinfo(c).c_str());
    PrintUserinfoChanged(slot);
  }
  Printf("ClientBegin: %i\n", slot);
  if (c.team == kTeamSpectator || c.team == kTeamFree) {
    c.team = PickTeam();
    c.player_class = rng_.Below(5);
    PrintUserinfoChanged(slot);
  }
}

void Server::Disconnect(int slot, const char* reason) {
  Client& c = clients_[slot];
  if (c.state == ClientState::kFree) return;
  // The stock engine tells everyone in a print, which its console shows;
  // ET: Legacy sends a "cpm" instead, which it does not.
  if (c.state == ClientState::kActive && !c.bot && flavour_ == Flavour::kStock) {
    Printf("broadcast: print \"%s^7 %s\\n\"\n", c.name.c_str(), reason);
  }
  Printf("ClientDisconnect: %i\n", slot);
  c = Client{};
  if (flavour_ == Flavour::kLegacy) next_heartbeat_ = server_time_;
  UpdatePlayerCvars();
}

// A new map clears the config strings, so all three lines come again; a
// map restart keeps them, so ClientUserinfoChanged stays silent.
void Server::ReconnectAll(bool restart) {
  for (int slot = 0; slot < static_cast<int>(clients_.size()); ++slot) {
    Client& c = clients_[slot];
    if (c.state == ClientState::kFree) continue;
    if (!restart) c.config_string.clear();
    if (!c.bot && !restart) {
      c.state = ClientState::kConnected;
      c.ping = kConnectingPing;
      c.begin_at = server_time_ + kEnterDelayMs;
    }
    PrintConnect(slot, false);
    if (c.bot || restart) Begin(slot);
  }
}

int Server::BotTarget() const {
  int bots = cvars_.Int("sim_bots");
  if (bots >= 0) return bots;
  if (!OmnibotRunning()) return 0;
  return std::max(0, MinBotsOf(cvars_.Value("omnibot_path") + "/et/user/omni-bot.cfg").value_or(0));
}

void Server::ReconcilePlayers() {
  reconcile_ = false;
  for (bool bot : {false, true}) {
    int target = bot ? BotTarget() : std::max(0, cvars_.Int("sim_players"));
    while (CountManaged(bot) < target && FreeSlot() >= 0) Connect(bot, true, "", "", "");
    for (int slot = static_cast<int>(clients_.size()) - 1; slot >= 0 && CountManaged(bot) > target;
         --slot) {
      const Client& c = clients_[slot];
      if (c.state != ClientState::kFree && c.managed && c.bot == bot) {
        Disconnect(slot, "disconnected");
      }
    }
  }
}

void Server::MovePlayers() {
  for (int slot = 0; slot < static_cast<int>(clients_.size()); ++slot) {
    const Client& c = clients_[slot];
    if (c.state == ClientState::kConnected && server_time_ >= c.begin_at) Begin(slot);
  }
  if (server_time_ >= next_score_tick_) {
    next_score_tick_ = server_time_ + kTickMs;
    for (Client& c : clients_) {
      if (c.state != ClientState::kActive) continue;
      if (rng_.Below(3) == 0) c.score += rng_.Between(1, 3);
      if (!c.bot) c.ping = std::max(5, c.base_ping + rng_.Between(-5, 5));
    }
  }
  int churn = cvars_.Int("sim_churn");
  if (churn <= 0) {
    next_churn_ = 0;
    return;
  }
  if (next_churn_ == 0) next_churn_ = server_time_ + churn * 1000;
  if (server_time_ < next_churn_) return;
  next_churn_ = server_time_ + churn * 1000;
  std::vector<int> humans;
  for (int slot = 0; slot < static_cast<int>(clients_.size()); ++slot) {
    const Client& c = clients_[slot];
    if (c.state != ClientState::kFree && c.managed && !c.bot) humans.push_back(slot);
  }
  if (humans.empty()) return;
  Disconnect(humans[rng_.Below(static_cast<int>(humans.size()))], "disconnected");
  // With regulars, the one who joins is one of a fixed crowd that comes
  // back with its GUID and address, as on a server with a community; else
  // a stranger.
  int regulars = cvars_.Int("sim_regulars");
  std::string guid;
  std::string address;
  for (int tries = 0; regulars > 0 && tries < 8 && guid.empty(); ++tries) {
    int k = rng_.Below(regulars);
    std::string candidate = Sprintf("%08X%08X%08X%08X", 0x5EC0u, k, k * 2654435761u, ~k);
    bool on = false;
    for (const Client& c : clients_)
      on = on || (c.state != ClientState::kFree && c.guid == candidate);
    if (on) continue;
    guid = candidate;
    address = Sprintf("%s%d:27960", kNetworks[k % 3], 1 + k % 254);
  }
  Connect(false, true, "", address, guid);
}

// Serverinfo the game keeps up to date: the team of each slot (P), the
// bots (omnibot_playing) and whether a password is needed.
void Server::UpdatePlayerCvars() {
  if (!cvars_.Find("P")) return;
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  std::string teams;
  int last = -1;
  for (int i = 0; i < max_clients; ++i) {
    const Client& c = clients_[i];
    if (c.state == ClientState::kFree) {
      teams += '-';
      continue;
    }
    last = i;
    teams += c.state == ClientState::kConnected ? '0' : static_cast<char>('0' + c.team);
  }
  cvars_.Force("P", teams.substr(0, last + 1));
  int bots = 0;
  for (const Client& c : clients_) bots += c.state != ClientState::kFree && c.bot ? 1 : 0;
  if (cvars_.Find("omnibot_playing")) cvars_.Force("omnibot_playing", std::to_string(bots));
  std::string password = cvars_.Value("g_password");
  cvars_.Force("g_needpass", password.empty() || password == "none" ? "0" : "1");
}

void Server::SimPlayerCommand(const std::vector<std::string>& argv) {
  const bool add = EqualsIgnoreCase(argv[0], "sim_addplayer");
  if (!map_running_) {
    Print("Server is not running.\n");
    return;
  }
  if (add) {
    auto arg = [&](size_t i) { return argv.size() > i ? argv[i] : std::string(); };
    bool bot = EqualsIgnoreCase(arg(1), "bot");
    size_t first = bot ? 2 : 1;
    int slot = Connect(bot, false, arg(first), arg(first + 1), arg(first + 2));
    if (slot == -1) Print("Server is full.\n");
    if (slot == -3) {
      Print("You have been kicked and are temporarily banned from joining this server.\n");
    }
    return;
  }
  if (argv.size() < 2) {
    Print("usage: sim_dropplayer <slot> [reason]\n");
    return;
  }
  int slot = AtoI(argv[1]);
  if (slot < 0 || slot >= static_cast<int>(clients_.size()) ||
      clients_[slot].state == ClientState::kFree) {
    Printf("Bad client slot: %i\n", slot);
    return;
  }
  std::string reason = argv.size() > 2 ? JoinWords(argv, 2) : "disconnected";
  Disconnect(slot, reason.c_str());
}

// A player's chat: the game module logs it as "say: <name>: <text>". With
// No Quarter or Jaymod, a chat line "!kick <slot> [message]" or "!ban
// <slot> [reason]" is also the admin command (every player is taken to be
// allowed it): the player at that slot leaves.
void Server::SimPlayerSay(const std::vector<std::string>& argv) {
  int slot = argv.size() > 2 ? AtoI(argv[1]) : -1;
  if (!map_running_ || slot < 0 || slot >= static_cast<int>(clients_.size()) ||
      clients_[slot].state != ClientState::kActive) {
    Print("usage: sim_playersay <slot of an active player> <text>\n");
    return;
  }
  std::vector<std::string> words(argv.begin() + 2, argv.end());
  Printf("say: %s: %s\n", clients_[slot].name.c_str(), JoinWords(words, 0).c_str());
  if (ModName() != "nq" && ModName() != "jaymod") return;
  const std::string cmd = ToLower(words[0]);
  if (cmd == "!kick") {
    CmdAdminKick(words);
  } else if (cmd == "!ban") {
    if (words.size() < 2) words.push_back("");
    if (words.size() < 3) words.push_back("banned");
    CmdAdminKick(words);
  }
}

}  // namespace etsim
