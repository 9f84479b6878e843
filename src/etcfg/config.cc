/*
 * Loads a game configuration by finding the named file in the search folders and running its
 * commands. Loader::execute reads one file and hands each command to run, which stores cvars or,
 * for an exec, goes through exec back into execute one level deeper. The counts of files and bytes
 * cover the whole load, so nested files share one budget. An exec target that is not found is only
 * noted, while a read error or a passed limit ends the load.
 */
#include "etcfg/config.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/syserror.h"
#include "base/text.h"
#include "etcfg/commands.h"

namespace zarvo::etcfg {

namespace {

// dir and name joined and cleaned; a leading "/" of name does not make it
// absolute, as in the engine, which always looks under its folders.
std::string joinPath(std::string_view dir, std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  // Joining with an absolute right side would drop dir entirely, hence the stripping above.
  // "/srv/et/" and "/etmain" give "/srv/et/etmain".
  std::string joined =
      (std::filesystem::path(dir) / std::filesystem::path(name)).lexically_normal().string();
  // Normalizing keeps a trailing slash; it is cut here, except for the root "/" itself.
  if (joined.size() > 1 && joined.back() == '/') joined.pop_back();
  return joined;
}

bool isRegularFile(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts too.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The whole file, or an error when it cannot be read or is longer than
// `limit` bytes (then the error is `too_long`).
Result<std::string> readCapped(const std::string& path, size_t limit, const Error& too_long) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errnoError(errno, fmt::format("open {}", path)));
  std::string text;
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may change errno.
      int err = errno;
      ::close(fd);
      return fail(errnoError(err, fmt::format("read {}", path)));
    }
    if (n == 0) break;
    // Tested before appending, so text never exceeds the limit; a file of exactly `limit` bytes
    // passes.
    if (text.size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      return fail(too_long);
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// "exec" names without an extension get ".cfg", as the engine does.
std::string withExtension(std::string_view name) {
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  // A dot counts only after the last slash: "conf.d/bots" becomes "conf.d/bots.cfg", while
  // "bots.txt" stays as it is.
  bool has_ext = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
  return has_ext ? std::string(name) : std::string(name) + ".cfg";
}

bool isSetCommand(std::string_view word) {
  return word == "set" || word == "seta" || word == "setl" || word == "sets" || word == "setu";
}

// Puts one blank between words, so an unquoted value a, two blanks, b becomes "a b"; blanks inside
// quotes are part of a word and survive.
std::string joinWords(const Command& words, size_t from) {
  std::string value;
  for (size_t i = from; i < words.size(); ++i) {
    if (i > from) value += ' ';
    value += words[i];
  }
  return value;
}

// One load: the config being filled and the work done so far.
class Loader {
 public:
  explicit Loader(SearchPath search) : search_(std::move(search)) {}

  // Runs the file at `path` as a nested exec of the given depth.
  Status execute(const std::string& path, int depth);
  // Moves the config out, so call it once, after the last execute.
  Config take() { return std::move(config_); }

 private:
  Status run(const Command& words, const std::string& path, int depth);
  Status exec(std::string_view name, int depth);

  SearchPath search_;
  Config config_;
  int files_ = 0;
  size_t bytes_ = 0;
};

Status Loader::execute(const std::string& path, int depth) {
  // Together with the file count this ends a file that execs itself with an error instead of
  // endless recursion.
  if (depth > kMaxDepth) return failf("{}: exec nested more than {} levels", path, kMaxDepth);
  if (files_ >= kMaxFiles) return failf("{}: more than {} files executed", path, kMaxFiles);
  Error too_long = errorf("{}: configuration text over {} bytes in all", path, kMaxBytes);
  // The remainder cannot wrap below zero, since every earlier read was held to what was left then.
  Result<std::string> text = readCapped(path, kMaxBytes - bytes_, too_long);
  if (!text) return fail(text.error());
  ++files_;
  bytes_ += text->size();
  // Recorded before its commands run, so a file precedes those it execs; one executed twice is
  // listed twice.
  config_.Files.push_back(path);
  CommandReader reader(*text);
  Command words;
  while (reader.Next(words)) {
    // A nested exec finishes before the next command is read, so a later set here overrides what
    // the nested file set.
    if (Status s = run(words, path, depth); !s) return s;
  }
  return {};
}

// Command and cvar names compare in ASCII lower case, as in the engine.
Status Loader::run(const Command& words, const std::string& path, int depth) {
  std::string command = toLower(words[0]);
  if (command == "exec" && words.size() >= 2) return exec(words[1], depth);
  if (isSetCommand(command) && words.size() >= 3) {
    // The last assignment wins and brings its own file's path. "set A 1 2" stores "1 2" under "a";
    // with fewer than three words nothing is stored.
    config_.Cvars[toLower(words[1])] = Cvar{joinWords(words, 2), path};
  }
  return {};
}

Status Loader::exec(std::string_view name, int depth) {
  std::string file = withExtension(name);
  // Searches all folders afresh, not beside the calling file, so a file in etmain can exec one in
  // the mod's folder.
  std::optional<std::string> found = Find(search_, file);
  if (!found) {
    config_.Missing.push_back(std::move(file));
    return {};
  }
  return execute(*found, depth + 1);
}

}  // namespace

std::vector<std::string> Dirs(const SearchPath& search) {
  std::vector<std::string> dirs;
  // For mod "legacy" the order is home/legacy, base/legacy, home/etmain, base/etmain; the first
  // match wins in Find.
  if (!search.Mod.empty() && search.Mod != "etmain") {
    dirs.push_back(joinPath(search.Home, search.Mod));
    dirs.push_back(joinPath(search.Base, search.Mod));
  }
  dirs.push_back(joinPath(search.Home, "etmain"));
  dirs.push_back(joinPath(search.Base, "etmain"));
  return dirs;
}

std::optional<std::string> Find(const SearchPath& search, std::string_view name) {
  for (const std::string& dir : Dirs(search)) {
    std::string path = joinPath(dir, name);
    if (isRegularFile(path)) return path;
  }
  return std::nullopt;
}

Result<Config> Load(std::string_view base, std::string_view home, std::string_view mod,
                    std::string_view name) {
  SearchPath search{std::string(base), std::string(home), std::string(mod)};
  std::optional<std::string> path = Find(search, name);
  if (!path) {
    return fail(Error(ErrNotExist, fmt::format("{}: {} in {}", name, ErrNotExist.text(),
                                               fmt::join(Dirs(search), ", "))));
  }
  // search is moved from only here, after its last use in the message above.
  Loader loader(std::move(search));
  if (Status s = loader.execute(*path, 0); !s) return fail(s.error());
  return loader.take();
}

std::optional<std::string> Get(const Config& config, std::string_view name) {
  auto it = config.Cvars.find(toLower(name));
  // An unset cvar gives nullopt, one set to "" gives an empty string.
  if (it == config.Cvars.end()) return std::nullopt;
  return it->second.Value;
}

std::map<std::string, std::string> configCvars(const etserver::Options& options) {
  std::map<std::string, std::string> cvars;
  // A failed load is not reported: the result then holds only the Sets.
  if (Result<Config> config = Load(options.Base, options.Home, options.Mod, options.Config)) {
    for (const auto& [name, cvar] : config->Cvars) cvars[name] = cvar.Value;
  }
  // Applied last so that Sets override the file; lower case makes the names meet the file's keys.
  for (const etserver::Set& set : options.Sets) cvars[toLower(set.Name)] = set.Value;
  return cvars;
}

}  // namespace zarvo::etcfg
