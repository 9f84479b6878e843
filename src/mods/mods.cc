/*
 * Finds the installed mods under two root folders, picks one by preference and keeps a chosen name
 * in a file. Discover returns a list sorted by name, and Pick depends on that order for its
 * fallbacks. Choice stores just the name and does not check that such a mod exists.
 */
#include "mods/mods.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zarvo::mods {

namespace {

constexpr size_t kMaxDescriptionLine = 64 * 1024;

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the entry itself (not what a link points at) is a folder.
bool isRealFolder(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The first line that is not blank, trimmed. A line longer than 64 KiB
// before it gives up, as does a missing or unreadable file.
std::string description(const std::string& dir) {
  std::ifstream in(dir + "/description.txt", std::ios::binary);
  if (!in) return "";
  std::string line;
  while (true) {
    line.clear();
    char c;
    // Reads by character so that an endless line is dropped at the limit instead of filling
    // memory.
    while (in.get(c) && c != '\n') {
      if (line.size() >= kMaxDescriptionLine) return "";
      line += c;
    }
    std::string_view t = trimSpace(line);
    if (!t.empty()) return std::string(t);
    // Tested after the text, so a last line without a line feed still counts.
    if (!in) return "";
  }
}

// Entries of a folder in directory order; empty when it cannot be read.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

}  // namespace

bool Mod::Has(std::string_view module) const {
  return std::ranges::find(Modules, module) != Modules.end();
}

std::vector<Mod> Discover(const std::string& base, const std::string& home) {
  std::vector<Mod> found;
  std::set<std::string> seen;
  // home comes first, so a mod present in both roots is taken from there.
  for (const std::string& root : {home, base}) {
    for (const std::string& name : entries(root)) {
      std::string dir = root + "/" + name;
      if (name == "etmain" || seen.contains(name) || !isRealFolder(dir)) continue;
      std::vector<std::string> modules;
      for (std::string_view module : kModules) {
        if (isRegularFile(dir + "/" + std::string(module))) modules.emplace_back(module);
      }
      if (modules.empty()) continue;
      // Marked only once a module was found: a folder in home without modules does not hide the
      // mod of the same name in base.
      seen.insert(name);
      found.push_back(Mod{name, dir, description(dir), std::move(modules)});
    }
  }
  std::sort(found.begin(), found.end(), [](const Mod& a, const Mod& b) { return a.Name < b.Name; });
  return found;
}

std::string Pick(std::string_view chosen, std::string_view preferred, const std::vector<Mod>& mods,
                 std::string_view module) {
  // A name that is not installed falls through to the next: with nothing chosen, "nq" preferred
  // and only jaymod and legacy installed, the result is "legacy".
  for (std::string_view candidate : {chosen, preferred, std::string_view("legacy")}) {
    if (candidate.empty()) continue;
    for (const Mod& mod : mods) {
      if (mod.Name == candidate) return mod.Name;
    }
  }
  // Next comes the first mod by name that has the module, then the first mod of all, and an empty
  // string when there are none.
  for (const Mod& mod : mods) {
    if (mod.Has(module)) return mod.Name;
  }
  return mods.empty() ? "" : mods.front().Name;
}

Result<std::string> Choice::Load() const {
  Result<std::string> text = readFile(Path);
  if (!text) {
    // A missing file means that nothing was chosen yet; other read errors go to the caller.
    if (is(text.error(), ErrNotExist)) return std::string();
    return fail(text.error());
  }
  return std::string(trimSpace(*text));
}

Status Choice::Save(std::string_view name) const {
  // Load trims the line feed off again.
  return writeFileAtomic(Path, std::string(name) + "\n", 0644, ".mod-");
}

}  // namespace zarvo::mods
