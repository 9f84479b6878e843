// Console commands of the engine and of the game module, with the engines'
// own answers (these are what the remote console sends back).
#include <algorithm>

#include "server.h"

namespace etsim {

namespace {

// Com_Filter: "*" any run, "?" any one character, case ignored.
bool Filter(std::string_view pattern, std::string_view name) {
  // The pattern has to cover the whole name: "sv_*" matches sv_hostname, "sv_" does not.
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    // The star tries each tail of the name, the empty one included. For "sv_*name" and
    // sv_hostname, the tails of "hostname" are tried until "name" is left at i = 4.
    for (size_t i = 0; i <= name.size(); ++i) {
      if (Filter(pattern.substr(1), name.substr(i))) return true;
    }
    return false;
  }
  if (name.empty()) return false;
  bool same = pattern[0] == '?' || ToLower(pattern.substr(0, 1)) == ToLower(name.substr(0, 1));
  return same && Filter(pattern.substr(1), name.substr(1));
}

}  // namespace

// Runs one command already split into words; argv must hold at least its name. Engine commands win
// over cvars, and cvars over the game module's commands, because RunGameCommand() gets only what
// RunCvarCommand() turned down.
void Server::RunCommand(const std::vector<std::string>& argv) {
  const std::string cmd = ToLower(argv[0]);
  const size_t argc = argv.size();
  if (cmd == "set" || cmd == "sets" || cmd == "seta" || cmd == "setu") {
    CmdSet(argv);
  } else if (cmd == "reset") {
    CmdReset(argv);
  } else if (cmd == "cvarlist") {
    CmdCvarList(argv);
  } else if (cmd == "exec") {
    CmdExec(argv);
  } else if (cmd == "vstr") {
    CmdVstr(argv);
  } else if (cmd == "wait") {
    // Waits at least one frame: "wait", "wait 0" and a call with extra words give 1, "wait 3"
    // gives 3.
    wait_frames_ = argc == 2 ? std::max(1, AtoI(argv[1])) : 1;
  } else if (cmd == "quit") {
    Quit();
  } else if (cmd == "map" || cmd == "devmap") {
    CmdMap(argv);
  } else if (cmd == "map_restart") {
    if (!map_running_) {
      Print("Server is not running.\n");
    } else if (!restart_at_) {
      // Without a number the restart comes after 5 s, that is 5000 ms of server time. A delay of 0
      // or less, or a g_doWarmup other than 0, restarts at once. While a restart is pending, a
      // further request is ignored without a message.
      int delay = argc > 1 ? AtoI(argv[1]) : 5;
      if (delay > 0 && cvars_.Int("g_doWarmup") == 0) {
        restart_at_ = server_time_ + delay * 1000;
      } else {
        RestartMap();
      }
    }
  } else if (cmd == "status") {
    CmdStatus();
  } else if (cmd == "cleartempbans") {
    temp_bans_.clear();
  } else if (cmd == "killserver") {
    // Unlike map_restart and say, this prints nothing when no map is running.
    if (map_running_) ShutdownGame("killserver");
  } else if (cmd == "heartbeat") {
    // Only moves the due time to now; nothing is sent from here.
    next_heartbeat_ = server_time_;
  } else if (cmd == "serverinfo") {
    Print("Server info settings:\n");
    for (const auto& [key, value] : InfoPairs(ServerInfo())) {
      Printf("%-20s%s\n", key.c_str(), value.c_str());
    }
  } else if (cmd == "say") {
    if (!map_running_) {
      Print("Server is not running.\n");
    } else {
      EchoToPlayers(argv);
    }
  } else if (cmd == "sim_addplayer" || cmd == "sim_dropplayer") {
    SimPlayerCommand(argv);
  } else if (cmd == "sim_playersay") {
    SimPlayerSay(argv);
  } else if (!RunCvarCommand(argv)) {
    RunGameCommand(argv);
  }
}

// A cvar's name alone prints it; followed by a value it sets it.
bool Server::RunCvarCommand(const std::vector<std::string>& argv) {
  Cvar* cvar = cvars_.Find(argv[0]);
  if (!cvar) return false;
  if (argv.size() == 1) {
    PrintCvar(*cvar);
    return true;
  }
  // For "sv_hostname My Server" the stock engine takes just "My", ET: Legacy the whole "My
  // Server".
  std::string value = flavour_ == Flavour::kStock ? argv[1] : JoinWords(argv, 1);
  ReportSet(cvar->name, cvars_.Set(cvar->name, value, cvars_.Int("sv_cheats") != 0));
  // True even when the set was refused, so a cvar's name does not go on to the game module.
  return true;
}

// The game module's console commands. A stock dedicated server passes every
// other command on to the players as chat, so unknown commands print nothing.
bool Server::RunGameCommand(const std::vector<std::string>& argv) {
  // False means only that no map is running; an unknown command returns true as well.
  if (!map_running_) return false;
  const std::string cmd = ToLower(argv[0]);
  if (cmd == "kick") {
    CmdKick(argv);
  } else if (cmd == "clientkick") {
    CmdClientKick(argv);
  } else if (cmd == "addip") {
    CmdAddIP(argv);
  } else if (cmd == "removeip") {
    CmdRemoveIP(argv);
  } else if (cmd == "listip") {
    // The module queues the cvar's name: its value reaches the console
    // only, a frame later.
    cbuf_.Add("g_banIPs\n");
  } else if (cmd == "!kick" && HasAdminSystem()) {
    // Tested ahead of the general "!" branch, so RunAdminCommand() is not offered !kick where
    // there is an admin system.
    CmdAdminKick(argv);
  } else if (cmd.starts_with('!') && RunAdminCommand(argv)) {
    // done
  } else if (cmd == "lua_status" && HasLua()) {
    CmdLuaStatus();
  } else if (cmd == "bot") {
    CmdBot(argv);
  } else if (ModName() == "jaymod" && (cmd == "!panzerwar" || cmd == "!sniperwar")) {
    // These names get here only if RunAdminCommand() did not take them.
    CmdJaymodWar(argv);
  } else if (cmd == "qsay" || cmd == "cp" || cmd == "cpm") {
    EchoToPlayers(argv);
  }
  return true;
}

// With sim_echo_players 1, a message sent to every player (say, qsay, cp,
// cpm) is also printed on the console, so that a test can see it arrive:
// the engines send it to the players only.
void Server::EchoToPlayers(const std::vector<std::string>& argv) {
  // A command without a message is dropped. "say hi there" becomes "sim: to players: say: hi
  // there".
  if (cvars_.Int("sim_echo_players") == 0 || argv.size() < 2) return;
  std::string line = "sim: to players: " + ToLower(argv[0]) + ": " + JoinWords(argv, 1) + "\n";
  // Sent over the remote console, it goes to the console after the answer.
  if (console_.Redirecting()) {
    echoes_.push_back(std::move(line));
  } else {
    Print(line);
  }
}

// Turns the outcome of a set into the engine's message; success is silent. CmdSet(), CmdReset()
// and RunCvarCommand() all report through here, so the colour switch at the end follows each of
// these ways to change com_ansiColor.
void Server::ReportSet(std::string_view name, SetResult result) {
  // A string_view need not end in a zero byte, which %s relies on.
  const std::string n(name);
  switch (result) {
    case SetResult::kSet:
      break;
    case SetResult::kReadOnly:
      Printf("%s is read only.\n", n.c_str());
      break;
    case SetResult::kWriteProtected:
      Printf("%s is write protected.\n", n.c_str());
      break;
    case SetResult::kLatched:
      Printf("%s will be changed upon restarting.\n", n.c_str());
      break;
    case SetResult::kCheatProtected:
      Printf("%s is cheat protected.\n", n.c_str());
      break;
    case SetResult::kBadName:
      Printf("invalid cvar name string: %s\n", n.c_str());
      break;
  }
  if (EqualsIgnoreCase(name, "com_ansiColor") && flavour_ == Flavour::kLegacy) {
    // Takes the cvar's present value and not the requested one, so a refused set does not change
    // the colours.
    console_.SetAnsi(cvars_.Int("com_ansiColor") != 0);
  }
}

void Server::CmdSet(const std::vector<std::string>& argv) {
  const std::string cmd = ToLower(argv[0]);
  // In ET: Legacy "set name" shows the cvar; the stock engine falls through to the usage line.
  if (argv.size() == 2 && flavour_ == Flavour::kLegacy) {
    const Cvar* cvar = cvars_.Find(argv[1]);
    if (cvar) {
      PrintCvar(*cvar);
    } else {
      Printf("Cvar %s does not exist.\n", argv[1].c_str());
    }
    return;
  }
  if (argv.size() < 3) {
    Printf("usage: %s <variable> <value>\n", cmd.c_str());
    return;
  }
  ReportSet(argv[1], cvars_.Set(argv[1], JoinWords(argv, 2), cvars_.Int("sv_cheats") != 0));
  // Looked up after Set, which may have created the cvar. If there is still none, no flag can be
  // added.
  Cvar* cvar = cvars_.Find(argv[1]);
  if (!cvar) return;
  // Flags are only added, whatever result Set gave: a later plain set does not take away what
  // sets, seta or setu put there.
  if (cmd == "sets") cvar->flags |= kServerinfo;
  if (cmd == "seta") cvar->flags |= kArchive;
  if (cmd == "setu") cvar->flags |= kUserinfo;
}

void Server::CmdReset(const std::vector<std::string>& argv) {
  if (argv.size() != 2) {
    Print("usage: reset <variable>\n");
    return;
  }
  Cvar* cvar = cvars_.Find(argv[1]);
  if (!cvar) return;
  // Goes through Set like a typed value, so the same protections and messages apply.
  ReportSet(cvar->name, cvars_.Set(cvar->name, cvar->reset, cvars_.Int("sv_cheats") != 0));
}

// The two texts differ in small ways that a reader of the answers may depend on: stock has no
// blank after "is:", ET: Legacy has one. The ^7 ends a colour that the value may have left on.
void Server::PrintCvar(const Cvar& cvar) {
  if (flavour_ == Flavour::kStock) {
    Printf("\"%s\" is:\"%s^7\" default:\"%s^7\"\n", cvar.name.c_str(), cvar.value.c_str(),
           cvar.reset.c_str());
    if (cvar.has_latched) Printf("latched: \"%s\"\n", cvar.latched.c_str());
    return;
  }
  Printf("\"%s\" is: \"%s^7\"", cvar.name.c_str(), cvar.value.c_str());
  // Read-only cvars show no default. The comparison ignores case, while the mark in CmdCvarList()
  // is exact: a value that differs from its default only in case is "the default" here but gets
  // "^3!" there.
  if (!(cvar.flags & kRom)) {
    if (EqualsIgnoreCase(cvar.value, cvar.reset)) {
      Print(", the default");
    } else {
      Printf(" default:\"%s^7\"", cvar.reset.c_str());
    }
  }
  Print("\n");
  if (cvar.has_latched) Printf("latched: \"%s\"\n", cvar.latched.c_str());
  if (!cvar.description.empty()) Printf("%s\n", cvar.description.c_str());
}

// Cvar_List_f: one print per flag character, then one for the rest of the
// line, so that remote answers split inside lines as the engines' do.
void Server::CmdCvarList(const std::vector<std::string>& argv) {
  const bool stock = flavour_ == Flavour::kStock;
  std::string match = argv.size() > 1 ? argv[1] : "";
  bool raw = false;
  // For the stock engine "-raw" is a pattern like any other; in ET: Legacy the pattern then comes
  // one word later.
  if (!stock && EqualsIgnoreCase(match, "-raw")) {
    raw = true;
    match = argv.size() > 2 ? argv[2] : "";
  }
  struct FlagChar {
    uint32_t flag;
    const char* on;
  };
  // The array order is the order of the printed columns. An unset flag prints a blank, so a line
  // starts with 7 characters here and 12 in ET: Legacy.
  static constexpr FlagChar kStockFlags[] = {{kServerinfo, "S"}, {kUserinfo, "U"}, {kRom, "R"},
                                             {kInit, "I"},       {kArchive, "A"},  {kLatch, "L"},
                                             {kCheat, "C"}};
  static constexpr FlagChar kLegacyFlags[] = {
      {kServerinfo, "S"}, {kSysteminfo, "s"}, {kUserinfo, "U"},    {kRom, "R"},
      {kInit, "I"},       {kArchive, "A"},    {kLatch, "L"},       {kCheat, "C"},
      {kProtected, "P"},  {kTemp, "T"},       {kUserCreated, "?"}, {kNoDefault, "N"}};
  int total = 0;
  int selected = 0;
  for (const Cvar* cvar : cvars_.Listed()) {
    // Counted before the filter, so total covers all listed cvars and selected only the matches.
    ++total;
    if (!match.empty() && !Filter(match, cvar->name)) continue;
    ++selected;
    if (stock) {
      for (const FlagChar& f : kStockFlags) Print((cvar->flags & f.flag) ? f.on : " ");
      Printf(" %s \"%s\"\n", cvar->name.c_str(), cvar->value.c_str());
      continue;
    }
    for (const FlagChar& f : kLegacyFlags) Print((cvar->flags & f.flag) ? f.on : " ");
    if (!raw) {
      Printf(" %-35s \"%s\" %s \"%s\"\n", cvar->name.c_str(), cvar->value.c_str(),
             cvar->value == cvar->reset ? "-" : "^3!", cvar->reset.c_str());
      continue;
    }
    Printf(" %-35s \"", cvar->name.c_str());
    std::string_view rest = cvar->value;
    // Ends a print call right after each "^". The joined text stays the same, but colour codes are
    // cut in two: "^1a ^7b" goes out as "^", "1a ^" and "7b".
    for (size_t hat = rest.find('^'); hat != std::string_view::npos; hat = rest.find('^')) {
      Print(rest.substr(0, hat + 1));
      rest.remove_prefix(hat + 1);
    }
    Printf("%s\"\n", std::string(rest).c_str());
  }
  if (stock) {
    Printf("\n%i total cvars\n", total);
  } else {
    Printf("\n%i total cvars, %i selected cvars\n", total, selected);
  }
  Printf("%i cvar indexes\n", cvars_.Indexes());
}

void Server::CmdExec(const std::vector<std::string>& argv) {
  const bool stock = flavour_ == Flavour::kStock;
  if (argv.size() != 2) {
    Print("exec <filename> : execute a script file\n");
    return;
  }
  std::string name = argv[1];
  size_t slash = name.rfind('/');
  // Looks for a dot only from the last slash on, so "cfg.d/server" still gets ".cfg" and
  // "server.cfg" stays as it is.
  if (name.find('.', slash == std::string::npos ? 0 : slash) == std::string::npos) name += ".cfg";
  // For "exec server" the stock engine reports "server", ET: Legacy "server.cfg".
  const std::string& shown = stock ? argv[1] : name;
  std::optional<std::string> path = FindFile(name);
  std::optional<std::string> text = path ? ReadTextFile(*path) : std::nullopt;
  // Compared after the extension was added, so "exec default" counts too. A default.cfg that is
  // found and read runs like any other script.
  if (!text && name == "default.cfg") {
    // The real default.cfg lives in pak0.pk3, which the simulator does not read.
    Printf("execing %s\n", shown.c_str());
    return;
  }
  if (!text) {
    Printf("couldn't exec %s\n", shown.c_str());
    return;
  }
  Printf("execing %s\n", shown.c_str());
  if (!cbuf_.Insert(*text)) Print("Cbuf_InsertText overflowed\n");
}

void Server::CmdVstr(const std::vector<std::string>& argv) {
  if (argv.size() != 2) {
    Print("vstr <variablename> : execute a variable command\n");
    return;
  }
  // The newline ends the command, so it cannot run into text that follows it in the buffer.
  if (!cbuf_.Insert(cvars_.Value(argv[1]) + "\n")) Print("Cbuf_InsertText overflowed\n");
}

void Server::CmdMap(const std::vector<std::string>& argv) {
  std::string map = argv.size() > 1 ? argv[1] : "";
  // Checked before SpawnServer(), so a mistyped name leaves a running map alone.
  if (!MapExists(map)) {
    Printf("Can't find map maps/%s.bsp\n", map.c_str());
    return;
  }
  SpawnServer(map);
  // The set commands read sv_cheats at each call, so cheat-protected cvars open up from the next
  // command on.
  if (EqualsIgnoreCase(argv[0], "devmap")) cvars_.Force("sv_cheats", "1");
}

// SV_Status_f of each engine, print call for print call.
void Server::CmdStatus() {
  if (!map_running_) {
    Print("Server is not running.\n");
    return;
  }
  const bool stock = flavour_ == Flavour::kStock;
  if (stock) {
    Printf("map: %s\n", cvars_.Value("mapname").c_str());
    Print("num score ping name            lastmsg address               qport rate\n");
    Print("--- ----- ---- --------------- ------- --------------------- ----- -----\n");
  } else {
    Print("cpu server utilization: 0 %\n");
    Print("avg response time     : 0 ms\n");
    Printf("server time           : %i\n", server_time_);
    Printf("internal time         : %i\n", static_cast<int>(host_.NowMs() - start_ms_));
    Printf("map                   : %s\n\n", cvars_.Value("mapname").c_str());
    Print(
        "num score ping name                                lastmsg address               qport "
        "rate  lastConnectTime\n");
    Print(
        "--- ----- ---- ----------------------------------- ------- --------------------- ----- "
        "----- ---------------\n");
  }
  // Takes the smaller bound, so an sv_maxclients above the number of slots does not read past the
  // array.
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  for (int i = 0; i < max_clients; ++i) {
    const Client& c = clients_[i];
    if (c.state == ClientState::kFree) continue;
    Printf("%3i ", i);
    Printf("%5i ", c.score);
    if (c.state == ClientState::kConnected) {
      Print("CNCT ");
    } else {
      // The cap keeps the number within its four columns.
      Printf("%4i ", std::min(c.ping, 9999));
    }
    int since_connect = server_time_ - c.connect_time;
    // A client still connecting shows the time since it connected, a bot 0, and another player a
    // value from 0 to 49 derived from the server time.
    int last_msg =
        c.state == ClientState::kConnected ? since_connect : (c.bot ? 0 : server_time_ % 50);
    if (stock) {
      Print(c.name);
      // The padding goes out one blank per print call, which affects where a remote answer is
      // split. A name of 5 bytes gets 11 blanks; one of 16 or more gets none and pushes the later
      // columns right.
      for (size_t j = c.name.size(); j < 16; ++j) Print(" ");
      Printf("%7i ", last_msg);
      Print(c.address);
      for (size_t j = c.address.size(); j < 22; ++j) Print(" ");
      Printf("%5i", c.qport);
      Printf(" %5i", c.rate);
      Print("\n");
    } else {
      // Colour codes take bytes but no columns, so they widen the field; 37 is 35 visible columns
      // plus the 2 bytes of the added ^7. For "^1ab" the width is 39: 6 bytes of text and 33
      // blanks, which show as 35 columns.
      int width = static_cast<int>(37 + ColorBytes(c.name));
      Printf("%-*s %7i %-21s %5i %5i %i\n", width, (c.name + "^7").c_str(), last_msg,
             c.address.c_str(), c.qport, c.rate, since_connect);
    }
  }
  Print("\n");
}

void Server::CmdKick(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv.size() > 3) {
    Print("Usage: kick <player name> [timeout]\n");
    return;
  }
  const std::string who = argv[1];
  const int max_clients = std::min<int>(cvars_.Int("sv_maxclients"), clients_.size());
  if (EqualsIgnoreCase(who, "all") || EqualsIgnoreCase(who, "allbots")) {
    // These two words are taken before player names, so a player called "all" has to be kicked by
    // slot number.
    bool bots_only = EqualsIgnoreCase(who, "allbots");
    for (int i = 0; i < max_clients; ++i) {
      if (clients_[i].state == ClientState::kFree) continue;
      if (bots_only && !clients_[i].bot) continue;
      KickSlot(i, argv);
    }
    return;
  }
  for (int i = 0; i < max_clients; ++i) {
    // Colours and case are ignored on both sides, so "foo" finds "^1Foo". Only the match with the
    // lowest slot number is kicked.
    if (clients_[i].state != ClientState::kFree &&
        EqualsIgnoreCase(StripColors(clients_[i].name), StripColors(who))) {
      KickSlot(i, argv);
      return;
    }
  }
  Printf("Player %s is not on the server\n", who.c_str());
}

void Server::CmdClientKick(const std::vector<std::string>& argv) {
  if (argv.size() < 2 || argv.size() > 3) {
    Print("Usage: clientkick <client number> [timeout]\n");
    return;
  }
  int slot = AtoI(argv[1]);
  // Both limits are checked before the number is used as an index into clients_.
  if (slot < 0 || slot >= cvars_.Int("sv_maxclients") ||
      slot >= static_cast<int>(clients_.size())) {
    Printf("Bad client slot: %i\n", slot);
    return;
  }
  if (clients_[slot].state == ClientState::kFree) {
    Printf("Client %i is not active\n", slot);
    return;
  }
  KickSlot(slot, argv);
}

// The kicked player's address and GUID stay out for the timeout (300 s
// unless given; none for bots, or for 0 or less).
void Server::KickSlot(int slot, const std::vector<std::string>& argv) {
  const Client& c = clients_[slot];
  int timeout = argv.size() == 3 ? AtoI(argv[2]) : 300;
  if (!c.bot && timeout > 0) {
    // Widened before multiplying, so a large timeout does not overflow an int. The default of 300
    // gives 300000 ms after the last frame.
    int64_t until = last_frame_ms_ + int64_t{timeout} * 1000;
    // The port is cut off, so coming back from another port is still refused. Addresses and
    // lower-case GUIDs share one map, and a new kick replaces the older end time.
    temp_bans_[c.address.substr(0, c.address.find(':'))] = until;
    if (!c.guid.empty()) temp_bans_[ToLower(c.guid)] = until;
  }
  // Comes last, because the address and GUID above are read from the slot itself.
  Disconnect(slot, "player kicked");
}

bool Server::TempBanned(const std::string& address, const std::string& guid) const {
  for (const std::string& key : {address.substr(0, address.find(':')), ToLower(guid)}) {
    // A client without a GUID is judged by its address alone.
    if (key.empty()) continue;
    auto found = temp_bans_.find(key);
    // Either key is enough. The ban is over once the frame time reaches the stored end; an expired
    // entry is not removed here, it just stops counting.
    if (found != temp_bans_.end() && found->second > last_frame_ms_) return true;
  }
  return false;
}

}  // namespace etsim
