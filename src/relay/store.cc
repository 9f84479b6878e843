#include "relay/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/syserror.h"

namespace zarvo::relay {

namespace {

using json = nlohmann::ordered_json;

// The value of `key`, or the type's zero when absent or null; a value of
// another type throws.
template <typename T>
T field(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return T{};
  return it->get<T>();
}

Settings decodeSettings(const json& j) {
  if (!j.is_object()) throw std::runtime_error("want a JSON object");
  return Settings{.URL = field<std::string>(j, "url"),
                  .Token = field<std::string>(j, "token"),
                  .Port = field<int>(j, "port"),
                  .GameAddr = field<std::string>(j, "game_addr")};
}

std::string offPath(const std::string& path) { return path + "-off"; }

Status removeMissingOK(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  int err = errno;
  if (err == ENOENT) return {};
  return fail(errnoError(err, "remove " + path));
}

}  // namespace

std::string encodeSettings(const Settings& settings) {
  json j;
  j["url"] = settings.URL;
  j["token"] = settings.Token;
  if (settings.Port != 0) j["port"] = settings.Port;
  if (!settings.GameAddr.empty()) j["game_addr"] = settings.GameAddr;
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<std::optional<Settings>> Store::Load() const {
  Result<std::string> text = readFile(Path);
  if (!text && is(text.error(), ErrNotExist)) return std::nullopt;
  if (!text) return fail(text.error());
  try {
    return decodeSettings(json::parse(*text));
  } catch (const std::exception& e) {
    return failf("{}: {}", Path, e.what());
  }
}

Status Store::Save(const Settings& settings) const {
  return writeFileAtomic(Path, encodeSettings(settings), 0600, ".relay-");
}

Result<bool> Store::Off() const {
  struct stat st {};
  std::string off = offPath(Path);
  if (::stat(off.c_str(), &st) == 0) return true;
  int err = errno;
  if (err == ENOENT) return false;
  return fail(errnoError(err, "stat " + off));
}

Status Store::SetOff(bool on) const {
  if (on) return writeFileAtomic(offPath(Path), "", 0600, ".relay-");
  return removeMissingOK(offPath(Path));
}

Status Store::Remove() const { return removeMissingOK(Path); }

}  // namespace zarvo::relay
