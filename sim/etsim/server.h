// The simulated dedicated server: one object holds what the engine and its
// game module hold (cvars, command buffer, map, clients) and reacts to the
// four things that happen to a real one: a frame passes, stdin has text, a
// datagram arrives, a signal comes. Every output goes through the Host.
//
//   Server server(Flavour::kLegacy, host, {"+set", "net_port", "27960",
//                                          "+map", "oasis"}, "/opt/et");
//   server.Start();
//   for (;;) { ...; server.Frame(); }
//
// Its behaviour is spread over a few files by subject: server.cc (start,
// frames, maps, files), game.cc (the mod's cvars and start lines),
// commands.cc (console commands), oob.cc (UDP requests), players.cc
// (simulated clients), misbehave.cc (sim_* knobs and timers).
//
// One thread drives a Server; nothing in it is shared.
#ifndef ETSIM_SERVER_H_
#define ETSIM_SERVER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "console.h"
#include "cvars.h"
#include "host.h"
#include "rng.h"
#include "text.h"

namespace etsim {

// The version ET: Legacy reports in its status and info answers (its
// `version` cvar keeps the 2.60b text for old tools).
inline constexpr const char* kLegacyVersion = "ET Legacy 2.85-etsim linux-i386 Dec 15 2026";

enum class ClientState { kFree, kConnected, kActive };

// Teams as the game numbers them (also the codes of the `P` cvar).
enum Team { kTeamFree = 0, kTeamAxis = 1, kTeamAllies = 2, kTeamSpectator = 3 };

struct Client {
  ClientState state = ClientState::kFree;
  bool bot = false;
  bool managed = false;  // kept by sim_players/sim_bots (not sim_addplayer)
  std::string name;
  std::string guid;
  std::string address;  // "a.b.c.d:port", or "bot"
  int qport = 0;
  int rate = 25000;
  int team = kTeamSpectator;
  int player_class = 0;
  int score = 0;
  int ping = 0;
  int base_ping = 0;
  int connect_time = 0;       // server time of the connection
  int begin_at = 0;           // server time at which a connecting client enters
  std::string config_string;  // last "ClientUserinfoChanged" string printed
};

// A block of an admin system's file: "[kind]" and "key = value" lines in
// shrubbot.cfg, a record of Jaymod's databases; keys in lower case.
struct AdminBlock {
  std::string kind;
  std::vector<std::pair<std::string, std::string>> values;
  // The last value of the key; empty when none.
  std::string Get(std::string_view key) const;
};

// The whole text of a file, up to its first NUL byte.
std::optional<std::string> ReadTextFile(const std::string& path);

// A Lua module's signature as the mods write it: the SHA-1 digest of its
// text in upper-case hexadecimal.
std::string LuaSignature(std::string_view text);

class Server {
 public:
  // `args` are the program's arguments after argv[0]; `exe_dir` is the
  // folder of the binary (ET: Legacy's default fs_basepath).
  Server(Flavour flavour, Host& host, std::vector<std::string> args, std::string exe_dir);

  // Runs the engine's start: banner, configuration files, UDP socket and
  // the command line's commands (a "map" among them loads the map).
  void Start();
  // One server frame: time passes, the command buffer runs, the game and
  // the simulated players move, heartbeats go out.
  void Frame();
  // The text of one read() of standard input; the engine drops its last
  // byte (meant to be the newline). End of input is an empty text.
  void ConsoleInput(std::string_view chunk);
  // How many bytes one read of standard input takes.
  size_t ConsoleReadSize() const { return flavour_ == Flavour::kStock ? 256 : 512; }
  bool ReadingConsole() const { return stdin_active_; }
  // One datagram from `from`.
  void Packet(const Address& from, std::string_view data);
  // SIGTERM, SIGINT or SIGHUP arrived (the handler's work).
  void Signal(int signal);
  // Sends delayed answers and fires the timed misbehaviours that are due.
  void RunTimers();
  // When RunTimers next has work, in Host::NowMs time (or nothing).
  std::optional<int64_t> NextTimerMs() const;

  static constexpr int kFrameMs = 50;

  // For tests.
  const CvarTable& cvars() const { return cvars_; }
  const std::vector<Client>& clients() const { return clients_; }
  bool MapRunning() const { return map_running_; }
  int ServerTime() const { return server_time_; }
  void Execute(std::string_view text);  // adds text to the command buffer and runs it

 private:
  // server.cc
  void RegisterEngineCvars();
  void PrintBanner();
  void OpenSocket();
  void RunStartupSets(const std::vector<std::string>& lines);
  void RunCommandBuffer();
  void ExecuteLine(const std::string& line);
  std::vector<std::string> SearchDirs() const;
  std::optional<std::string> FindFile(const std::string& name) const;
  bool MapExists(const std::string& map) const;
  void SpawnServer(const std::string& map);
  void RestartMap();
  void ShutdownGame(const std::string& reason);
  void Quit();
  void WriteArchive();
  void GameFrame();
  void Heartbeat(const char* name);
  std::string GameDir() const;
  void Print(std::string_view text) {
    if (!exited_) console_.Print(text);
  }
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // game.cc: the game module's part (mod cvars, game start lines).
  void InitGame();
  std::string ModName() const;
  bool OmnibotRunning() const;

  // lua.cc: the modules the mod's Lua API loads at each game start.
  bool HasLua() const;
  void LuaInit();
  void CmdLuaStatus();

  // extras.cc: Omni-bot's "bot" command and Jaymod's wars.
  void CmdBot(const std::vector<std::string>& argv);
  void CmdJaymodWar(const std::vector<std::string>& argv);
  void CmdAdminKick(const std::vector<std::string>& argv);
  void SettleWar();

  // admin.cc: No Quarter's shrubbot and Jaymod's admin system.
  struct AdminUser {
    std::string name;
    int level = 0;
  };
  bool HasAdminSystem() const;
  std::string AdminFile(std::string_view name) const;
  void AdminInit();
  int AdminLoadShrubbot();
  void AdminSaveShrubbot();
  int AdminLoadUsers();
  void AdminSaveUsers();
  int AdminLevelOf(const Client& client) const;
  bool RunAdminCommand(const std::vector<std::string>& argv);

  // commands.cc
  void RunCommand(const std::vector<std::string>& argv);
  bool RunCvarCommand(const std::vector<std::string>& argv);
  bool RunGameCommand(const std::vector<std::string>& argv);
  void CmdSet(const std::vector<std::string>& argv);
  void CmdReset(const std::vector<std::string>& argv);
  void CmdCvarList(const std::vector<std::string>& argv);
  void CmdExec(const std::vector<std::string>& argv);
  void CmdVstr(const std::vector<std::string>& argv);
  void CmdMap(const std::vector<std::string>& argv);
  void CmdStatus();
  void CmdKick(const std::vector<std::string>& argv);
  // The IP filter (ipfilter.cc).
  struct IPFilter {
    std::array<uint8_t, 4> value{};
    std::array<uint8_t, 4> mask{};
    bool free = false;  // removed; the next addip takes the place
  };
  bool ParseFilter(const std::string& text, IPFilter& out);
  static std::string FilterText(const IPFilter& f);
  void WriteIPBans();
  void AddIPFilter(const std::string& text);
  void ProcessIPBans();
  void CmdAddIP(const std::vector<std::string>& argv);
  void CmdRemoveIP(const std::vector<std::string>& argv);
  bool IPBanned(const std::string& address) const;
  // Whether a kick keeps this address (its host part) or GUID out now.
  bool TempBanned(const std::string& address, const std::string& guid) const;
  void CmdClientKick(const std::vector<std::string>& argv);
  // Drops the player in `slot` with "player kicked", keeping it out for the
  // timeout of a kick's words (argv[2]).
  void KickSlot(int slot, const std::vector<std::string>& argv);
  void PrintCvar(const Cvar& cvar);
  void ReportSet(std::string_view name, SetResult result);
  void SimPlayerCommand(const std::vector<std::string>& argv);
  void SimPlayerSay(const std::vector<std::string>& argv);

  // oob.cc
  void AnswerStatus(const Address& from, const std::vector<std::string>& argv);
  void AnswerInfo(const Address& from, const std::vector<std::string>& argv);
  void AnswerRcon(const Address& from, const std::string& line,
                  const std::vector<std::string>& argv);
  bool ChallengeOk(const std::vector<std::string>& argv) const;
  bool RateLimited(const Address& from);
  bool QueryLimited(const Address& from);
  void Reply(const Address& to, const std::string& payload);
  std::string ServerInfo();

  // players.cc
  int Connect(bool bot, bool managed, std::string name, std::string address, std::string guid);
  void Disconnect(int slot, const char* reason);
  void PrintConnect(int slot, bool first_time);
  void PrintUserinfoChanged(int slot);
  void Begin(int slot);
  void ReconnectAll(bool restart);
  void ReconcilePlayers();
  void MovePlayers();
  void UpdatePlayerCvars();
  std::string Userinfo(const Client& client) const;
  std::string ConfigString(const Client& client) const;
  std::string PickName(bool bot);
  int FreeSlot() const;
  int PickTeam() const;
  int CountManaged(bool bot) const;
  int BotTarget() const;

  // misbehave.cc
  void RegisterSimCvars();
  void ApplySimKnobs();
  void EchoToPlayers(const std::vector<std::string>& argv);
  void Flood(int lines);
  void Crash();
  void Exit(int status);

  Flavour flavour_;
  Host& host_;
  std::vector<std::string> args_;
  std::string exe_dir_;
  CvarTable cvars_;
  Console console_;
  CommandBuffer cbuf_;
  Rng rng_;

  int64_t start_ms_ = 0;
  int64_t last_frame_ms_ = 0;
  int server_time_ = 0;
  bool stdin_active_ = true;
  int wait_frames_ = 0;
  bool game_cvars_registered_ = false;

  bool map_running_ = false;
  int level_start_ = 0;
  bool level_exited_ = false;
  std::optional<int> intermission_end_;
  std::optional<int> restart_at_;
  int next_heartbeat_ = 0;
  int next_score_tick_ = 0;
  int next_churn_ = 0;
  bool reconcile_ = false;
  std::string war_off_;                      // a Jaymod war the next frame turns off
  std::set<int> admin_levels_;               // the levels the admin system defines
  std::map<std::string, AdminUser> admins_;  // by GUID in upper case
  std::vector<AdminBlock> shrubbot_other_;   // shrubbot.cfg's blocks but admins
  std::vector<Client> clients_;
  std::map<std::string, int> challenges_;  // ET: Legacy's challenge entries by address
  std::vector<IPFilter> ip_filters_;
  struct LuaModule {
    std::string file;
    std::string signature;
  };
  std::vector<LuaModule> lua_loaded_;  // by the last game start

  // Remote console pacing: the stock engine's single 500 ms gate, and ET:
  // Legacy's leaky buckets (sv_protect).
  struct Bucket {
    int64_t last = 0;
    int burst = 0;
  };
  bool Leak(Bucket& bucket, int burst, int period_ms);
  std::optional<int64_t> last_rcon_ms_;
  // What kicks keep out (hosts of addresses and GUIDs), until a host time
  // in milliseconds; "cleartempbans" forgets them.
  std::map<std::string, int64_t> temp_bans_;
  std::map<uint32_t, Bucket> buckets_;         // by address
  std::map<uint32_t, Bucket> subnet_buckets_;  // by /24
  Bucket bad_rcon_bucket_;
  Bucket outbound_bucket_;

  struct PendingSend {
    int64_t due = 0;
    Address to;
    std::string bytes;
    bool stray = false;
  };
  std::deque<PendingSend> pending_;
  int strays_due_ = 0;  // stray datagrams to send before the next answer
  bool exited_ = false;
  struct MasterAddress {
    std::string name;  // the sv_masterN value it was resolved from
    Address address;
  };
  std::map<int, MasterAddress> masters_;
  std::optional<int64_t> crash_at_;
  std::map<std::string, std::string> knob_values_;
  std::vector<std::string> echoes_;  // sim_echo_players lines of a remote command
};

}  // namespace etsim

#endif  // ETSIM_SERVER_H_
