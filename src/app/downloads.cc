/*
 * Decides which download URL is in force and reports on it. checkDownloads takes the URL from
 * downloadURL, scans the installed packages, has the checker ask the server for them and turns the
 * answers into result lines. downloadLink follows the same precedence for the web interface but
 * passes its choice through linkURL, so what is not a usable web address becomes an empty link.
 */
#include "app/downloads.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <memory>

#include "control/kept_file.h"
#include "etcfg/config.h"
#include "httpclient/client.h"

namespace zarvo::app {

using namespace std::chrono_literals;

namespace {

// An unset cvar and one set to nothing both read as "".
std::string cvar(const std::map<std::string, std::string>& cvars, const std::string& name) {
  auto it = cvars.find(name);
  return it == cvars.end() ? "" : it->second;
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  return fmt::format("{}", fmt::join(items, sep));
}

preflight::CheckResult line(std::string_view status, std::string detail) {
  return {"downloads", std::string(status), std::move(detail)};
}

}  // namespace

// The kept configuration file is not read by this version yet: nothing is
// kept from the web interface.
std::optional<std::string> keptDownload(const etserver::Options& opts) {
  if (opts.Kept.empty()) return std::nullopt;
  Result<control::Kept> kept = control::KeptFile(opts.KeptPath()).Load();
  // A kept file that fails to load counts as nothing kept, so the callers fall back to the
  // configuration.
  if (!kept) return std::nullopt;
  return kept->Download;
}

DownloadURL downloadURL(const std::string& flag, const etserver::Options& opts) {
  std::map<std::string, std::string> cvars = etcfg::configCvars(opts);
  if (std::optional<std::string> kept = keptDownload(opts)) {
    return {flag.empty() ? *kept : flag, !kept->empty()};
  }
  // The map is searched by lower-case names, though the configuration may spell them
  // sv_wwwBaseURL.
  return {flag.empty() ? cvar(cvars, "sv_wwwbaseurl") : flag,
          cvar(cvars, "sv_wwwdownload").starts_with("1")};
}

std::vector<preflight::CheckResult> checkDownloads(const Context& ctx,
                                                   const downloads::Checker& checker,
                                                   const std::string& flag,
                                                   const etserver::Options& opts) {
  DownloadURL in_force = downloadURL(flag, opts);
  // With no address there is nothing to ask, so this one line is the whole report, even when
  // sv_wwwDownload is off.
  if (in_force.url.empty()) {
    return {line(preflight::kInfo, "no download URL (sv_wwwBaseURL, --download-url): not checked")};
  }
  std::vector<preflight::CheckResult> results;
  // A warning, not an end: the packages are still checked, so the server can be put right before
  // downloads are turned on.
  if (!in_force.enabled) {
    results.push_back(line(preflight::kWarn,
                           fmt::format("sv_wwwDownload is not 1: clients download over UDP from "
                                       "the game server, not from {}",
                                       in_force.url)));
  }
  downloads::Scan scan = downloads::scanPaks(opts.Base, opts.Home, opts.Mod);
  // Scan errors do not stop the check either; the packages that were found are still asked for.
  for (const Error& err : scan.Errors) results.push_back(line(preflight::kWarn, err.message()));
  if (scan.Paks.empty()) {
    results.push_back(line(preflight::kInfo,
                           fmt::format("no map pk3 besides the stock ones in {}",
                                       join(etcfg::Dirs({opts.Base, opts.Home, opts.Mod}), ", "))));
    return results;
  }
  // The lines below follow the order of this vector, and the summary counts against its size: two
  // packages, both absent, give "2/2 map pk3 not downloadable".
  std::vector<downloads::Result> checked = checker.Check(ctx, in_force.url, scan.Paks);
  size_t missing = 0;
  for (const downloads::Result& r : checked) {
    std::string what = fmt::format("{} ({})", r.Package.File(), join(r.Package.Maps, ", "));
    if (r.Available) {
      results.push_back(line(preflight::kOk, what));
    } else {
      ++missing;
      results.push_back(line(preflight::kWarn,
                             fmt::format("{} not downloadable: {}: {}", what, r.URL, r.Problem)));
    }
  }
  if (missing == 0) {
    results.push_back(line(preflight::kOk, fmt::format("{} map pk3 downloadable from {}",
                                                       checked.size(), in_force.url)));
  } else {
    results.push_back(line(preflight::kWarn, fmt::format("{}/{} map pk3 not downloadable from {}",
                                                         missing, checked.size(), in_force.url)));
  }
  return results;
}

downloads::Checker newDownloadChecker() {
  httpclient::CurlConfig http;
  http.Timeout = 10s;
  return downloads::Checker({std::make_shared<httpclient::Curl>(http), 10s, 4});
}

std::string linkURL(const std::string& text) {
  // The deleter frees the handle on each of the returns below.
  std::unique_ptr<CURLU, void (*)(CURLU*)> url(curl_url(), curl_url_cleanup);
  // With flags of 0 curl guesses no scheme, so "dl.example/et" is refused here and does not become
  // an http address.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return "";
  auto part = [&](CURLUPart which) -> std::string {
    char* value = nullptr;
    if (curl_url_get(url.get(), which, &value, 0) != CURLUE_OK || value == nullptr) return "";
    // curl allocates the text; it is copied, then given back with curl_free, not free or delete.
    std::string out = value;
    curl_free(value);
    return out;
  };
  std::string scheme = part(CURLUPART_SCHEME);
  if ((scheme != "http" && scheme != "https") || part(CURLUPART_HOST).empty()) return "";
  // Rebuilt by curl from the parsed parts, so the result may differ in spelling from the input.
  return part(CURLUPART_URL);
}

std::function<std::string()> downloadLink(const std::string& flag, const etserver::Options& opts) {
  std::string configured = cvar(etcfg::configCvars(opts), "sv_wwwbaseurl");
  // Everything is captured by value, so the function may outlive the arguments. The kept file is
  // opened per call, and not at all when a flag is given; a kept "" gives no link and does not
  // fall through to the configuration.
  return [flag, configured, opts] {
    if (!flag.empty()) return linkURL(flag);
    if (std::optional<std::string> kept = keptDownload(opts)) return linkURL(*kept);
    return linkURL(configured);
  };
}

}  // namespace zarvo::app
