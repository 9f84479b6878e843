/*
 * Turns the kept record into a configuration the engine can execute and reads it back, with the
 * file as the only state. Saving encodes the whole record, creates the folder and replaces the
 * file; loading decodes it line by line, and whatever isn't a known "set" line is taken for the
 * rotation. Encoder and decoder must therefore change together: a cvar written by one and unknown
 * to the other would come back as a rotation line.
 */
#include "control/kept_file.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include "base/atomic_file.h"
#include "base/syserror.h"
#include "base/text.h"
#include "control/mods.h"
#include "etcfg/commands.h"

namespace zarvo::control {
namespace {

// Told to every reader of the file, at its top.
constexpr std::string_view kHeader =
    "// Written by zarvo (Game and Players pages): the server's name, its message of the day,\n"
    "// its download server, the players in god mode, zarvo's Lua modules, the kept settings and "
    "the game type's\n"
    "// rotation, exec'd after the server's config at every launch. zarvo rewrites it: edit the "
    "server's config\n"
    "// instead, and remove a line here (or the file) to get the config's back.\n";

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view w : fields(text)) out.emplace_back(w);
  return out;
}

// The quotes keep a value with blanks, or an empty one, a single argument, so that setLine finds
// exactly three words.
void set(std::string& out, std::string_view cvar, std::string_view value) {
  out += fmt::format("set {} \"{}\"\n", cvar, value);
}

// The lower-case cvar name and the value of a line that is one command
// "set <name> <value>" ("set" in any case); nullopt for any other line.
std::optional<std::pair<std::string, std::string>> setLine(
    const std::vector<etcfg::Command>& cmds) {
  // A line that parses to two commands is no "set" line even if both are sets; it stays whole as a
  // rotation line.
  if (cmds.size() != 1 || cmds[0].size() != 3 || toLower(cmds[0][0]) != "set") return std::nullopt;
  return std::pair{toLower(cmds[0][1]), cmds[0][2]};
}

// Stores a "set" line's value in its field; false when the name is none of
// the file's cvars.
bool store(Kept& kept, const std::string& name, const std::string& value) {
  // Names arrive in lower case from setLine, so the comparisons here are in lower case even where
  // encodeKept writes capitals.
  if (name == "sv_hostname") {
    kept.Name = value;
  } else if (name == "zarvo_gods") {
    kept.Gods = words(value);
  } else if (name == "sv_wwwbaseurl") {
    kept.Download = value;
  } else if (name == "sv_wwwdownload") {
    // follows from the download address
  } else if (name == "lua_modules") {
    kept.LuaModules = value;
    // Set even for an empty value, which means an emptied list and not an absent one.
    kept.LuaKept = true;
  } else if (name == "lua_allowedmodules") {
    kept.LuaAllowed = value;
  } else if (name == "zarvo_modules_off") {
    kept.ModulesOff = words(value);
  } else if (name.size() == 12 && name.starts_with("server_motd") && name[11] >= '0' &&
             name[11] < '0' + static_cast<int>(kMotdLines)) {
    // The first line found creates all six; those the file lacks stay empty. The name's twelfth
    // character is the index, 0 to 5.
    if (!kept.Motd) kept.Motd.emplace();
    (*kept.Motd)[name[11] - '0'] = value;
  } else if (keptSetting(name)) {
    kept.Settings[name] = value;
  } else {
    return false;
  }
  return true;
}

// Creates `dir` and its missing parents with mode 0755 (less the umask).
Status makeFolders(const std::string& dir) {
  // Makes each prefix that ends at a slash or at the end: "/a/b" gives "/a", then "/a/b". Starting
  // at 1 skips the empty prefix before a leading slash.
  for (size_t end = 1; end <= dir.size(); ++end) {
    if (end < dir.size() && dir[end] != '/') continue;
    std::string prefix = dir.substr(0, end);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return fail(errnoError(errno, fmt::format("mkdir {}", prefix)));
    }
  }
  return {};
}

}  // namespace

std::string encodeKept(const Kept& kept) {
  std::string out(kHeader);
  if (!kept.Name.empty()) set(out, "sv_hostname", kept.Name);
  if (kept.Motd) {
    for (size_t i = 0; i < kMotdLines; ++i)
      set(out, fmt::format("server_motd{}", i), (*kept.Motd)[i]);
  }
  if (kept.Download) {
    set(out, "sv_wwwBaseURL", *kept.Download);
    out += fmt::format("set sv_wwwDownload \"{}\"\n", kept.Download->empty() ? 0 : 1);
  }
  if (!kept.Gods.empty()) set(out, "zarvo_gods", join(kept.Gods));
  for (const auto& [cvar, value] : kept.Settings)
    set(out, toLower(cvar), value);  // map: byte order
  if (!kept.ModulesOff.empty()) set(out, "zarvo_modules_off", join(kept.ModulesOff));
  if (!kept.LuaAllowed.empty()) set(out, "lua_allowedModules", kept.LuaAllowed);
  // Tests the flag and not the text, so that an empty list is written and clears the configured
  // one.
  if (kept.LuaKept) set(out, "lua_modules", kept.LuaModules);
  // Changes of the message of the day and the Lua modules take effect only
  // at a map start; a rotation starts its own map.
  if ((kept.Motd || kept.LuaKept || !kept.LuaAllowed.empty()) && kept.Rotation.empty()) {
    out += "wait 2\nmap_restart 0\n";
  }
  // Last, so that every cvar is set before the rotation starts its map.
  for (const std::string& line : kept.Rotation) out += line + "\n";
  return out;
}

Kept decodeKept(std::string_view text) {
  Kept kept;
  for (std::string_view raw : splitLines(text)) {
    std::string_view line = trimSpace(raw);
    std::vector<etcfg::Command> cmds = etcfg::Commands(line);
    if (cmds.empty()) continue;
    auto set_line = setLine(cmds);
    if (set_line && store(kept, set_line->first, set_line->second)) continue;
    // The restart encodeKept adds must be dropped: read as rotation, it would make Rotation
    // non-empty and be saved as the server's own.
    if (line == "wait 2" || line == "map_restart 0") continue;
    kept.Rotation.emplace_back(line);
  }
  return kept;
}

std::string KeptFile::Exec() const {
  size_t slash = path_.rfind('/');
  return "exec " + (slash == std::string::npos ? path_ : path_.substr(slash + 1));
}

Result<Kept> KeptFile::Load() const {
  Result<std::string> text = readFile(path_);
  if (!text) {
    if (is(text.error(), ErrNotExist)) return Kept{};
    return fail(std::move(text).error());
  }
  return decodeKept(*text);
}

Status KeptFile::Save(const Kept& kept) {
  std::string text = encodeKept(kept);
  size_t slash = path_.rfind('/');
  // A bare file name or a file directly under the root has no folder to create.
  if (slash != std::string::npos && slash > 0) {
    if (Status s = makeFolders(path_.substr(0, slash)); !s) return s;
  }
  return writeFileAtomic(path_, text, 0644, ".kept-");
}

Status KeptFile::Ensure() {
  struct stat st;
  // lstat doesn't follow links, so a link whose target is missing counts as present and isn't
  // replaced.
  if (::lstat(path_.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return fail(errnoError(errno, fmt::format("stat {}", path_)));
  return Save(Kept{});
}

}  // namespace zarvo::control
