/*
 * Inspects an installation on disk and turns each finding into a named result, without starting
 * the engine. Checker::Run makes one Checks object, whose methods run in a fixed order and append
 * to a shared report; a check that finds a problem records it and the next one still runs. The
 * order matters: mod and bots store the paths of the modules they found, and libraries later reads
 * them together with the engine's path. The heartbeat check is reached through config, because it
 * needs the loaded configuration. Nearly every check depends on the engine's machine, which picks
 * the loader, the module names and the library folders.
 */
#include "preflight/checker.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/syserror.h"
#include "etcfg/config.h"
#include "etserver/masters.h"
#include "preflight/elf_file.h"

namespace zarvo::preflight {

namespace {

using etserver::Arch;

// Knows just two machines, as do the helpers below: whatever is not x86-64 is treated as 32-bit
// x86.
Arch otherArch(Arch arch) { return arch == Arch::kX86_64 ? Arch::kI386 : Arch::kX86_64; }

// "32" or "64".
std::string_view bits(Arch arch) { return arch == Arch::kX86_64 ? "64" : "32"; }

// The engine that runs builds of the machine, for details that say what to
// do.
std::string_view engineFor(Arch arch) { return arch == Arch::kX86_64 ? "etlegacy64" : "etlegacy"; }

// Tidies the path as text only: "/srv/et/." and "etmain" give "/srv/et/etmain", and links are not
// resolved. An absolute `name` replaces `dir` altogether, as the path's "/" operator does.
std::string joinPath(std::string_view dir, std::string_view name) {
  return (std::filesystem::path(dir) / name).lexically_normal().string();
}

std::string baseName(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// stat(2) of the path, following links, or its error ("stat <path>: ...").
Result<struct stat> statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(errnoError(errno, fmt::format("stat {}", path)));
  return st;
}

// Any stat error counts as absent, so a file in a folder that may not be searched looks the same
// as one that is not there.
bool exists(const std::string& path) { return statPath(path).has_value(); }

bool isDir(const std::string& path) {
  Result<struct stat> st = statPath(path);
  return st && S_ISDIR(st->st_mode);
}

// The host of the game's first well-known master server, which the engine
// heartbeats when the configuration leaves sv_master1 unset.
std::string defaultMaster1() {
  // Cuts at the last colon, so "host:123" gives "host"; without a colon the text stays whole.
  std::string_view master = etserver::kDefaultMasters[0];
  return std::string(master.substr(0, master.rfind(':')));
}

// One run of the checks: the report so far and what earlier checks pass on
// to later ones (the files whose libraries are checked).
class Checks {
 public:
  // Keeps references to both arguments, so they must outlive this object.
  Checks(const Checker& checker, const etserver::Options& launch)
      : checker_(checker),
        launch_(launch),
        arch_(launch.EngineArch),
        wide_(arch_ == Arch::kX86_64),
        engine_(launch.BinaryPath()) {}

  // Moves the report out at the end, so an object is good for one run.
  Report all(const Options& options) {
    binary();
    mod();
    baseData();
    home();
    config();
    bots();
    libraries();
    if (!options.SkipPort) port();
    return std::move(report_);
  }

 private:
  // Returns void so that a check can write `return add(...)`, which records its result and ends it
  // in one statement.
  void add(std::string name, std::string_view status, std::string detail) {
    report_.results.push_back({std::move(name), std::string(status), std::move(detail)});
  }

  void binary();
  void mod();
  void baseData();
  void home();
  void config();
  void heartbeat(const etcfg::Config& config);
  void bots();
  void libraries();
  void port();
  // Reads the needed libraries of one file and adds the missing ones.
  void neededBy(const std::string& path, std::vector<std::string>& examined,
                std::vector<std::string>& missing);
  bool foundLibrary(const std::string& library) const;

  const Checker& checker_;
  const etserver::Options& launch_;
  const Arch arch_;  // the engine's machine: its binary, modules, libraries
  // Computed from arch_, so it must stay declared after it: members are initialised in the order
  // of their declaration.
  const bool wide_;  // arch_ is 64-bit
  Report report_;
  std::string engine_;  // the engine binary's path
  std::string module_;  // the mod's server module, once found
  std::string bot_;     // the bot module, once it passed
};

// Goes from the file's presence to its machine and then to the loader, and stops at the first
// failure, since each step relies on the one before.
void Checks::binary() {
  Result<struct stat> st = statPath(engine_);
  if (!st) return add("binary", kFail, st.error().message());
  // One execute bit of the three is enough, so mode 0744 passes. A link to a regular file passes
  // too, because stat follows it.
  if (!S_ISREG(st->st_mode) || (st->st_mode & 0111) == 0) {
    return add("binary", kFail, fmt::format("{} is not an executable file", engine_));
  }
  Result<ElfFile> file = ElfFile::Open(engine_);
  if (!file) return add("binary", kFail, fmt::format("{}: {}", engine_, file.error()));
  if (Status fits = file->Fits(arch_); !fits) {
    std::string detail = fmt::format("{}: {}", engine_, fits.error());
    // A build for the other machine: the engine choice is what is wrong.
    if (Arch other = otherArch(arch_); file->Fits(other)) {
      detail +=
          fmt::format(": a {}-bit build runs with --engine {}", bits(other), engineFor(other));
    }
    return add("binary", kFail, detail);
  }
  // A dynamically linked program cannot start without its loader, and the system then reports "no
  // such file" although the binary is there. Naming the loader here spares people that puzzle.
  const std::string& loader = wide_ ? checker_.Loader64 : checker_.Loader;
  if (!exists(loader)) {
    return add("binary", kFail,
               fmt::format("{} is {}-bit but {} is missing: install {}", engine_, bits(arch_),
                           loader, wide_ ? "libc6" : "libc6:i386"));
  }
  add("binary", kOk, fmt::format("{} ({})", engine_, archLabel(arch_)));
}

// Sets module_ only when the module is found. For etmain and for each failure it stays empty, and
// the libraries check then leaves the module out.
void Checks::mod() {
  const std::string& mod = launch_.Mod;
  const std::string module = launch_.Module();
  if (mod.empty()) {
    return add("mod", kFail,
               fmt::format("no mod installed in {} nor {} (a folder with {})", launch_.Home,
                           launch_.Base, module));
  }
  if (mod == "etmain") {
    return add("mod", kInfo, "no mod (fs_game etmain): vanilla game code from mp_bin.pk3");
  }
  // Collects the mod's folders with the home folder first, so a module there is taken before one
  // of the same name under the base folder.
  std::vector<std::string> folders;
  for (const std::string& root : {launch_.Home, launch_.Base}) {
    if (std::string folder = joinPath(root, mod); isDir(folder)) folders.push_back(folder);
  }
  if (folders.empty()) {
    return add("mod", kFail,
               fmt::format("{}: no folder in {} nor {}", mod, launch_.Home, launch_.Base));
  }
  for (const std::string& folder : folders) {
    if (std::string path = joinPath(folder, module); exists(path)) {
      module_ = path;
      return add("mod", kOk, fmt::format("{}: {}", mod, path));
    }
  }
  // Built for the other machine only (No Quarter and Jaymod come 32-bit
  // only): the engine cannot load it.
  const Arch other = otherArch(arch_);
  // Reached only when no folder holds the right module, so a mod that has both builds never gets
  // this message.
  for (const std::string& folder : folders) {
    if (exists(joinPath(folder, etserver::moduleName(other)))) {
      return add("mod", kFail,
                 fmt::format("{} has only {}: run the {}-bit engine (--engine {}) or install a "
                             "{}-bit build of the mod",
                             mod, etserver::moduleName(other), bits(other), engineFor(other),
                             bits(arch_)));
    }
  }
  add("mod", kFail, fmt::format("{}: {} not found in {}", mod, module, fmt::join(folders, ", ")));
}

void Checks::baseData() {
  std::string folder = joinPath(launch_.Base, "etmain");
  std::vector<std::string> missing;
  // Goes through the files in order, so the first missing one tells whether pak0.pk3 is there.
  // With pak1.pk3 and pak2.pk3 missing, the first is pak1.pk3 and a 64-bit engine gets a warning
  // only.
  for (const char* pak : {"pak0.pk3", "pak1.pk3", "pak2.pk3"}) {
    if (!exists(joinPath(folder, pak))) missing.emplace_back(pak);
  }
  // Only ET: Legacy comes 64-bit, and it starts with pak0.pk3 alone.
  if (wide_ && !missing.empty() && missing.front() != "pak0.pk3") {
    return add("etmain", kWarn,
               fmt::format("{}: missing {} (ET: Legacy starts with pak0.pk3 alone; they hold the "
                           "2.56 and 2.60 patch data)",
                           folder, fmt::join(missing, ", ")));
  }
  // Fails for a 32-bit engine with any of the three missing, and for a 64-bit one when pak0.pk3
  // is.
  if (!missing.empty()) {
    return add("etmain", kFail, fmt::format("{}: missing {}", folder, fmt::join(missing, ", ")));
  }
  if (!exists(joinPath(folder, "mp_bin.pk3"))) {
    return add("etmain", kWarn,
               fmt::format("{}: pak0-2.pk3 present, mp_bin.pk3 missing (ET 2.60b patch)", folder));
  }
  add("etmain", kOk, fmt::format("{}: pak0-2.pk3, mp_bin.pk3", folder));
}

// Writability is tried, not guessed from permission bits: a read-only
// mount, an ACL or a full disk all show here.
void Checks::home() {
  // mkostemp replaces the six X's in place, so afterwards the string holds the real file's name,
  // which unlink needs. The unique name also keeps runs at the same time from touching each
  // other's file.
  std::string pattern = joinPath(launch_.Home, ".zarvo-check-XXXXXX");
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) {
    Error err =
        errnoError(errno, fmt::format("create {}", joinPath(launch_.Home, ".zarvo-check-*")));
    return add("home", kFail, fmt::format("fs_homepath not writable: {}", err));
  }
  ::close(fd);
  // Being able to create but not to remove fails as well, and the message then names the file left
  // behind.
  if (::unlink(pattern.c_str()) != 0) {
    Error err = errnoError(errno, fmt::format("remove {}", pattern));
    return add("home", kFail, fmt::format("fs_homepath not writable: {}", err));
  }
  add("home", kOk, fmt::format("{} writable", launch_.Home));
}

void Checks::config() {
  Result<etcfg::Config> config =
      etcfg::Load(launch_.Base, launch_.Home, launch_.Mod, launch_.Config);
  if (!config) return add("config", kFail, config.error().message());
  // Shows the files that were read as one line, such as "a.cfg -> b.cfg".
  std::string chain = fmt::format("{}", fmt::join(config->Files, " -> "));
  if (!config->Missing.empty()) {
    add("config", kWarn,
        fmt::format("{}; exec'd but not on disk (maybe in a pk3): {}", chain,
                    fmt::join(config->Missing, ", ")));
  } else {
    add("config", kOk, chain);
  }
  heartbeat(*config);
}

void Checks::heartbeat(const etcfg::Config& config) {
  if (!launch_.Heartbeat) {
    return add("heartbeat", kInfo,
               "off (dedicated 1): the server never heartbeats the masters, tunsko does");
  }
  std::vector<std::string> masters;
  // Unset and empty differ for sv_master1: unset takes the engine's default, while empty means no
  // master. With sv_master1 set to "" and sv_master2 to "a", the list is "sv_master2=a".
  for (int i = 1; i <= 5; ++i) {
    std::string name = fmt::format("sv_master{}", i);
    std::optional<std::string> value = etcfg::Get(config, name);
    if (i == 1 && !value) value = defaultMaster1();
    if (value && !value->empty()) masters.push_back(name + "=" + *value);
  }
  if (masters.empty()) {
    return add("heartbeat", kWarn,
               "--heartbeat but sv_master1-5 are empty in the config: no master to heartbeat");
  }
  add("heartbeat", kInfo, fmt::format("on (dedicated 2): {}", fmt::join(masters, ", ")));
}

// Bots are optional, so a disabled or absent Omni-bot is only information. Once its folder is
// found, a module that is missing or built for the wrong machine is a failure.
void Checks::bots() {
  if (launch_.OmnibotPath.empty()) return add("omnibot", kInfo, "disabled");
  std::string folder = launch_.Omnibot();
  if (folder.empty()) {
    return add("omnibot", kInfo, fmt::format("not installed in {}: no bots", launch_.OmnibotPath));
  }
  std::string path = joinPath(folder, etserver::botModuleName(arch_));
  if (Result<struct stat> st = statPath(path); !st) {
    return add("omnibot", kFail, st.error().message());
  }
  if (Status elf = CheckArch(path, arch_); !elf) {
    return add("omnibot", kFail, fmt::format("{}: {}", path, elf.error()));
  }
  // Set only after the machine check, so the libraries check never looks into a module already
  // reported here.
  bot_ = path;
  add("omnibot", kOk, path);
}

// Found when a folder holds a file of that name built for the engine's
// machine: the loader passes over the other machine's.
bool Checks::foundLibrary(const std::string& library) const {
  const std::vector<std::string>& lib_dirs = wide_ ? checker_.LibDirs64 : checker_.LibDirs;
  // The game's base folder comes first, ahead of the system's folders for the engine's machine.
  std::vector<std::string> dirs = {launch_.Base};
  dirs.insert(dirs.end(), lib_dirs.begin(), lib_dirs.end());
  for (const std::string& dir : dirs) {
    if (CheckArch(joinPath(dir, library), arch_)) return true;
  }
  return false;
}

// Looks only at the file's own list; what those libraries need in turn is not followed.
void Checks::neededBy(const std::string& path, std::vector<std::string>& examined,
                      std::vector<std::string>& missing) {
  Result<ElfFile> file = ElfFile::Open(path);
  if (!file) return;  // not an ELF file: the binary or bots check says why
  Result<std::vector<std::string>> needed = file->Needed();
  // A file whose list cannot be read gets its own warning and is not counted as examined, and the
  // check goes on with the next file.
  if (!needed) return add("libraries", kWarn, fmt::format("{}: {}", path, needed.error()));
  examined.push_back(baseName(path));
  for (const std::string& library : *needed) {
    // The file's name goes with each library, so one that two files need is listed twice, as
    // "libx.so (a)" and "libx.so (b)".
    if (!foundLibrary(library)) missing.push_back(fmt::format("{} ({})", library, baseName(path)));
  }
}

void Checks::libraries() {
  std::vector<std::string> examined;
  std::vector<std::string> missing;
  // An empty path means that the earlier check found no usable module. The engine's path is tried
  // even when the binary check failed; neededBy skips it if it cannot be opened.
  for (const std::string* path : {&engine_, &module_, &bot_}) {
    if (!path->empty()) neededBy(*path, examined, missing);
  }
  // Missing libraries come only from examined files, so with none examined there is nothing to
  // list.
  if (examined.empty()) return add("libraries", kInfo, "no binary to check");
  if (!missing.empty()) {
    return add(
        "libraries", kFail,
        fmt::format("{}-bit libraries not found: {}", bits(arch_), fmt::join(missing, ", ")));
  }
  add("libraries", kOk,
      fmt::format("{}-bit libraries found for {}", bits(arch_), fmt::join(examined, ", ")));
}

void Checks::port() {
  // Calling an empty std::function throws, so a checker whose PortFree was cleared falls back to
  // the real bind test.
  Status free = checker_.PortFree ? checker_.PortFree(launch_.IP, launch_.Port)
                                  : PortFreeUDP(launch_.IP, launch_.Port);
  if (!free) return add("port", kFail, fmt::format("UDP {}: {}", launch_.Port, free.error()));
  add("port", kOk, fmt::format("UDP {} free", launch_.Port));
}

}  // namespace

std::vector<std::string> DefaultLibDirs() {
  return {
      "/lib/i386-linux-gnu", "/usr/lib/i386-linux-gnu", "/lib32", "/usr/lib32", "/lib", "/usr/lib"};
}

// "/lib" and "/usr/lib" are in both lists and may hold either machine's files, which is why
// foundLibrary checks the machine and not just the name.
std::vector<std::string> DefaultLibDirs64() {
  return {"/lib/x86_64-linux-gnu",
          "/usr/lib/x86_64-linux-gnu",
          "/lib64",
          "/usr/lib64",
          "/lib",
          "/usr/lib"};
}

// The state of a run lives in a temporary Checks, so the checker itself stays unchanged and runs
// do not mix.
Report Checker::Run(const Options& options, const etserver::Options& launch) const {
  return Checks(*this, launch).all(options);
}

// Only kFail becomes an error: a report of "ok", "warn" and one failed "port" gives a single line
// that starts with "port: ".
Status Report::Err() const {
  std::vector<Error> errors;
  for (const CheckResult& r : results) {
    if (r.status == kFail) errors.push_back(errorf("{}: {}", r.name, r.detail));
  }
  if (errors.empty()) return {};
  return fail(join(errors));
}

bool Report::Failed() const {
  for (const CheckResult& r : results) {
    if (r.status == kFail) return true;
  }
  return false;
}

void to_json(nlohmann::ordered_json& json, const CheckResult& result) {
  // The ordered JSON type keeps the keys in the order written here.
  json = {{"name", result.name}, {"status", result.status}, {"detail", result.detail}};
}

void to_json(nlohmann::ordered_json& json, const Report& report) {
  // Starting from an empty object drops whatever `json` held before. The results go through the
  // overload above, and a report without results gives an empty array.
  json = nlohmann::ordered_json::object();
  json["results"] = report.results;
}

}  // namespace zarvo::preflight
