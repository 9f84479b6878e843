// The relay settings chosen from the web interface, kept in one file, and
// the relay switch's "off" mark beside it: an empty file at the same path
// with "-off" appended, so that the relay can be switched off while its
// settings stay on disk. The relay switch reads and writes them.
//
//   relay::Store store{.Path = home + "/relay.json"};
//   Result<std::optional<relay::Settings>> s = store.Load();   // nullopt: none saved
//   Status saved = store.Save({.URL = url, .Token = token, .Port = 27960, .GameAddr = ""});
//   Status off = store.SetOff(true);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zarvo::relay {

// The relay settings file's content. A plain value.
struct Settings {
  std::string URL;       // "url"
  std::string Token;     // "token"
  int Port = 0;          // "port", left out when 0
  std::string GameAddr;  // "game_addr", left out when empty

  bool operator==(const Settings&) const = default;
};

// The settings file at Path and its "-off" mark. Holds no state of its own:
// callers keep one writer at a time.
struct Store {
  std::string Path;

  // The saved settings; nullopt when the file is missing. Read errors and
  // JSON errors (which name the file) are returned.
  Result<std::optional<Settings>> Load() const;
  // Replaces the file atomically with the settings as JSON indented by two
  // spaces, mode 0600, through a temporary ".relay-" file in the same
  // folder.
  Status Save(const Settings& settings) const;
  // Whether the "-off" mark exists; a missing mark is "not off".
  Result<bool> Off() const;
  // Writes (on: an empty file, mode 0600) or removes the "-off" mark; a
  // mark already missing is no error.
  Status SetOff(bool on) const;
  // Removes the settings file; a missing file is no error.
  Status Remove() const;
};

// The settings as the file holds them, for tests and the file's readers.
std::string encodeSettings(const Settings& settings);
// The settings of the file's text: a JSON object whose members are all
// optional (absent or null: empty or 0). Errors name the member that is not
// of its type ("port: want an integer") or say where the JSON stops.
Result<Settings> decodeSettings(std::string_view text);

}  // namespace zarvo::relay
