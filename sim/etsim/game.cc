// The game module's part of the simulated server: the cvars a mod
// registers when it starts and the lines it prints then.
#include <filesystem>

#include "server.h"

namespace etsim {

namespace {

// Only goes into a start line that InitGame prints; nothing here reads it from the library file.
constexpr const char* kOmnibotVersion = "0.88";

// One row of the table below. The pointers refer to string literals, which live as long as the
// program; flags is a bitwise OR of cvar flags, 0 when none applies.
struct GameCvar {
  const char* name;
  const char* value;
  uint32_t flags;
};

// What every mod registers (the common ground of etmain and its heirs).
constexpr GameCvar kGameCvars[] = {
    {"g_gametype", "4", kServerinfo | kLatch},
    {"g_password", "", kUserinfo},
    {"g_needpass", "0", kServerinfo | kRom},
    {"g_banIPs", "", kArchive},
    {"g_filterBan", "1", kArchive},
    {"g_motd", "", 0},
    {"g_log", "etserver.log", kArchive},
    {"g_warmup", "60", kArchive},
    {"g_doWarmup", "0", kArchive},
    {"g_allowVote", "1", kArchive},
    {"g_complaintlimit", "6", kArchive},
    {"g_teamForceBalance", "1", kArchive},
    {"g_inactivity", "0", 0},
    {"timelimit", "0", kServerinfo | kArchive},
    {"g_friendlyFire", "1", kServerinfo | kArchive},
    {"g_antilag", "1", kServerinfo | kArchive},
    {"g_maxlives", "0", kServerinfo | kArchive | kLatch},
    {"g_alliedmaxlives", "0", kServerinfo | kLatch},
    {"g_axismaxlives", "0", kServerinfo | kLatch},
    {"g_maxlivesRespawnPenalty", "0", kServerinfo | kArchive | kLatch},
    {"g_heavyWeaponRestriction", "100", kServerinfo | kArchive},
    {"g_balancedteams", "0", kServerinfo | kArchive},
    {"g_minGameClients", "8", kServerinfo},
    {"g_maxGameClients", "0", kServerinfo | kLatch | kArchive},
    {"g_voteFlags", "0", kServerinfo | kRom},
    {"g_redlimbotime", "30000", kServerinfo | kLatch},
    {"g_bluelimbotime", "30000", kServerinfo | kLatch},
    {"g_medicChargeTime", "45000", kServerinfo | kLatch},
    {"g_engineerChargeTime", "30000", kServerinfo | kLatch},
    {"g_fieldopsChargeTime", "40000", kServerinfo | kLatch},
    {"g_soldierChargeTime", "20000", kServerinfo | kLatch},
    {"g_covertopsChargeTime", "30000", kServerinfo | kLatch},
    {"P", "", kServerinfo | kRom},
    {"g_gravity", "800", 0},
    {"g_speed", "320", 0},
    {"g_knockback", "1000", 0},
    {"server_motd0", " ^NEnemy Territory ^7MOTD ", 0},
    {"server_motd1", "", 0},
    {"server_motd2", "", 0},
    {"server_motd3", "", 0},
    {"server_motd4", "", 0},
    {"server_motd5", "", 0},
};

// The legacy mod's default configuration ("defaultpublic") sets these at
// every map start, warm-up's end included.
constexpr const char* kDefaultPublic =
    "set g_gravity 800\nset g_speed 320\nset g_knockback 1000\nset g_friendlyFire 1\n";

// Passing an error_code keeps the check from throwing when the path cannot be examined, so such a
// failure counts as absent.
bool Exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

}  // namespace

// The game directory doubles as the mod's identity. Callers compare it exactly, so case matters in
// names such as "legacy" and "nq".
std::string Server::ModName() const { return GameDir(); }

// Worked out afresh from the cvars and the disk on each call, with no stored state, so the answer
// can change between calls. Only the value 1 enables the bot, 2 does not, and the disk is looked
// at last, after the cheaper tests pass.
bool Server::OmnibotRunning() const {
  return ModName() != "etmain" && cvars_.Int("omnibot_enable") == 1 &&
         Exists(cvars_.Value("omnibot_path") + "/omnibot_et.so");
}

// G_InitGame: registration of the mod's cvars, then its start lines.
void Server::InitGame() {
  const std::string mod = ModName();
  // The assignment makes the value follow the current mod even if Register hands back a cvar that
  // already held another name.
  cvars_.Register("gamename", mod.c_str(), kServerinfo | kRom).value = mod;
  // The date depends on the engine flavour, not on the mod.
  cvars_.Register("gamedate", flavour_ == Flavour::kStock ? "May  8 2006" : "Dec 15 2026", kRom);
  // Has to come before ProcessIPBans below, which rebuilds the filter from g_banIPs.
  for (const GameCvar& cvar : kGameCvars) cvars_.Register(cvar.name, cvar.value, cvar.flags);
  // Registered before the omnibot_enable test further down; the default "0" leaves the bot off,
  // and then no Omni-bot line is printed.
  if (mod != "etmain") {
    cvars_.Register("omnibot_enable", "0", kArchive | kLatch);
    cvars_.Register("omnibot_path", "", kArchive | kLatch);
    cvars_.Register("omnibot_flags", "0", kArchive | kLatch);
  }
  // A mod with a name outside these branches keeps just the cvars registered above, plus the Lua
  // pair if HasLua accepts it.
  if (mod == "legacy") {
    cvars_.Register("voteFlags", "0", kTemp | kRom | kServerinfo);
    cvars_.Register("g_oss", "0", kServerinfo | kRom);
    cvars_.Register("omnibot_playing", "0", kServerinfo | kRom);
    cvars_.Register("mod_url", "www.etlegacy.com", kServerinfo | kRom);
    cvars_.Register("mod_version", "2.85-etsim", kServerinfo | kRom);
    // Read again at the end of this method, so with this default the built-in configuration is
    // queued.
    cvars_.Register("g_customConfig", "defaultpublic", kArchive);
  } else if (mod == "nq") {
    cvars_.Register("mod_version", "1.3.0", kServerinfo | kRom);
    cvars_.Register("nq_war", "0", kArchive);
    cvars_.Register("g_doubleJump", "0", kArchive);
    cvars_.Register("g_doubleJumpHeight", "1.4", kArchive);
  } else if (mod == "jaymod") {
    cvars_.Register("mod_version", "2.2.0", kServerinfo | kRom);
    cvars_.Register("g_misc", "0", kArchive);
    cvars_.Register("g_panzerwar", "0", 0);
    cvars_.Register("g_sniperwar", "0", 0);
  }

  // LuaInit reads both values, so they are registered before it runs.
  if (HasLua()) {
    cvars_.Register("lua_modules", "", 0);
    cvars_.Register("lua_allowedModules", "", 0);
  }

  Print("------- Game Initialization -------\n");
  // Works from its own copy of g_banIPs, because each entry it adds writes the cvar back. With two
  // entries stored, the cvar briefly holds just the first, then both again.
  ProcessIPBans();
  AdminInit();
  Printf("gamename: %s\n", cvars_.Value("gamename").c_str());
  Printf("gamedate: %s\n", cvars_.Value("gamedate").c_str());
  // Tests the cvar without the file, so that an enabled bot with no library prints the failure
  // lines, while a disabled one prints nothing.
  if (mod != "etmain" && cvars_.Int("omnibot_enable") == 1) {
    if (OmnibotRunning()) {
      Print("Omni-bot: ^2Omni-bot Loaded Successfully\n");
      Printf("^2Omni-bot %s initialized in 0.52 seconds.\n", kOmnibotVersion);
      Print("^2Omni-Bot Initialization completed in 0.52 seconds\n");
    } else {
      Printf("Omni-bot: ^1Unable to load %s/omnibot_et.so\n", cvars_.Value("omnibot_path").c_str());
      Print("^1Unable to Initialize Omni-Bot\n");
    }
  }
  // Comes after the Omni-bot lines and before the legacy completion line, which fixes the order of
  // the console output.
  if (HasLua()) LuaInit();
  if (mod == "legacy") {
    Print("Game Initialization completed in 0.13 seconds\n");
    // The mod's configuration goes through the command buffer.
    if (EqualsIgnoreCase(cvars_.Value("g_customConfig"), "defaultpublic")) {
      Print("Loading config: defaultpublic\n");
      // A false result is only reported; the game start still completes.
      if (!cbuf_.Add(kDefaultPublic)) Print("Cbuf_AddText: overflow\n");
    }
  }
}

}  // namespace etsim
