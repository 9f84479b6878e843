/*
 * Turns the relay settings into JSON text and back, and keeps that text in one file with a
 * separate marker file for the off state. Presence alone carries the mark, so the two files change
 * independently, and a missing file is an ordinary answer here while other file errors are
 * returned.
 */
#include "relay/store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/jsonfield.h"
#include "base/syserror.h"

namespace zarvo::relay {

namespace {

using json = nlohmann::ordered_json;

std::string offPath(const std::string& path) { return path + "-off"; }

Status removeMissingOK(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return {};
  // Copied before the message is built, since later calls may change errno.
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
  // Bytes that are not valid UTF-8 become the replacement character; the default handler would
  // throw.
  return j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Result<Settings> decodeSettings(std::string_view text) {
  Result<nlohmann::json> j = parseJSON(text);
  if (!j) return fail(j.error());
  if (!j->is_object()) return failf("want a JSON object");
  JsonFields fields(*j, "");
  Settings settings;
  // Reading stops at the first member that fails, so its error is the one returned.
  Status s = fields.read("url", settings.URL);
  if (s) s = fields.read("token", settings.Token);
  if (s) s = fields.read("port", settings.Port);
  if (s) s = fields.read("game_addr", settings.GameAddr);
  if (!s) return fail(s.error());
  return settings;
}

Result<std::optional<Settings>> Store::Load() const {
  Result<std::string> text = readFile(Path);
  if (!text && is(text.error(), ErrNotExist)) return std::nullopt;
  if (!text) return fail(text.error());
  Result<Settings> settings = decodeSettings(*text);
  // A decoding error such as "port: want an integer" does not say which file it came from, so the
  // path is put in front.
  if (!settings) return fail(wrap(settings.error(), "{}", Path));
  return *settings;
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
