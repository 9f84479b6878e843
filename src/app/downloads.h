// The download server as the program uses it: which base URL is in force
// (the --download-url flag, the one kept from the web interface, or the
// configuration's sv_wwwBaseURL), its check for `check`, for `serve` at
// start and for the API, and the link the web interface shows.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "downloads/checker.h"
#include "etserver/options.h"
#include "preflight/checker.h"

namespace zarvo::app {

// The download base URL kept by the web interface (possibly empty: turned
// off there), or nullopt when none is kept.
std::optional<std::string> keptDownload(const etserver::Options& opts);

struct DownloadURL {
  std::string url;
  bool enabled = false;  // whether clients are told to use it
};
// The URL in force for `flag` (the --download-url flag) and the launch
// options, and whether downloads over HTTP are on.
DownloadURL downloadURL(const std::string& flag, const etserver::Options& opts);

// The download server's check results, all named "downloads": the URL's
// state, the scan errors, then one line per map package and a summary.
std::vector<preflight::CheckResult> checkDownloads(const Context& ctx,
                                                   const downloads::Checker& checker,
                                                   const std::string& flag,
                                                   const etserver::Options& opts);

// A checker as the program uses it: a 10 s HTTP client, 10 s a request, 4
// requests at once.
downloads::Checker newDownloadChecker();

// The URL in its canonical form when it is an http or https URL with a
// host; "" for anything else.
std::string linkURL(const std::string& text);

// The download base URL for the web interface's links, read anew at each
// call (the kept one may change); the configuration is read once, here.
std::function<std::string()> downloadLink(const std::string& flag, const etserver::Options& opts);

}  // namespace zarvo::app
