/*
 * Handles the cvar lists as words: a list is split at blanks, changed and joined again, so the
 * result has single blanks whatever the input had. The module's own signature is computed on first
 * use, then looked for in the accepted list and added where it fits. Writing the module reads the
 * file first and leaves it untouched when the bytes already match.
 */
#include "control/lua_module.h"

#include <fmt/format.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/text.h"

namespace zarvo::control {
namespace {

// The lua_allowedModules value must stay under this many characters: the
// engine keeps cvar values of at most 255.
constexpr size_t kAllowedLimit = 256;

std::string joinWords(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

std::string signature(std::string_view bytes) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02X}", b);
  return hex;
}

const std::string& moduleSignature() {
  static const std::string kSignature = signature(LuaModule());
  return kSignature;
}

std::string lua(std::string_view list, bool add) {
  std::vector<std::string_view> words = fields(list);
  // std::erase removes every occurrence, so adding leaves exactly one, at the end.
  std::erase(words, kLuaModuleFile);
  if (add) words.push_back(kLuaModuleFile);
  return joinWords(words);
}

std::string allowed(std::string_view list) {
  std::vector<std::string_view> words = fields(list);
  std::string joined = joinWords(words);
  if (joined.empty()) return joined;
  const std::string& own = moduleSignature();
  for (std::string_view w : words) {
    if (toLower(w) == toLower(own)) return joined;
  }
  // The 1 is the blank between: 214 + 1 + 40 is 255 and fits, 215 + 1 + 40 is 256 and does not.
  if (joined.size() + 1 + own.size() >= kAllowedLimit) return joined;
  return joined + " " + own;
}

Status WriteLuaModule(const std::string& folder) {
  // A plain file of that name also gives EEXIST; the error then comes from the write below.
  if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail(errnoError(errno, fmt::format("mkdir {}", folder)));
  }
  std::string path = folder + "/" + std::string(kLuaModuleFile);
  Result<std::string> current = readFile(path);
  if (current && *current == LuaModule()) return {};
  return writeFileAtomic(path, LuaModule(), 0644, ".zarvo-");
}

}  // namespace zarvo::control
