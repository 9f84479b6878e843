// The download-server check: the map packages players may have to download
// (every pk3 holding a map, the game's stock packages aside), and whether
// the HTTP download server serves each of them at the size found here.
//
//   downloads::Scan scan = downloads::scanPaks(base, home, "legacy");
//   downloads::Checker checker({client, std::chrono::seconds(10), 4});
//   std::vector<downloads::Result> results = checker.Check(ctx, url, scan.Paks);
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "httpclient/client.h"

namespace zarvo::downloads {

// A map package found here.
struct Pak {
  std::string Dir;   // "etmain" or the mod's folder name
  std::string Name;  // the file name, "*.pk3"
  std::string Path;  // full local path
  int64_t Size = 0;
  std::vector<std::string> Maps;  // sorted

  // Dir + "/" + Name: where it lies below the download server's base URL.
  std::string File() const { return Dir + "/" + Name; }
  bool operator==(const Pak&) const = default;
};

// The answer about one package.
struct Result {
  Pak Package;
  std::string URL;
  int Status = 0;          // 0: no answer
  int64_t RemoteSize = 0;  // the answer's length; -1 when not told
  bool Available = false;
  std::string Problem;
};

// JSON forms: Pak {"dir", "name", "path", "size", "maps"}; Result: the
// package's keys, then "url", "status" (left out when 0), "remote_size"
// (left out when 0), "available", "problem" (left out when empty).
void to_json(nlohmann::ordered_json& j, const Pak& pak);
void to_json(nlohmann::ordered_json& j, const Result& result);

struct Scan {
  std::vector<Pak> Paks;
  std::vector<Error> Errors;  // files or folders that could not be read
};

// Finds the map packages along the engine's search folders (home/mod and
// base/mod for a mod other than etmain, then home/etmain and base/etmain),
// each folder's "*.pk3" files in name order. A file seen already under the
// same folder name (the home copy over the base copy) and the stock
// packages of etmain (pak0.pk3 ..., mp_bin.pk3) are skipped; packages
// without maps are left out. A file that cannot be read adds an error.
Scan scanPaks(const std::string& base, const std::string& home, const std::string& mod);

struct Config {
  std::shared_ptr<const httpclient::Client> Client;
  Duration Timeout = std::chrono::seconds(10);  // one request
  int Workers = 4;                              // requests in flight at once
};

class Checker {
 public:
  explicit Checker(Config cfg);
  // Asks the download server at `base_url` for each package with a HEAD
  // request, `Workers` at a time; one result per package, in their order.
  // Never fails as a whole: every problem is in its package's result.
  std::vector<Result> Check(const Context& ctx, std::string base_url,
                            const std::vector<Pak>& paks) const;

 private:
  Result checkOne(const Context& ctx, const std::string& base_url, const Pak& pak) const;

  Config cfg_;
};

}  // namespace zarvo::downloads
