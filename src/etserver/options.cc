/*
 * Turns launch options into the engine's argument list and derives paths, module names and the
 * query address from the same fields. Args() depends on order: fixed cvars, Extra, the config
 * file, Sets and then the kept file. Apart from one lstat for an optional bot folder, the results
 * depend on the option values alone.
 */
#include "etserver/options.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/text.h"

namespace zarvo::etserver {

namespace {

void addSet(std::vector<std::string>& args, std::string_view name, std::string_view value) {
  args.emplace_back("+set");
  args.emplace_back(name);
  args.emplace_back(value);
}

std::string joinPath(std::string_view a, std::string_view b) {
  // Cleans the path as text, without touching the disk: "/opt/et" and "./bin/../etded" give
  // "/opt/et/etded". An absolute `b` replaces `a`.
  return (std::filesystem::path(a) / std::filesystem::path(b)).lexically_normal().string();
}

bool exists(const std::string& path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts even when its target is gone.
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string_view archName(Arch arch) { return arch == Arch::kX86_64 ? "x86_64" : "i386"; }

std::string moduleName(Arch arch) { return fmt::format("qagame.mp.{}.so", archName(arch)); }

std::string botModuleName(Arch arch) {
  return arch == Arch::kX86_64 ? "omnibot_et.x86_64.so" : "omnibot_et.so";
}

std::vector<std::string> Options::Args() const {
  std::vector<std::string> args;
  addSet(args, "dedicated", dedicated());
  addSet(args, "fs_basepath", Base);
  addSet(args, "fs_homepath", Home);
  // Passed even when Mod is empty, unlike net_ip, which is left out when empty.
  addSet(args, "fs_game", Mod);
  if (!IP.empty()) addSet(args, "net_ip", IP);
  addSet(args, "net_port", std::to_string(Port));
  addSet(args, "com_hunkmegs", std::to_string(HunkMegs));
  addSet(args, "com_zonemegs", std::to_string(ZoneMegs));
  addSet(args, "sv_punkbuster", PunkBuster ? "1" : "0");
  // Asked once, so the enable flag and the path below come from the same look at the disk.
  std::string omnibot = Omnibot();
  addSet(args, "omnibot_enable", omnibot.empty() ? "0" : "1");
  if (!omnibot.empty()) addSet(args, "omnibot_path", omnibot);
  addSet(args, "ttycon", "0");
  args.insert(args.end(), Extra.begin(), Extra.end());
  args.emplace_back("+exec");
  args.push_back(Config);
  // Comes after Config but before Sets, so an entry in Sets for the same cvar follows it.
  if (!Heartbeat) addSet(args, "sv_lanForceRate", "0");
  for (const Set& set : Sets) addSet(args, set.Name, set.Value);
  if (!Kept.empty()) {
    args.emplace_back("+exec");
    args.push_back(Kept);
  }
  return args;
}

std::string Options::BinaryPath() const {
  if (Binary.starts_with("/")) return Binary;
  return joinPath(Base, Binary);
}

std::string Options::KeptPath() const {
  if (Kept.empty()) return "";
  // Always below etmain, whatever Mod is.
  return joinPath(joinPath(Home, "etmain"), Kept);
}

std::string Options::Omnibot() const {
  if (OmnibotPath.empty()) return "";
  // Without the optional flag the folder is taken as given, with no look at the disk.
  if (!OmnibotOptional) return OmnibotPath;
  return exists(joinPath(OmnibotPath, botModuleName(EngineArch))) ? OmnibotPath : "";
}

std::string Options::QueryAddr() const {
  std::string host = IP;
  if (host.empty() || host == "0.0.0.0") host = "127.0.0.1";
  // Only an IPv6 address holds a colon, and brackets keep it apart from the port: "::1" becomes
  // "[::1]:27960".
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  return fmt::format("{}:{}", host, Port);
}

std::string Options::dedicated() const { return Heartbeat ? "2" : "1"; }

Result<Set> ParseSet(std::string_view text) {
  size_t eq = text.find('=');
  // A missing "=" yields an empty name, so the single check below covers it and `eq + 1` is used
  // only when "=" was found.
  std::string_view name = eq == std::string_view::npos ? "" : trimSpace(text.substr(0, eq));
  if (name.empty() || name.find_first_of(" \t\"") != std::string_view::npos) {
    return failf("{:?}: want cvar=value", text);
  }
  return Set{std::string(name), std::string(text.substr(eq + 1))};
}

}  // namespace zarvo::etserver
