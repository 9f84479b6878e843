/*
 * Runs the life of a simulated dedicated server in one of two flavours, stock ET or ET: Legacy,
 * whose console text and start order differ. Start comes first: it registers the cvars, executes
 * the config files, opens the socket and runs the command line. After that ConsoleInput just
 * queues text, and Frame moves the clock, runs the queued commands and then the game. Cvars,
 * command buffer, client slots and server_time_ are shared by nearly all of it; level timers are
 * kept in server time, not host time.
 */
#include "server.h"

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "pk3.h"

namespace etsim {

namespace {

constexpr const char* kStockVersion = "ET 2.60b linux-i386 May  8 2006";
constexpr const char* kStockMaps[] = {"battery", "fueldump", "goldrush",
                                      "oasis",   "radar",    "railgun"};
// Size of clients_ for the server's whole life. sv_maxclients sets how many slots are in use, and
// SpawnServer clears those above it.
constexpr int kMaxClients = 64;
constexpr int kHeartbeatMs = 300 * 1000;
constexpr int kIntermissionMs = 10 * 1000;
constexpr uint16_t kMasterPort = 27950;

bool IsRegularFile(const std::string& path) {
  // With an error code, a missing or unreadable path gives false instead of an exception.
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

}  // namespace

// Returns nullopt when the file can't be opened, but an empty string for an empty file. The text
// ends at the first NUL byte; without one, find gives npos and substr keeps everything.
std::optional<std::string> ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  std::string content = text.str();
  return content.substr(0, content.find('\0'));
}

// Stores its arguments and starts nothing. The two console callbacks capture this, so the object
// must stay at one address; the time is read when a callback runs, not when it is made.
Server::Server(Flavour flavour, Host& host, std::vector<std::string> args, std::string exe_dir)
    : flavour_(flavour),
      host_(host),
      args_(std::move(args)),
      exe_dir_(std::move(exe_dir)),
      console_(
          flavour, [this](std::string_view text) { host_.WriteStderr(text); },
          [this] { return server_time_; }),
      cbuf_(flavour),
      clients_(kMaxClients) {}

// Text beyond 4095 bytes is cut off. Use Print for longer text, or for text that may contain
// percent signs.
void Server::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[4096];
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  Print(buffer);
}

// The order matters twice over: it decides which settings win, and it is the order of the lines on
// the console, which differs between the flavours.
void Server::Start() {
  start_ms_ = host_.NowMs();
  last_frame_ms_ = start_ms_;
  std::vector<std::string> lines = StartupCommands(args_, flavour_);
  if (flavour_ == Flavour::kLegacy) Print("tty console mode disabled\n");
  RegisterSimCvars();
  // This pass has to come before RegisterEngineCvars, which looks at the paths and com_ansiColor
  // straight away and fills in paths that are still empty.
  RunStartupSets(lines);
  ApplySimKnobs();
  RegisterEngineCvars();
  PrintBanner();
  Execute("exec default.cfg\n");
  if (flavour_ == Flavour::kStock) {
    Execute("exec language.cfg\nexec etconfig.cfg\n");
  } else {
    Execute("exec etconfig_server.cfg\n");
  }
  Execute("exec autoexec.cfg\n");
  // The config files may have changed values given on the command line; this pass puts the command
  // line back on top.
  RunStartupSets(lines);
  ApplySimKnobs();
  if (flavour_ == Flavour::kLegacy) {
    OpenSocket();
    Print("----- Common Initialized -------\n");
  } else {
    Print("--- Common Initialization Complete ---\n");
    OpenSocket();
    if (cvars_.Int("ttycon") != 0) Print("stdin is not a tty, tty console mode failed\n");
  }
  // Drops the modified mark left by registration and config files, so that WriteArchive reacts to
  // changes made from here on.
  cvars_.TakeArchiveModified();
  // The full command line runs last, "set" lines included, so that a command such as "map" finds
  // cvars, files and socket ready.
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    cbuf_.Add(line);
    cbuf_.Add("\n");
  }
  RunCommandBuffer();
}

// Com_StartupVariable: the command line's plain "set" commands, applied
// before and after the configuration files.
void Server::RunStartupSets(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    std::vector<std::string> argv = Tokenize(line, flavour_);
    // A "set" with a name and no value passes and sets an empty value. Other commands, "seta"
    // among them, wait for the normal run in Start.
    if (argv.size() < 2 || argv[0] != "set") continue;
    // For "set sv_hostname My Server" stock takes "My", while Legacy takes "My Server".
    std::string value =
        flavour_ == Flavour::kStock ? (argv.size() > 2 ? argv[2] : "") : JoinWords(argv, 2);
    // A new name is set silently. For a known one the outcome of Set goes through ReportSet.
    if (!cvars_.Find(argv[1])) {
      cvars_.Set(argv[1], value);
    } else {
      ReportSet(argv[1], cvars_.Set(argv[1], value));
    }
  }
}

void Server::RegisterEngineCvars() {
  const bool stock = flavour_ == Flavour::kStock;
  struct Def {
    const char* name;
    const char* value;
    uint32_t flags;
  };
  // Registered in the engines' order; the lists show them the other way round.
  const Def common[] = {
      {"version", kStockVersion, kRom | kServerinfo},
      {"protocol", "84", kRom | kServerinfo},
      {"dedicated", "2", stock ? kRom : kInit},
      {"fs_basepath", "", kInit},
      {"fs_homepath", "", kInit},
      {"fs_game", "", kInit | kSysteminfo},
      {"com_hunkmegs", "128", kLatch | kArchive},
      {"com_zonemegs", stock ? "16" : "24", kLatch | kArchive},
      {"developer", "0", kTemp},
      {"net_ip", stock ? "localhost" : "0.0.0.0", kLatch},
      {"net_port", "27960", kLatch},
      {"sv_fps", "20", kTemp},
      {"sv_timeout", "40", kTemp},
      {"sv_zombietime", "2", kTemp},
      {"sv_hostname", stock ? "ETHost" : "ETLHost", kServerinfo | kArchive},
      {"sv_maxclients", "20", kServerinfo | kLatch},
      {"sv_privateClients", "0", kServerinfo},
      {"sv_privatePassword", "", kTemp},
      {"rconpassword", "", kTemp},
      {"sv_minRate", "0", kArchive | kServerinfo},
      {"sv_maxRate", "0", kArchive | kServerinfo},
      {"sv_minPing", "0", kArchive | kServerinfo},
      {"sv_maxPing", "0", kArchive | kServerinfo},
      {"sv_floodProtect", "1", kArchive},
      {"sv_pure", "1", kSysteminfo},
      {"sv_cheats", "0", kRom | kSysteminfo},
      {"sv_allowDownload", "1", kArchive},
      {"sv_wwwDownload", "0", kArchive},
      {"sv_wwwBaseURL", "", kArchive},
      {"sv_wwwDlDisconnected", "0", kArchive},
      {"sv_wwwFallbackURL", "", kArchive},
      {"sv_master1", "etmaster.idsoftware.com", 0},
      {"sv_master2", stock ? "" : "master.etlegacy.com", 0},
      {"sv_master3", "", 0},
      {"sv_master4", "", 0},
      {"sv_master5", "", 0},
      {"sv_keywords", "", kServerinfo},
      {"sv_lanForceRate", "1", kArchive},
      {"mapname", "nomap", kServerinfo | kRom},
      {"sv_serverid", "0", kSysteminfo | kRom},
      {"g_gametype", "4", kServerinfo | kLatch},
  };
  for (const Def& def : common) cvars_.Register(def.name, def.value, def.flags);
  if (stock) {
    cvars_.Register("ttycon", "1", kArchive);
    cvars_.Register("sv_allowAnonymous", "0", kServerinfo);
    cvars_.Register("sv_punkbuster", "0", kArchive | kServerinfo);
    cvars_.Register("sv_dl_maxRate", "42000", kArchive);
  } else {
    cvars_.Register("com_ansiColor", "1", kArchive);
    cvars_.Register("sv_dlRate", "100", kArchive | kServerinfo);
    cvars_.Register("sv_protect", "0", kArchive);
    cvars_.Register("sv_hidden", "0", kArchive);
    cvars_.Register("cm_playerCurveClip", "1", kArchive | kCheat | kNoDefault);
    cvars_.Register("//trap_GetValue", "700", kRom | kProtected);
  }
  // Values the engine works out for itself at start.
  if (cvars_.Value("fs_basepath").empty()) {
    std::error_code ec;
    // Stock looks in the working directory, Legacy beside the program. If the working directory
    // can't be read, ec takes the error and the path stays empty.
    cvars_.Force("fs_basepath", stock ? std::filesystem::current_path(ec).string() : exe_dir_);
  }
  if (cvars_.Value("fs_homepath").empty()) {
    const char* home = std::getenv("HOME");
    // getenv gives null when HOME is not set, and a std::string must not be built from null.
    std::string dir = home ? home : "";
    cvars_.Force("fs_homepath", dir + (stock ? "/.etwolf" : "/.etlegacy"));
  }
  console_.SetAnsi(!stock && cvars_.Int("com_ansiColor") != 0);
}

// Does more than print: for Legacy it also settles fs_game, so it has to run before the config
// files are looked up.
void Server::PrintBanner() {
  const std::string home = cvars_.Value("fs_homepath");
  const std::string base = cvars_.Value("fs_basepath");
  if (flavour_ == Flavour::kStock) {
    Printf("%s\n", kStockVersion);
    Print("----- FS_Startup -----\n");
    Print("Current search path:\n");
    for (const std::string& dir : SearchDirs()) Printf("%s\n", dir.c_str());
    Print("\n----------------------\n");
    return;
  }
  Printf("^2%s\n", kLegacyVersion);
  Printf("Zone megs: %d\n", cvars_.Int("com_zonemegs"));
  if (cvars_.Value("fs_game").empty() || cvars_.Value("fs_game") == "etmain") {
    Print("INFO: fs_game now defaults to 'legacy' mod instead of 'etmain'\n");
    // Forced before SearchDirs is called, so the printed paths, and later file lookups, use the
    // legacy folder.
    cvars_.Force("fs_game", "legacy");
  }
  Print("----- Initializing Filesystem --\n");
  Print("Current search path:\n");
  for (const std::string& dir : SearchDirs()) Printf("    %s\n", dir.c_str());
  Print("----------------------\n");
}

// With net_port 27960 the tries run from 27960 to 27969. Port 0 asks the system for a free port,
// so one try is enough. If none can be bound the server prints a warning and goes on without a
// socket.
void Server::OpenSocket() {
  std::string ip = cvars_.Value("net_ip");
  int port = cvars_.Int("net_port");
  const char* who = flavour_ == Flavour::kStock ? "UDP_OpenSocket" : "NET_IPSocket";
  // The engines move on to the next port when one is taken, up to ten.
  for (int i = 0; i < 10; ++i) {
    int want = port == 0 ? 0 : port + i;
    std::string error;
    std::optional<uint16_t> bound = host_.Bind(ip, static_cast<uint16_t>(want), &error);
    Printf("Opening IP socket: %s:%i\n", ip.c_str(), bound ? *bound : want);
    if (bound) {
      // Keeps the port really bound, which differs from the one asked for after a retry or with
      // port 0.
      cvars_.Force("net_port", std::to_string(*bound));
      return;
    }
    Printf("WARNING: %s: bind: %s\n", who, error.c_str());
    if (port == 0) break;
  }
  Print("WARNING: Couldn't allocate IP port\n");
}

// Runs whatever is queued, not just the new text, and may come back early while a wait is pending.
void Server::Execute(std::string_view text) {
  if (!cbuf_.Add(text)) Print("Cbuf_AddText: overflow\n");
  RunCommandBuffer();
}

// Runs queued lines until the buffer is empty, the server has exited or a wait is pending. The
// comment flag carries over from line to line, so a star comment can span lines, but a new call
// starts outside one.
void Server::RunCommandBuffer() {
  bool in_star_comment = false;
  while (!cbuf_.Empty() && !exited_) {
    // A call uses up one waiting frame. With wait_frames_ at 3 this call leaves 2, the next two
    // frames leave 1 and 0, and the third frame from now runs the rest. An empty buffer does not
    // count down.
    if (wait_frames_ > 0) {
      --wait_frames_;
      return;
    }
    std::optional<std::string> line = cbuf_.Next(in_star_comment);
    if (line) ExecuteLine(*line);
  }
}

void Server::ExecuteLine(const std::string& line) {
  std::vector<std::string> argv = Tokenize(line, flavour_);
  if (argv.empty()) return;
  RunCommand(argv);
  // Applied after each command, so a sim_ cvar acts before the next queued line runs.
  ApplySimKnobs();
}

// An empty chunk means that input has ended. Other text is queued here and runs in the next Frame.
void Server::ConsoleInput(std::string_view chunk) {
  if (chunk.empty()) {
    stdin_active_ = false;
    return;
  }
  // Takes off the last byte, normally the newline, whatever it is: "status\n" becomes "status".
  // Newlines further in stay and separate commands.
  chunk.remove_suffix(1);
  if (!cbuf_.Add(chunk) || !cbuf_.Add("\n")) Print("Cbuf_AddText: overflow\n");
}

void Server::Frame() {
  int64_t now = host_.NowMs();
  int64_t elapsed = now - last_frame_ms_;
  last_frame_ms_ = now;
  // Server time stands still without a map, and a host clock that steps back does not turn it
  // back.
  if (map_running_ && elapsed > 0) server_time_ += static_cast<int>(elapsed);
  RunCommandBuffer();
  // Checked afresh, because the commands just run may have started or stopped a map.
  if (map_running_) GameFrame();
}

std::string Server::GameDir() const {
  std::string game = cvars_.Value("fs_game");
  return game.empty() ? "etmain" : game;
}

// The order is the priority: mod folder before etmain, and home before base within each. Home /h,
// base /b and game legacy give /h/legacy, /b/legacy, /h/etmain, /b/etmain. Equal roots are listed
// once.
std::vector<std::string> Server::SearchDirs() const {
  std::vector<std::string> roots;
  for (const char* name : {"fs_homepath", "fs_basepath"}) {
    std::string root = cvars_.Value(name);
    if (!root.empty() && (roots.empty() || roots.back() != root)) roots.push_back(root);
  }
  std::vector<std::string> dirs;
  std::string game = GameDir();
  if (game != "etmain") {
    for (const std::string& root : roots) dirs.push_back(root + "/" + game);
  }
  for (const std::string& root : roots) dirs.push_back(root + "/etmain");
  return dirs;
}

// The first hit wins, so a file in the home folder hides one of the same name in the base folder.
std::optional<std::string> Server::FindFile(const std::string& name) const {
  for (const std::string& dir : SearchDirs()) {
    std::string path = dir + "/" + name;
    if (IsRegularFile(path)) return path;
  }
  return std::nullopt;
}

// The six stock maps count as present without a file. Other maps need a loose .bsp, looked up with
// the name as typed, or an entry in a .pk3, compared without regard to case.
bool Server::MapExists(const std::string& map) const {
  for (const char* stock : kStockMaps) {
    if (EqualsIgnoreCase(map, stock)) return true;
  }
  std::string entry = "maps/" + ToLower(map) + ".bsp";
  for (const std::string& dir : SearchDirs()) {
    if (IsRegularFile(dir + "/maps/" + map + ".bsp")) return true;
    std::error_code ec;
    // With the error code, a search folder that does not exist yields no entries instead of
    // throwing.
    for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
      if (ToLower(file.path().extension().string()) != ".pk3") continue;
      for (const std::string& name : Pk3Names(file.path().string())) {
        if (ToLower(name) == entry) return true;
      }
    }
  }
  return false;
}

// SV_SpawnServer: the old game ends, latched cvars apply, the game module
// starts, and every client connects again with cleared config strings.
void Server::SpawnServer(const std::string& map) {
  // The empty reason ends just the game and leaves the clients in their slots, ready for
  // ReconnectAll.
  if (map_running_) ShutdownGame("");
  if (flavour_ == Flavour::kStock) {
    Print("------ Server Initialization ------\n");
  } else {
    Print("----- Server Initialization ----\n");
  }
  Printf("Server: %s\n", map.c_str());
  cvars_.ApplyLatched();
  cvars_.Force("mapname", map);
  cvars_.Force("sv_cheats", "0");
  cvars_.Force("sv_serverid", std::to_string(server_time_));
  int max_clients = cvars_.Int("sv_maxclients");
  // Read after ApplyLatched, so a new limit counts already. With a limit of 20, slots 20 to 63 are
  // emptied.
  for (int slot = max_clients; slot < kMaxClients; ++slot) clients_[slot] = Client{};
  map_running_ = true;
  InitGame();
  level_start_ = server_time_;
  level_exited_ = false;
  intermission_end_.reset();
  // A restart still pending from the old map must not hit the new one.
  restart_at_.reset();
  ReconnectAll(false);
  reconcile_ = true;
  // Due at once, so the next GameFrame reports the new map to the masters when dedicated is 2.
  next_heartbeat_ = server_time_;
  next_score_tick_ = server_time_ + 5000;
  UpdatePlayerCvars();
  Print("-----------------------------------\n");
}

void Server::RestartMap() {
  // A plain restart does not apply latched cvars, so a waiting change to either of these needs a
  // full spawn. Find is used unchecked because RegisterEngineCvars has registered both names.
  if (cvars_.Find("sv_maxclients")->has_latched || cvars_.Find("g_gametype")->has_latched) {
    SpawnServer(cvars_.Value("mapname"));
    return;
  }
  ShutdownGame("");
  InitGame();
  level_start_ = server_time_;
  level_exited_ = false;
  intermission_end_.reset();
  restart_at_.reset();
  // True marks a restart, in which clients keep their config strings; SpawnServer passes false.
  ReconnectAll(true);
  UpdatePlayerCvars();
}

// An empty reason means that another game follows, so clients and map_running_ stay as they are.
// With a reason the server itself stops: the slots are cleared and the player cvars updated to
// match.
void Server::ShutdownGame(const std::string& reason) {
  if (!reason.empty()) {
    if (flavour_ == Flavour::kStock) {
      Print("----- Server Shutdown -----\n");
    } else {
      Printf("----- Server Shutdown (%s) -----\n", reason.c_str());
    }
  }
  Print("==== ShutdownGame ====\n");
  if (!reason.empty()) {
    Print("---------------------------\n");
    if (cvars_.Int("dedicated") == 2) Heartbeat("ETFlatline-1");
    map_running_ = false;
    for (Client& client : clients_) client = Client{};
    UpdatePlayerCvars();
  }
}

void Server::Quit() {
  if (cvars_.Int("sim_ignore_quit") != 0) return;
  // Comes before WriteArchive and Exit, so the masters are told and the shutdown lines are printed
  // while the server still runs.
  if (map_running_) ShutdownGame("Server quit");
  if (flavour_ == Flavour::kLegacy) Print("Network shutdown\n");
  WriteArchive();
  Exit(0);
}

// The engines keep archived cvars in a file of their own in the home
// folder and execute it at the next start.
void Server::WriteArchive() {
  // Writes nothing if no archived cvar has changed since the mark was last taken.
  if (!cvars_.TakeArchiveModified()) return;
  std::string home = cvars_.Value("fs_homepath");
  if (home.empty()) return;
  std::string dir = home + "/" + GameDir();
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string name = flavour_ == Flavour::kStock ? "etconfig.cfg" : "etconfig_server.cfg";
  std::ofstream out(dir + "/" + name, std::ios::binary | std::ios::trunc);
  if (!out) return;
  out << (flavour_ == Flavour::kStock ? "// generated by ET, do not modify\n"
                                      : "// generated by ET: Legacy, do not modify\n");
  for (const Cvar* cvar : cvars_.Listed()) {
    if (!(cvar->flags & kArchive)) continue;
    // Saves the waiting value, so a latched change is not lost. With com_hunkmegs at 128 and 256
    // latched, the file gets 256.
    const std::string& value = cvar->has_latched ? cvar->latched : cvar->value;
    out << "seta " << cvar->name << " \"" << value << "\"\n";
  }
}

void Server::GameFrame() {
  if (cvars_.Int("dedicated") == 2 && server_time_ >= next_heartbeat_) {
    next_heartbeat_ = server_time_ + kHeartbeatMs;
    Heartbeat("EnemyTerritory-1");
  }
  SettleWar();
  if (reconcile_) ReconcilePlayers();
  MovePlayers();
  UpdatePlayerCvars();
  if (restart_at_ && server_time_ >= *restart_at_) {
    RestartMap();
    // RestartMap has just reset the level clock and timers, so the checks below are left for the
    // next frame.
    return;
  }
  double limit = AtoF(cvars_.Value("timelimit"));
  // The limit is in minutes and may be a fraction: 0.5 gives 30000 ms. Zero means no limit, and
  // level_exited_ keeps the exit from being reported again.
  if (!level_exited_ && limit > 0 && server_time_ - level_start_ >= limit * 60000) {
    level_exited_ = true;
    Print("Exit: Timelimit hit.\n");
    intermission_end_ = server_time_ + kIntermissionMs;
  }
  if (intermission_end_ && server_time_ >= *intermission_end_) {
    intermission_end_.reset();
    // Frame has already run the buffer, so this waits for the next one. Resetting the timer first
    // queues it once.
    cbuf_.Add("vstr nextmap\n");
  }
}

// The masters get "heartbeat <name>" when a map starts, every five minutes,
// and (ET: Legacy) when a client comes or goes.
void Server::Heartbeat(const char* name) {
  for (int i = 1; i <= 5; ++i) {
    std::string cvar = "sv_master" + std::to_string(i);
    std::string value = cvars_.Value(cvar);
    if (value.empty()) continue;
    MasterAddress& master = masters_[i];
    // A name is looked up when its cvar differs from the one remembered; otherwise the stored
    // address is used again.
    if (master.name != value) {
      master.name = value;
      Printf("Resolving %s\n", value.c_str());
      std::string host_part = value;
      uint16_t port = kMasterPort;
      size_t colon = value.rfind(':');
      if (colon != std::string::npos) {
        host_part = value.substr(0, colon);
        // The stock engine's check for a port is written the wrong way
        // round, so it always uses the default port.
        if (flavour_ == Flavour::kLegacy)
          port = static_cast<uint16_t>(AtoI(value.substr(colon + 1)));
      }
      std::optional<uint32_t> ip = host_.Resolve(host_part);
      if (!ip) {
        Printf("Couldn't resolve address: %s\n", value.c_str());
        // Emptying the cvar stops a failed lookup from being repeated at the next heartbeat. The
        // remaining masters still get theirs.
        cvars_.Force(cvar, "");
        master.name.clear();
        continue;
      }
      master.address = Address{*ip, port};
      Printf("%s resolved to %s\n", value.c_str(), master.address.ToString().c_str());
    }
    Printf("Sending heartbeat to %s\n", value.c_str());
    // Four 0xff bytes mark a packet sent outside a connection in the Quake 3 network protocol.
    host_.Send(master.address, Sprintf("\xff\xff\xff\xffheartbeat %s\n", name));
  }
}

}  // namespace etsim
